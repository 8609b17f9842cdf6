/*
 * Edits a meeting's title in place and stores it without a save button. A text change is first
 * reduced to one line, then restarts a timer; the timer, Return, being hidden by the application
 * and destruction all lead to commit(), which saves the store and then rewrites an earlier export.
 * The title on the meeting is the reference for what is stored, so there is no separate "modified"
 * flag to keep in step. Meeting, context and settings are held by reference and must outlive the
 * field, since the destructor still uses them.
 */
#include "history_window/meeting_title_field.h"

#include "core/errors.h"
#include "core/text.h"
#include "history/meeting.h"
#include "history/model_context.h"
#include "overlay/overlay_icon.h"
#include "overlay/velunt_workspace_style.h"
#include "settings/app_settings.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velunt {

namespace {
QString trt(const char* text) { return QCoreApplication::translate("MeetingTitleField", text); }
constexpr double kTitleFontSize = 27;
constexpr int kMaximumWidth = 600;
}  // namespace

MeetingTitleField::MeetingTitleField(Meeting& meeting, ModelContext& context, AppSettings& settings, Services services,
                                     QWidget* parent)
    : QWidget(parent), m_meeting(meeting), m_context(context), m_settings(settings), m_services(std::move(services)) {
    // A caller may leave the clock out and gets the system clock; a missing exportMeeting stays
    // empty, and commit() then skips the export.
    if (!m_services.clock) m_services.clock = Clock::system();
    setObjectName(QStringLiteral("titleField"));
    setMaximumWidth(kMaximumWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    m_editor = new QTextEdit(this);
    m_editor->setObjectName(QStringLiteral("titleEditor"));
    m_editor->setAcceptRichText(false);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setLineWrapMode(QTextEdit::WidgetWidth);
    // Tab moves to the next widget instead of being typed; as a control character it would end up
    // as a space.
    m_editor->setTabChangesFocus(true);
    // Without a margin the document's height is that of its text lines alone, which fitHeight()
    // compares with the line spacing.
    m_editor->document()->setDocumentMargin(0);
    m_editor->setPlaceholderText(trt("제목"));
    m_editor->setAccessibleName(trt("제목"));
    m_editor->setFont(uiFont(kTitleFontSize, QFont::Bold));
    m_editor->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: rgb(247, 248, 250); }"));
    QPalette palette = m_editor->palette();
    palette.setColor(QPalette::PlaceholderText, VeluntWorkspaceStyle::workspaceTextTertiary());
    palette.setColor(QPalette::Text, QColor(247, 248, 250));
    m_editor->setPalette(palette);
    m_editor->setPlainText(meeting.title());
    m_editor->installEventFilter(this);
    column->addWidget(m_editor);

    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("titleSaveError"));
    // The message carries the text of an exception, which must not be read as markup.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setFont(uiFont(11.5));
    QPalette errorPalette = m_errorLabel->palette();
    errorPalette.setColor(QPalette::WindowText, VeluntWorkspaceStyle::workspaceDanger());
    m_errorLabel->setPalette(errorPalette);
    m_errorLabel->hide();
    column->addWidget(m_errorLabel);

    // Connected after the stored title was filled in, so opening a meeting neither edits its title
    // nor starts the pause.
    connect(m_editor, &QTextEdit::textChanged, this, &MeetingTitleField::draftChanged);
    connect(m_editor->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF&) { fitHeight(); });
    fitHeight();
}

// The pause is cancelled first because this commit replaces it. The editor is a child widget and
// still exists here: children are deleted later, by the base class destructor.
MeetingTitleField::~MeetingTitleField() {
    m_pause.cancel();
    commit();
}

QString MeetingTitleField::draft() const { return m_editor->toPlainText(); }

// setPlainText() fires textChanged, so the text takes the same way through draftChanged() as
// typing does. It also leaves the cursor at the start, hence the move to the end.
void MeetingTitleField::setDraft(const QString& text) {
    m_editor->setPlainText(text);
    QTextCursor cursor = m_editor->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_editor->setTextCursor(cursor);
}

