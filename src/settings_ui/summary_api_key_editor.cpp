// GLib's headers use "signals" as a name: they come before any Qt header that defines it.
#include <libsecret/secret.h>

#include "settings_ui/summary_api_key_editor.h"

#include "core/main_thread.h"
#include "overlay/overlay_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace velunt {

namespace {

const QColor secondaryText(140, 146, 158);
const QColor failureRed(241, 109, 120);

// The user-perceived characters of a text.
QStringList graphemes(const QString& text) {
    QStringList parts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start) parts << text.mid(start, end - start);
        start = end;
    }
    return parts;
}

bool isSpaceOrTab(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QString trimmedSpacesAndTabs(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin))) ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

QLabel* makeText(const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QFont monospacedCallout() {
    QFont font = uiFont(12.5);
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    return font;
}

// Unlocks the items of the service and account, and the default keyring that new items go
// into, through the Secret Service; the desktop asks the user for the password. Blocks until
// the user answers. True when something was unlocked.
bool unlockItemsAndDefaultKeyring(const QString& service, const QString& account) {
    static const SecretSchema schema = {
        "ai.tarnwik.velunt.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    GError* error = nullptr;
    SecretService* connection = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) {
        g_error_free(error);
        return false;
    }
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    GHashTable* attrs = secret_attributes_build(&schema, "service", s.constData(), "account", a.constData(), nullptr);
    // The unlock flag makes the service prompt for every locked item it finds.
    GList* items = secret_service_search_sync(connection, &schema, attrs,
                                              SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &error);
    g_hash_table_unref(attrs);
    bool unlocked = false;
    if (error) {
        g_error_free(error);
        error = nullptr;
    }
    for (GList* l = items; l; l = l->next)
        if (!secret_item_get_locked(static_cast<SecretItem*>(l->data))) unlocked = true;
    g_list_free_full(items, g_object_unref);

    SecretCollection* collection =
        secret_collection_for_alias_sync(connection, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) {
        g_error_free(error);
        error = nullptr;
    }
    if (collection && secret_collection_get_locked(collection)) {
        GList* objects = g_list_append(nullptr, collection);
        if (secret_service_unlock_sync(connection, objects, nullptr, nullptr, &error) > 0) unlocked = true;
        if (error) g_error_free(error);
        g_list_free(objects);
    }
    if (collection) g_object_unref(collection);
    g_object_unref(connection);
    return unlocked;
}

// Reads the account's key on a worker thread (the keyring may ask for its password first) and
// hands the editor its mask; the key itself never leaves the worker.
QCoro::Task<> readSavedKey(QPointer<SummaryAPIKeyEditor> editor, KeychainStore keychain, QString account, quint64 generation) {
    auto work = [keychain = std::move(keychain), account = std::move(account)] {
        SummaryAPIKeyEditor::ReadOutcome outcome;
        try {
            if (const std::optional<QString> stored = keychain.read(account))
                outcome.masked = SummaryAPIKeyEditor::maskedKey(*stored);
        } catch (const KeychainError& e) {
            outcome.failure = e.description();
            outcome.locked = e.isLocked();
        }
        return outcome;
    };
    auto pending = runOffMain(std::move(work));
    SummaryAPIKeyEditor::ReadOutcome outcome;
    try {
        outcome = co_await std::move(pending);
    } catch (const std::exception& e) {
        outcome.failure = QString::fromUtf8(e.what());
    }
    if (editor) editor->applyReadResult(generation, outcome);
}

QCoro::Task<> runUnlock(QPointer<SummaryAPIKeyEditor> editor, QString service, QString account) {
    auto work = [service, account] { return unlockItemsAndDefaultKeyring(service, account); };
    auto pending = runOffMain(std::move(work));
    try {
        co_await std::move(pending);
    } catch (...) {
    }
    if (editor) editor->reloadSavedKey();
}

}  // namespace

