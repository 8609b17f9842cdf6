#pragma once

// Starting Velunt when the user logs in: an XDG autostart entry, velunt.desktop in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart). Switching on writes the entry atomically;
// switching off removes it. The state is always read back from the folder.

#include <QString>
#include <QStringList>

#include <optional>

namespace velunt {

class LaunchAtLogin {
public:
    // `folder`: the autostart folder (default: the user's); `command`: the program and its
    // arguments (default: this executable).
    explicit LaunchAtLogin(QString folder = defaultFolder(), QStringList command = {});

    // The entry's Icon= value for `program`. An installed program finds its icon at
    // <prefix>/share/icons/hicolor/scalable/apps/velunt.svg beside <prefix>/bin: the theme name
    // "velunt" when the desktop looks for icons under that prefix's share folder, else the icon
    // file's own path. A program outside such a layout (a build tree) gets the theme name.
    static QString iconValue(const QString& program);

    static QString defaultFolder();
    QString entryPath() const;

    // True when the entry exists and is not switched off inside it (Hidden=true, or the
    // desktop's autostart-enabled key set to false).
    bool isEnabled() const;
    // Writes or removes the entry. None on success, else the text of the failure.
    std::optional<QString> setEnabled(bool enabled) const;

    // The desktop entry's Exec= value for `command`: every argument in double quotes with ", `, $
    // and \ escaped, "%" doubled, then escaped once more as a desktop-entry string value.
    static QString execValue(const QStringList& command);
    QString entryText() const;

private:
    QString m_folder;
    QStringList m_command;
};

}  // namespace velunt
