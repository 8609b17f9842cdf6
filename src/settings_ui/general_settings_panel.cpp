/*
 * Builds the general settings page as five groups: app, languages, recording, global hot keys and
 * transcript export. Most controls write to the shared settings as soon as they are used, and the
 * settings' change signals bring the stored value back into the control, so changes made elsewhere
 * show up too. The settings and hot key services may be null; the page is then still built, but
 * the controls that depend on them stay unconnected or do nothing. Each build step creates its
 * rows before it calls the matching update method, because those methods work on the stored row
 * pointers.
 */
#include "settings_ui/general_settings_panel.h"

#include "overlay/overlay_icon.h"
#include "overlay/velunt_workspace_style.h"
#include "settings/app_settings.h"
#include "settings/hot_key_center.h"
#include "settings_ui/hot_key_recorder_row.h"
#include "settings_ui/open_source_notices.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velunt {

namespace {

// A fixed control of a row: shown at its own size, kept at the row's trailing edge.
template <class Widget>
Widget* named(Widget* widget, const char* name) {
    // Hands the widget back with its concrete type, so a control can be created, named and
    // assigned in one expression.
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

// The codes are what gets stored; the labels are each language's own name and therefore aren't
// translated. The microphone list reuses these entries, so a language added here appears there as
// well.
const QList<SettingsPicker::Option>& WorkspaceGeneralSettingsPanel::languageOptions() {
    static const QList<SettingsPicker::Option> options{
        {QStringLiteral("en"), QStringLiteral("English")}, {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},  {QStringLiteral("zh"), QStringLiteral("中文")},
        {QStringLiteral("es"), QStringLiteral("Español")}, {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
    };
    return options;
}

const QList<SettingsPicker::Option>& WorkspaceGeneralSettingsPanel::microphoneLanguageOptions() {
    // Built on the first call and kept for the life of the process: "auto" and "source" followed
    // by the seven languages, nine options in all. The translated labels are fixed at that moment,
    // so a translator must be installed before the first call.
    static const QList<SettingsPicker::Option> options = [] {
        QList<SettingsPicker::Option> list{{QStringLiteral("auto"), tr("자동 — 첫 발화로 결정")},
                                           {QStringLiteral("source"), tr("원문 언어와 같음")}};
        list += languageOptions();
        return list;
    }();
    return options;
}

const QList<SettingsPicker::Option>& WorkspaceGeneralSettingsPanel::targetLanguageOptions() {
    // Unlike the source list, these names are translated into the app's language. It is a separate
    // list, so a language added to languageOptions() has to be added here too if it should be
    // offered as a target.
    static const QList<SettingsPicker::Option> options{
        {QStringLiteral("auto"), tr("자동 (시스템 언어)")}, {QStringLiteral("ko"), tr("한국어")},
        {QStringLiteral("en"), tr("영어")},               {QStringLiteral("ja"), tr("일본어")},
        {QStringLiteral("zh"), tr("중국어")},             {QStringLiteral("es"), tr("스페인어")},
        {QStringLiteral("fr"), tr("프랑스어")},           {QStringLiteral("de"), tr("독일어")},
    };
    return options;
}

QString WorkspaceGeneralSettingsPanel::abbreviatingHome(const QString& path) {
    const QString home = QDir::homePath();
    if (path == home) return QStringLiteral("~");
    // The added slash keeps sibling folders apart: with home "/home/me", "/home/me/Notes" becomes
    // "~/Notes" while "/home/me2/Notes" stays as it is. mid() cuts at the home's length, so the
    // slash is kept.
    if (path.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + path.mid(home.size());
    return path;
}

// Reverses abbreviatingHome(). Only "~" alone or a leading "~/" is replaced, so "~other/x" comes
// back unchanged.
QString WorkspaceGeneralSettingsPanel::expandingHome(const QString& path) {
    if (path == QLatin1String("~")) return QDir::homePath();
    if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
    return path;
}

WorkspaceGeneralSettingsPanel::WorkspaceGeneralSettingsPanel(const SettingsServices& services, QWidget* parent,
                                                             LaunchAtLogin login)
    : WorkspaceSettingsScrollView(parent), m_services(services), m_login(std::move(login)) {
    setObjectName(QStringLiteral("settingsPanel_general"));
    // Has to run before buildAppGroup(), which selects this choice in the language picker.
    if (m_services.settings) m_appLanguage = currentAppLanguageChoice(m_services.settings->defaults());

    // Kept as replaceable callables, like openFolder below; the buttons look them up when clicked,
    // so a later replacement takes effect. The dialog blocks until it is closed, and cancelling or
    // selecting nothing gives no value, which the caller treats as "leave the setting alone".
    chooseFolder = [this](const QString& start) -> std::optional<QString> {
        QFileDialog dialog(window(), tr("회의 기록 Markdown 파일을 저장할 폴더를 선택하세요."));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setLabelText(QFileDialog::Accept, tr("선택"));
        if (!start.isEmpty()) dialog.setDirectory(start);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().first();
    };
    openFolder = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    buildAppGroup();
    buildLanguageGroup();
    buildRecordingGroup();
    buildHotKeyGroup();
    buildExportGroup();
    contentLayout()->addStretch(1);
}

void WorkspaceGeneralSettingsPanel::showEvent(QShowEvent* event) {
    WorkspaceSettingsScrollView::showEvent(event);
    // The login entry can change outside the app, so its real state is read again whenever the
    // page is shown. An error message from the last attempt stays until the next toggle replaces
    // it.
    m_launchAtLogin = m_login.isEnabled();
    updateLoginRow();
}

// ---- 앱 ------------------------------------------------------------------------------------

void WorkspaceGeneralSettingsPanel::buildAppGroup() {
    WorkspaceSettingsGroup* group = addGroup(tr("앱"));
    auto* language = named(new SettingsPicker(tr("앱 언어"),
                                              {{QStringLiteral("system"), tr("시스템 기본")},
                                               {QStringLiteral("ko"), QStringLiteral("한국어")},
                                               {QStringLiteral("en"), QStringLiteral("English")}}),
                           "appLanguage");
    // Selected before onChosen is assigned, so filling in the starting value can't reach
    // setAppLanguage() and bring up the restart notice.
    language->setCurrentCode(rawValue(m_appLanguage));
    language->onChosen = [this](const QString& code) {
        if (auto choice = fromRawValue<AppLanguageChoice>(code)) setAppLanguage(*choice);
    };
    m_languageRow = group->addRow(tr("앱 언어"), std::nullopt, language);
    updateLanguageHelp();
    group->addDivider();

    m_loginToggle = named(new SettingsToggle(tr("로그인 시 시작")), "launchAtLogin");
    // clicked comes from the user's action and not from setChecked(), so updateLoginRow() can
    // correct the toggle without triggering another change.
    connect(m_loginToggle, &QAbstractButton::clicked, this, [this](bool on) { setLaunchAtLogin(on); });
    m_loginRow = group->addRow(tr("로그인 시 시작"), std::nullopt, m_loginToggle);
    m_launchAtLogin = m_login.isEnabled();
    updateLoginRow();
    group->addDivider();

    auto* notices = new VeluntSoftButton(tr("보기…"), false);
    notices->setObjectName(QStringLiteral("openSourceNotices"));
    connect(notices, &QAbstractButton::clicked, this, [this] { showOpenSourceNotices(); });
    group->addRow(tr("오픈소스 고지"), tr("Velunt에 포함되거나 연결된 오픈소스 소프트웨어와 라이선스입니다."), notices);
}

void WorkspaceGeneralSettingsPanel::showOpenSourceNotices() {
    // A sheet made afresh each time: it reads the notices when it opens.
    auto* sheet = new OpenSourceNoticesView(window());
    // The sheet frees itself when closed. open() returns at once and blocks only the panel's
    // window, with no nested event loop.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_noticesSheet = sheet;
    sheet->open();
}

void WorkspaceGeneralSettingsPanel::setAppLanguage(AppLanguageChoice choice) {
    // Choosing the current language again neither stores anything nor shows the notice. After a
    // real change the notice stays, even when the user goes from "system" to "ko" and back.
    if (choice == m_appLanguage) return;
    m_appLanguage = choice;
    if (m_services.settings) apply(choice, m_services.settings->defaults());
    m_showsLanguageRestartNotice = true;
    updateLanguageHelp();
}

void WorkspaceGeneralSettingsPanel::updateLanguageHelp() {
    m_languageRow->setHelp(m_showsLanguageRestartNotice ? tr("변경 사항은 앱을 다시 실행하면 적용됩니다.")
                                                        : tr("시스템 기본은 시스템의 언어 설정을 따릅니다."));
}

void WorkspaceGeneralSettingsPanel::setLaunchAtLogin(bool enabled) {
    // Asks for the change, then reads back what the system really reports. When switching on
    // fails, isEnabled() still gives false, so the toggle the user just flipped returns to off and
    // the error takes the place of the help text.
    m_launchAtLoginError = m_login.setEnabled(enabled);
    m_launchAtLogin = m_login.isEnabled();
    updateLoginRow();
}

void WorkspaceGeneralSettingsPanel::updateLoginRow() {
    if (!m_loginRow) return;
    m_loginToggle->setChecked(m_launchAtLogin);
    m_loginRow->setHelp(m_launchAtLoginError.value_or(tr("로그인하면 시스템 트레이에 자동으로 표시됩니다.")));
}

// ---- 기본 언어 -------------------------------------------------------------------------------

void WorkspaceGeneralSettingsPanel::buildLanguageGroup() {
    WorkspaceSettingsGroup* group = addGroup(tr("기본 언어"));
    AppSettings* settings = m_services.settings;

    auto* source = named(new SettingsPicker(tr("원문 언어"), languageOptions()), "sourceLanguage");
    auto* microphone = named(new SettingsPicker(tr("내 마이크 언어"), microphoneLanguageOptions()), "microphoneLanguage");
    auto* target = named(new SettingsPicker(tr("대상 언어"), targetLanguageOptions()), "targetLanguage");
    if (settings) {
        source->setCurrentCode(settings->sourceLanguage());
        microphone->setCurrentCode(settings->microphoneLanguage());
        target->setCurrentCode(settings->targetLanguage());
        source->onChosen = [settings](const QString& code) { settings->setSourceLanguage(code); };
        microphone->onChosen = [settings](const QString& code) { settings->setMicrophoneLanguage(code); };
        target->onChosen = [settings](const QString& code) { settings->setTargetLanguage(code); };
        // The settings are the source of truth: a choice goes to the setter, and the change signal
        // brings the value back to the picker. The picker is the connection's context object, so
        // the link ends when the picker is destroyed.
        connect(settings, &AppSettings::sourceLanguageChanged, source,
                [source, settings] { source->setCurrentCode(settings->sourceLanguage()); });
        connect(settings, &AppSettings::microphoneLanguageChanged, microphone,
                [microphone, settings] { microphone->setCurrentCode(settings->microphoneLanguage()); });
        connect(settings, &AppSettings::targetLanguageChanged, target,
                [target, settings] { target->setCurrentCode(settings->targetLanguage()); });
        // The microphone row's visibility depends on these two settings, and either can change
        // while the page is open, for example through the capture toggle in the recording group.
        connect(settings, &AppSettings::captureMicrophoneAudioChanged, this, [this] { updateMicrophoneRow(); });
        connect(settings, &AppSettings::sttEngineChanged, this, [this] { updateMicrophoneRow(); });
    }

    group->addRow(tr("원문 언어"), tr("미팅에서 주로 사용하는 언어입니다."), source);
    // The divider is kept so that it can be hidden with the row; otherwise two dividers would
    // meet.
    m_microphoneDivider = group->addDivider();
    m_microphoneRow =
        group->addRow(tr("내 마이크 언어"), tr("마이크 입력의 언어를 자동으로 찾거나 원문 언어와 맞춥니다."), microphone);
    group->addDivider();
    group->addRow(tr("대상 언어"), tr("자막과 번역문으로 표시할 언어입니다."), target);
    updateMicrophoneRow();
}

void WorkspaceGeneralSettingsPanel::updateMicrophoneRow() {
    AppSettings* settings = m_services.settings;
    // The row needs microphone capture on and a speech engine other than openAI. Capture on with
    // openAI hides it, and so does having no settings.
    const bool shown = settings && settings->captureMicrophoneAudio() && settings->sttEngine() != STTEngineKind::openAI;
    m_microphoneRow->setVisible(shown);
    m_microphoneDivider->setVisible(shown);
}

// ---- 기록 ------------------------------------------------------------------------------------

void WorkspaceGeneralSettingsPanel::buildRecordingGroup() {
    WorkspaceSettingsGroup* group = addGroup(tr("기록"));
    AppSettings* settings = m_services.settings;

    // Ties one boolean setting to a toggle through its getter, setter and change signal, all of
    // which must belong to the same setting. The helper itself lives only inside this method, but
    // the lambdas it connects outlive it and so copy what they need instead of referring to it.
    auto toggle = [&](const char* name, const QString& label, bool (AppSettings::*get)() const,
                      void (AppSettings::*set)(bool), void (AppSettings::*changed)()) {
        auto* control = named(new SettingsToggle(label), name);
        if (settings) {
            control->setChecked((settings->*get)());
            connect(control, &QAbstractButton::clicked, settings, [settings, set](bool on) { (settings->*set)(on); });
            connect(settings, changed, control, [control, settings, get] { control->setChecked((settings->*get)()); });
        }
        return control;
    };

    group->addRow(tr("회의 원본 음성 함께 저장"),
                  tr("다음 회의 기록부터 적용됩니다. 녹음은 이 컴퓨터에 저장되며 전사 일시정지 중에는 녹음하지 않습니다."),
                  toggle("saveMeetingAudio", tr("회의 원본 음성 함께 저장"), &AppSettings::saveMeetingAudio,
                         &AppSettings::setSaveMeetingAudio, &AppSettings::saveMeetingAudioChanged));
    group->addDivider();
    group->addRow(tr("내 컴퓨터의 마이크 음성 포함"), tr("내 목소리와 같은 공간에 있는 사람의 음성도 기록합니다."),
                  toggle("captureMicrophoneAudio", tr("마이크 음성 포함"), &AppSettings::captureMicrophoneAudio,
                         &AppSettings::setCaptureMicrophoneAudio, &AppSettings::captureMicrophoneAudioChanged));
    group->addDivider();
    group->addRow(tr("회의 감지 알림"), tr("마이크 활동을 감지하면 기록 시작 여부를 묻습니다."),
                  toggle("askOnMicActivity", tr("회의 감지 알림"), &AppSettings::askOnMicActivity,
                         &AppSettings::setAskOnMicActivity, &AppSettings::askOnMicActivityChanged));
    group->addDivider();

    auto* speakerMode = named(new QLabel(), "speakerMode");
    speakerMode->setFont(uiFont(12.5));
    QPalette palette = speakerMode->palette();
    palette.setColor(QPalette::WindowText, QColor(166, 171, 181));
    speakerMode->setPalette(palette);
    // A display only: the mode can't be changed here. The label follows the setting through the
    // signal and shows the "off" title when there are no settings.
    auto updateSpeakerMode = [speakerMode, settings] {
        speakerMode->setText(title(settings ? settings->lastUsedSpeakerMode() : SpeakerMode::off));
    };
    updateSpeakerMode();
    if (settings) connect(settings, &AppSettings::lastUsedSpeakerModeChanged, speakerMode, updateSpeakerMode);
    group->addRow(tr("다음 화자 구분"), tr("실제로 시작한 마지막 모드를 다음 회의에 복원합니다."), speakerMode);
}

// ---- 전역 단축키 ------------------------------------------------------------------------------

void WorkspaceGeneralSettingsPanel::buildHotKeyGroup() {
    WorkspaceSettingsGroup* group = addGroup(tr("전역 단축키"));
    AppSettings* settings = m_services.settings;
    // Both rows share this step because registerHotKeys() always registers the two keys together.
    // It reads them from the settings, so a row's setter has to run before its commit.
    auto commit = [this] { registerHotKeys(); };
    m_translationHotKeyRow = new HotKeyRecorderRow(
        tr("세션 시작/중지"), [settings] { return settings ? settings->translationHotKey() : HotKeySpec{}; },
        [settings](HotKeySpec hotKey) {
            if (settings) settings->setTranslationHotKey(hotKey);
        },
        commit, group);
    m_translationHotKeyRow->setObjectName(QStringLiteral("translationHotKey"));
    group->addWidget(m_translationHotKeyRow);
    group->addDivider();
    m_overlayHotKeyRow = new HotKeyRecorderRow(
        tr("오버레이 표시/숨김"), [settings] { return settings ? settings->overlayHotKey() : HotKeySpec{}; },
        [settings](HotKeySpec hotKey) {
            if (settings) settings->setOverlayHotKey(hotKey);
        },
        commit, group);
    m_overlayHotKeyRow->setObjectName(QStringLiteral("overlayHotKey"));
    group->addWidget(m_overlayHotKeyRow);
    if (m_services.hotKeys)
        connect(m_services.hotKeys, &HotKeyCenter::failedActionsChanged, this, [this] { updateHotKeyFailures(); });
    updateHotKeyFailures();
}

void WorkspaceGeneralSettingsPanel::registerHotKeys() {
    if (m_services.settings && m_services.hotKeys)
        m_services.hotKeys->registerHotKeys(m_services.settings->translationHotKey(),
                                            m_services.settings->overlayHotKey());
    // Refreshes the rows directly as well, so they are right even if the set of failures didn't
    // change and no signal came.
    updateHotKeyFailures();
}

void WorkspaceGeneralSettingsPanel::updateHotKeyFailures() {
    // With no hot key service the list is empty, which clears the failure mark on both rows.
    const QList<HotKeyCenter::Action> failed =
        m_services.hotKeys ? m_services.hotKeys->failedActions() : QList<HotKeyCenter::Action>{};
    m_translationHotKeyRow->setRegistrationFailed(failed.contains(HotKeyCenter::Action::toggleTranslation));
    m_overlayHotKeyRow->setRegistrationFailed(failed.contains(HotKeyCenter::Action::toggleOverlay));
}

// ---- 회의 기록 파일 자동 저장 ----------------------------------------------------------------------

void WorkspaceGeneralSettingsPanel::buildExportGroup() {
    WorkspaceSettingsGroup* group = addGroup(tr("회의 기록 파일 자동 저장"));
    m_folderButtons = new QWidget();
    m_folderButtons->setObjectName(QStringLiteral("folderButtons"));
    auto* layout = new QHBoxLayout(m_folderButtons);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    // A fixed policy holds the button strip to its size hint, so it doesn't stretch when the row
    // gets wider.
    m_folderButtons->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_folderRow = group->addRow(tr("자동 저장 꺼짐"),
                                tr("미팅이 끝나면 Markdown 파일로 저장하고 AI 요약도 같은 파일에 반영합니다."),
                                m_folderButtons);
    if (m_services.settings)
        connect(m_services.settings, &AppSettings::transcriptFolderPathChanged, this, [this] { updateExportRow(); });
    updateExportRow();
}

void WorkspaceGeneralSettingsPanel::chooseExportFolder() {
    AppSettings* settings = m_services.settings;
    if (!settings || !chooseFolder) return;
    const QString current = settings->transcriptFolderPath();
    // The stored path may start with "~", which a file dialog wouldn't resolve, so it is expanded
    // first. An empty path is passed on as it is, and the dialog then gets no starting folder.
    const std::optional<QString> chosen = chooseFolder(current.isEmpty() ? QString() : expandingHome(current));
    if (!chosen || chosen->isEmpty()) return;
    // The row isn't updated here: the setting's change signal calls updateExportRow(), the same
    // path that clearing the folder takes.
    settings->setTranscriptFolderPath(*chosen);
}

// Rebuilds title and buttons from the stored path. This often runs inside a click on one of those
// very buttons, since choosing or clearing a folder changes the setting and its signal leads here.
void WorkspaceGeneralSettingsPanel::updateExportRow() {
    const QString path = m_services.settings ? m_services.settings->transcriptFolderPath() : QString();
    const bool isSet = !path.isEmpty();
    m_folderRow->setTitle(isSet ? abbreviatingHome(path) : tr("자동 저장 꺼짐"));

    QLayout* layout = m_folderButtons->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The clicked button may be the one going: leave it to the event loop.
            widget->hide();
            // The old button lives on until the event loop deletes it. Without its name, a lookup
            // by object name finds the new button and not the outgoing one.
            widget->setObjectName(QString());
            widget->deleteLater();
        }
        delete item;
    }
    auto add = [&](const char* name, const QString& text, auto action) {
        auto* button = new VeluntSoftButton(text, false, m_folderButtons);
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QAbstractButton::clicked, this, action);
        layout->addWidget(button);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        button->show();
    };
    if (isSet) {
        add("openFolder", tr("파일 관리자에서 열기"), [this] {
            // Reads the path at the time of the click and expands a leading "~", because a file
            // URL needs the full path.
            const QString folder = m_services.settings ? expandingHome(m_services.settings->transcriptFolderPath()) : QString();
            if (!folder.isEmpty() && openFolder) openFolder(QUrl::fromLocalFile(folder));
        });
    }
    // Present in both states: without a folder it is the only button, with one it stands between
    // open and clear.
    add("chooseFolder", isSet ? tr("변경…") : tr("폴더 선택…"), [this] { chooseExportFolder(); });
    if (isSet) {
        add("clearFolder", tr("끄기"), [this] {
            // An empty path means that automatic saving is off; the change signal then brings the
            // row back to its "off" title and single button.
            if (m_services.settings) m_services.settings->setTranscriptFolderPath(QString());
        });
    }
    // The strip has just gone from one button to three or back, so its old size no longer fits. It
    // is resized first, then the row's layout drops its cached sizes and the parent layout is told
    // to measure the row again.
    m_folderButtons->adjustSize();
    m_folderRow->rowLayout()->invalidate();
    m_folderRow->updateGeometry();
}

}  // namespace velunt