SummaryAPIKeyEditor::SummaryAPIKeyEditor(QString account, QString placeholder, std::optional<QString> help,
                                         std::function<void()> onChange, KeychainStore keychain, QWidget* parent)
    : QWidget(parent), m_account(std::move(account)), m_onChange(std::move(onChange)), m_keychain(std::move(keychain)) {
    setObjectName(QStringLiteral("summaryAPIKeyEditor"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    m_savedLabel = makeText(monospacedCallout(), secondaryText, nullptr);
    m_savedLabel->setObjectName(QStringLiteral("savedKeyMasked"));
    m_savedLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    stack->addWidget(new WorkspaceSettingRow(tr("저장된 키"), help.value_or(tr("키는 시스템 키링(Secret Service)에만 저장됩니다.")),
                                             m_savedLabel, this));
    stack->addWidget(new WorkspaceSettingsDivider(this));

    auto* controls = new QWidget();
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_field = new QLineEdit(controls);
    m_field->setObjectName(QStringLiteral("newAPIKey"));
    m_field->setAccessibleName(tr("새 API 키"));
    m_field->setPlaceholderText(placeholder);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setMinimumWidth(120);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: rgb(31,35,42); color: rgb(223,226,230);"
                                          " border: 1px solid rgb(48,52,60); border-radius: 6px; padding: 4px 8px; }"));
    m_save = new WorkspaceSettingsButton(tr("저장"), {.isPrimary = true}, controls);
    m_save->setObjectName(QStringLiteral("saveAPIKey"));
    m_delete = new WorkspaceSettingsButton(tr("삭제"), {.isDestructive = true}, controls);
    m_delete->setObjectName(QStringLiteral("deleteAPIKey"));
    row->addWidget(m_field, 1);
    row->addWidget(m_save);
    row->addWidget(m_delete);
    controls->setMinimumWidth(260);
    stack->addWidget(new WorkspaceSettingRow(tr("새 API 키"), std::nullopt, controls, this));

    auto* errorLine = new QWidget(this);
    auto* errorRow = new QHBoxLayout(errorLine);
    errorRow->setContentsMargins(0, 0, 0, 10);
    errorRow->setSpacing(10);
    m_errorLabel = makeText(uiFont(12.5), failureRed, errorLine);
    m_errorLabel->setObjectName(QStringLiteral("apiKeyError"));
    m_errorLabel->setWordWrap(true);
    m_unlock = new WorkspaceSettingsButton(tr("잠금 해제"), {}, errorLine);
    m_unlock->setObjectName(QStringLiteral("unlockKeyring"));
    errorRow->addWidget(m_errorLabel, 1, Qt::AlignVCenter);
    errorRow->addWidget(m_unlock, 0, Qt::AlignVCenter);
    stack->addWidget(errorLine);

    connect(m_field, &QLineEdit::textChanged, this, [this] { updateControls(); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { save(); });
    connect(m_save, &QAbstractButton::clicked, this, [this] { save(); });
    connect(m_delete, &QAbstractButton::clicked, this, [this] { delete_(); });
    connect(m_unlock, &QAbstractButton::clicked, this, [this] { unlockKeyring(); });

    setError(std::nullopt);
    updateControls();
}

QStringList SummaryAPIKeyEditor::publicKeyPrefixes() {
    // Longest first, so the most specific prefix wins.
    return {QStringLiteral("sk-svcacct-"), QStringLiteral("sk-admin-"), QStringLiteral("sk-proj-"),
            QStringLiteral("sk-ant-"), QStringLiteral("sk-")};
}

QString SummaryAPIKeyEditor::maskedKey(const QString& key) {
    const QStringList characters = graphemes(key);
    const QString bullet = QStringLiteral("•");
    if (characters.size() < 8) return bullet.repeated(characters.size());
    qsizetype shown = 0;
    for (const QString& prefix : publicKeyPrefixes())
        if (key.startsWith(prefix)) {
            shown = std::min<qsizetype>(prefix.size(), 7);  // ASCII: one character per unit
            break;
        }
    return characters.mid(0, shown).join(QString()) + bullet.repeated(7 - shown) + QStringLiteral("…");
}

std::optional<QString> SummaryAPIKeyEditor::keyRejection(const QString& key) {
    for (const QChar c : key) {
        const QChar::Category category = c.category();
        if (c.isSpace() || category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            return tr("API 키에 공백, 줄바꿈이나 제어 문자가 들어 있어 저장하지 않았습니다. 키를 다시 복사해 붙여 넣으세요.");
    }
    return std::nullopt;
}

QString SummaryAPIKeyEditor::keyInput() const { return m_field->text(); }

void SummaryAPIKeyEditor::setKeyInput(const QString& text) { m_field->setText(text); }

void SummaryAPIKeyEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reloadSavedKey();
}

void SummaryAPIKeyEditor::reloadSavedKey() {
    const quint64 generation = ++m_readGeneration;
    m_reading = true;
    updateControls();
    readSavedKey(QPointer<SummaryAPIKeyEditor>(this), m_keychain, m_account, generation);
}

void SummaryAPIKeyEditor::applyReadResult(quint64 generation, const ReadOutcome& outcome) {
    if (generation != m_readGeneration || !m_reading) return;
    m_reading = false;
    m_unlocking = false;
    m_savedKeyMasked = outcome.masked;
    if (outcome.failure) {
        setError(outcome.locked ? tr("키링이 잠겨 있어 저장된 키를 읽을 수 없습니다. 잠금을 해제하면 데스크톱이 암호를 묻습니다.")
                                : *outcome.failure,
                 outcome.locked);
        m_errorFromRead = true;
    } else if (m_errorFromRead) {
        // A read that works again clears the message of a failed read.
        setError(std::nullopt);
    }
    updateControls();
}

void SummaryAPIKeyEditor::showSavedKey(std::optional<QString> masked) {
    // What was just written or deleted is what the keyring holds; a read still on its way is older.
    ++m_readGeneration;
    m_reading = false;
    m_savedKeyMasked = std::move(masked);
    updateControls();
}

void SummaryAPIKeyEditor::save() {
    const QString key = m_field->text().trimmed();
    if (key.isEmpty()) return;
    if (const std::optional<QString> rejection = keyRejection(key)) {
        setError(rejection);
        return;
    }
    try {
        m_keychain.write(key, m_account);
    } catch (const KeychainError& e) {
        setError(e.isLocked() ? tr("키링이 잠겨 있어 키를 저장하지 못했습니다. 잠금을 해제하면 데스크톱이 암호를 묻습니다.")
                              : e.description(),
                 e.isLocked());
        return;
    }
    m_field->clear();
    setError(std::nullopt);
    showSavedKey(maskedKey(key));
    if (m_onChange) m_onChange();
}

void SummaryAPIKeyEditor::delete_() {
    try {
        m_keychain.deleteItem(m_account);
    } catch (const KeychainError& e) {
        setError(e.isLocked() ? tr("키링이 잠겨 있어 키를 삭제하지 못했습니다. 잠금을 해제하면 데스크톱이 암호를 묻습니다.")
                              : e.description(),
                 e.isLocked());
        return;
    }
    setError(std::nullopt);
    showSavedKey(std::nullopt);
    if (m_onChange) m_onChange();
}

void SummaryAPIKeyEditor::unlockKeyring() {
    if (m_unlocking) return;
    m_unlocking = true;
    updateControls();
    runUnlock(QPointer<SummaryAPIKeyEditor>(this), m_keychain.service, m_account);
}

void SummaryAPIKeyEditor::setError(const std::optional<QString>& message, bool locked) {
    m_errorMessage = message;
    m_locked = message && locked;
    m_errorFromRead = false;
    m_errorLabel->setText(message.value_or(QString()));
    m_errorLabel->parentWidget()->setVisible(message.has_value());
    m_unlock->setVisible(m_locked);
}

void SummaryAPIKeyEditor::updateControls() {
    m_savedLabel->setText(m_reading ? tr("확인 중…") : m_savedKeyMasked.value_or(tr("없음")));
    m_save->setEnabled(!trimmedSpacesAndTabs(m_field->text()).isEmpty());
    m_delete->setEnabled(!m_reading && m_savedKeyMasked.has_value());
    m_unlock->setEnabled(!m_unlocking);
}

}  // namespace velunt
