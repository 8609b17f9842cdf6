#pragma once

// The general destination: interface language and start at login, the meeting languages, what a
// recorded meeting keeps, the two global hot keys and the automatic Markdown export folder.
// Controls bound to `AppSettings` write at once when the user changes them; the interface
// language, start at login and the export folder take steps of their own. Main thread.

#include "settings/app_language_choice.h"
#include "settings_ui/launch_at_login.h"
#include "settings_ui/settings_kit.h"
#include "settings_ui/settings_services.h"

#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class QHBoxLayout;

namespace velunt {

class HotKeyRecorderRow;

class WorkspaceGeneralSettingsPanel : public WorkspaceSettingsScrollView {
    Q_OBJECT
public:
    // `login` is the autostart entry the row switches (the user's by default).
    WorkspaceGeneralSettingsPanel(const SettingsServices& services, QWidget* parent = nullptr,
                                  LaunchAtLogin login = LaunchAtLogin());

    // The language lists: code and shown name, in the order offered.
    static const QList<SettingsPicker::Option>& languageOptions();
    static const QList<SettingsPicker::Option>& microphoneLanguageOptions();
    static const QList<SettingsPicker::Option>& targetLanguageOptions();

    // Asks for the export folder, starting in `start` (empty: no folder yet); none when the user
    // cancels. The default runs the desktop's folder dialog.
    std::function<std::optional<QString>(const QString& start)> chooseFolder;
    // Shows a folder in the file manager; failures are ignored.
    std::function<void(const QUrl&)> openFolder;

    AppLanguageChoice appLanguage() const { return m_appLanguage; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    std::optional<QString> launchAtLoginError() const { return m_launchAtLoginError; }
    bool showsLanguageRestartNotice() const { return m_showsLanguageRestartNotice; }

    // The login-item change as the switch runs it.
    void setLaunchAtLogin(bool enabled);
    // The folder choice as "폴더 선택…" / "변경…" runs it.
    void chooseExportFolder();
    // Opens the open-source notices sheet over the window.
    void showOpenSourceNotices();
    QWidget* noticesSheet() const { return m_noticesSheet; }

    HotKeyRecorderRow* translationHotKeyRow() const { return m_translationHotKeyRow; }
    HotKeyRecorderRow* overlayHotKeyRow() const { return m_overlayHotKeyRow; }
    WorkspaceSettingRow* microphoneLanguageRow() const { return m_microphoneRow; }
    WorkspaceSettingRow* exportFolderRow() const { return m_folderRow; }

    // "~/…" for a path inside the home folder, else the path.
    static QString abbreviatingHome(const QString& path);
    static QString expandingHome(const QString& path);

protected:
    void showEvent(QShowEvent*) override;

private:
    void buildAppGroup();
    void buildLanguageGroup();
    void buildRecordingGroup();
    void buildHotKeyGroup();
    void buildExportGroup();
    void setAppLanguage(AppLanguageChoice choice);
    void updateLanguageHelp();
    void updateLoginRow();
    void updateMicrophoneRow();
    void updateExportRow();
    void updateHotKeyFailures();
    void registerHotKeys();

    SettingsServices m_services;
    LaunchAtLogin m_login;
    AppLanguageChoice m_appLanguage = AppLanguageChoice::system;
    bool m_launchAtLogin = false;
    std::optional<QString> m_launchAtLoginError;
    bool m_showsLanguageRestartNotice = false;

    WorkspaceSettingRow* m_languageRow = nullptr;
    WorkspaceSettingRow* m_loginRow = nullptr;
    SettingsToggle* m_loginToggle = nullptr;
    WorkspaceSettingRow* m_microphoneRow = nullptr;
    WorkspaceSettingsDivider* m_microphoneDivider = nullptr;
    HotKeyRecorderRow* m_translationHotKeyRow = nullptr;
    HotKeyRecorderRow* m_overlayHotKeyRow = nullptr;
    WorkspaceSettingRow* m_folderRow = nullptr;
    QWidget* m_folderButtons = nullptr;
    QPointer<QWidget> m_noticesSheet;
};

}  // namespace velunt