// The title is one line: a line break or another control character typed or pasted into the
// field becomes a space where it stands (the edit stays one undo step, the cursor stays put).
void MeetingTitleField::keepOneLine() {
    // The raw text keeps paragraph and line breaks as single separator characters, so an index in
    // it is also a cursor position. Each replacement swaps one character for one space, which
    // keeps the positions collected before valid: "Q3", a break and "plan" gives position 2 and
    // becomes "Q3 plan".
    QTextDocument* document = m_editor->document();
    const QString raw = document->toRawText();
    std::vector<int> positions;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char16_t c = raw[i].unicode();
        if (text::isControl(c) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            positions.push_back(int(i));
    }
    if (positions.empty()) return;
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (const int position : positions) {
        cursor.setPosition(position);
        cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
        cursor.insertText(QStringLiteral(" "));
    }
    cursor.endEditBlock();
}

// Every change restarts the pause; the title is stored once typing has paused for 0.4 s.
void MeetingTitleField::draftChanged() {
    // The replacements in keepOneLine() fire textChanged again; the flag ends that nested call,
    // and the outer one starts the pause once for the cleaned text.
    if (m_cleaning) return;
    m_cleaning = true;
    keepOneLine();
    m_cleaning = false;
    m_pause.cancel();
    // The callback can outlive the field, so it goes through a guarded pointer.
    QPointer<MeetingTitleField> self(this);
    m_pause = m_services.clock->schedule(kPause, [self] {
        if (self) self->commit();
    });
}

void MeetingTitleField::commit() {
    const QString draft = this->draft();
    // Several triggers can follow one edit, such as Return and then the pause; the later ones find
    // the title equal and neither save nor export again.
    if (draft == m_meeting.title()) return;
    // A meeting that was deleted or has left its context is not written to, which matters when the
    // pane closes because of the deletion.
    if (!m_meeting.modelContext() || m_meeting.isDeleted()) return;

    const QString previous = m_meeting.title();
    m_meeting.setTitle(draft);
    try {
        m_context.save();
    } catch (const std::exception& e) {
        // Not saved: the meeting keeps its stored title and the draft stays, so the next trigger
        // tries again.
        m_meeting.setTitle(previous);
        setSaveError(trt("제목을 저장하지 못했습니다: %1").arg(describeException(e)));
        return;
    }
    setSaveError(std::nullopt);

    const QString folder = m_settings.transcriptFolderPath();
    // A file name on the meeting marks an earlier export; a meeting without one does not get its
    // first export from a title change.
    if (folder.isEmpty() || !m_meeting.markdownFileName() || !m_services.exportMeeting) return;
    try {
        m_services.exportMeeting(m_meeting, folder);
    } catch (...) {
        // The title is saved; a failed rewrite of the export is not reported.
    }
}

void MeetingTitleField::setSaveError(const std::optional<QString>& error) {
    // A retry that fails with the same message changes nothing and sends no second signal.
    if (m_saveError == error) return;
    m_saveError = error;
    m_errorLabel->setVisible(error.has_value());
    m_errorLabel->setText(error.value_or(QString()));
    emit saveErrorChanged();
}

bool MeetingTitleField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The key is consumed whatever modifiers are held, so Shift+Return stores the title too
        // and no line break reaches the editor.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            commit();
            return true;
        }
    }
    // A new width can wrap the title differently. The resize caused by fitHeight() itself comes
    // back here as well and ends there, as the height already matches.
    if (watched == m_editor && event->type() == QEvent::Resize) fitHeight();
    return QWidget::eventFilter(watched, event);
}

void MeetingTitleField::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Spontaneous hides come from the window system, for example when the window is minimized; the
    // field is then not going away.
    if (!event->spontaneous()) commit();
}

// One line, growing to at most two.
void MeetingTitleField::fitHeight() {
    const QFontMetricsF metrics(m_editor->font());
    const double line = metrics.lineSpacing();
    const double content = m_editor->document()->size().height();
    // With a line spacing of 36, an empty or one-line title gives 38, two lines give 74, and five
    // lines are cut to 72 and give 74 as well.
    const int height = static_cast<int>(std::ceil(std::clamp(content, line, 2 * line))) + 2;
    if (m_editor->height() != height) m_editor->setFixedHeight(height);
}

}  // namespace velunt
