/*
 * Manages one desktop entry file that makes the session start the program at login. The file
 * itself is the state: isEnabled() parses it afresh on each call, and setEnabled() creates or
 * deletes it without caching anything. The text is built from the stored command, with execValue()
 * quoting the arguments and iconValue() choosing the icon. Failures come back as translated text,
 * so an empty optional means success.
 */
#include "settings_ui/launch_at_login.h"

#include "core/system_error_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace velunt {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("LaunchAtLogin", text); }

// `text` as a string value of a desktop entry: backslash and the line and tab characters escaped.
QString stringValue(const QString& text) {
    // Escaping in a single pass keeps the added backslashes from being escaped again.
    QString value;
    for (QChar c : text) {
        if (c == QLatin1Char('\\')) value += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n')) value += QLatin1String("\\n");
        else if (c == QLatin1Char('\t')) value += QLatin1String("\\t");
        else if (c == QLatin1Char('\r')) value += QLatin1String("\\r");
        else value += c;
    }
    return value;
}
}  // namespace

LaunchAtLogin::LaunchAtLogin(QString folder, QStringList command)
    : m_folder(std::move(folder)), m_command(std::move(command)) {
    // The command is thus never empty, and entryText() can take its first element as the program.
    if (m_command.isEmpty()) m_command = {QCoreApplication::applicationFilePath()};
}

QString LaunchAtLogin::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString LaunchAtLogin::iconValue(const QString& program) {
    const QString themeName = QStringLiteral("velunt");
    const QFileInfo binary(program);
    // For /opt/app/bin/velunt this gives /opt/app/share; cleanPath() resolves the "..", which the
    // comparison with the data folders below needs.
    const QString share = QDir::cleanPath(binary.absolutePath() + QStringLiteral("/../share"));
    const QString icon = share + QStringLiteral("/icons/hicolor/scalable/apps/velunt.svg");
    if (binary.absoluteDir().dirName() != QLatin1String("bin") || !QFileInfo(icon).isFile()) return themeName;
    // The desktop looks for theme icons in the icons folder of $XDG_DATA_HOME and of every
    // folder of $XDG_DATA_DIRS.
    for (const QString& dataDir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        if (QDir::cleanPath(QFileInfo(dataDir).absoluteFilePath()) == share) return themeName;
    }
    return icon;
}

QString LaunchAtLogin::entryPath() const { return QDir(m_folder).filePath(QStringLiteral("velunt.desktop")); }

bool LaunchAtLogin::isEnabled() const {
    QFile file(entryPath());
    // A missing or unreadable entry counts as switched off.
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        // The whole trimmed line is compared, so "Hidden = true" with inner spaces does not match.
        // The first switching-off line decides.
        if (line.compare(QLatin1String("Hidden=true"), Qt::CaseInsensitive) == 0) return false;
        if (line.compare(QLatin1String("X-GNOME-Autostart-enabled=false"), Qt::CaseInsensitive) == 0) return false;
    }
    return true;
}

QString LaunchAtLogin::execValue(const QStringList& command) {
    QStringList quoted;
    for (const QString& argument : command) {
        QString inner;
        for (QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                inner += QLatin1Char('\\');
            inner += c;
        }
        // A single percent sign would start a field code in Exec. The argument a$b%c becomes
        // "a\$b%%c" after quoting, and "a\\$b%%c" once stringValue() has run.
        inner.replace(QLatin1String("%"), QLatin1String("%%"));
        quoted << QLatin1Char('"') + inner + QLatin1Char('"');
    }
    // The whole value is a string value of the entry: its own escapes come on top.
    return stringValue(quoted.join(QLatin1Char(' ')));
}

QString LaunchAtLogin::entryText() const {
    // Both values go into one arg() call, which fills the placeholders in a single pass. With
    // chained calls, a "%2" inside the command would be taken for the icon's placeholder.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Velunt\n"
                          "Exec=%1\n"
                          "Icon=%2\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execValue(m_command), stringValue(iconValue(m_command.value(0))));
}

std::optional<QString> LaunchAtLogin::setEnabled(bool enabled) const {
    const QString path = entryPath();
    if (!enabled) {
        // Switching off what is already absent succeeds, so the call can be repeated.
        if (!QFileInfo::exists(path)) return std::nullopt;
        QFile file(path);
        if (!file.remove()) return tr("자동 시작 항목을 지우지 못했습니다 (%1): %2").arg(path, localizedSystemErrorText(file.errorString()));
        return std::nullopt;
    }
    if (!QDir().mkpath(m_folder)) return tr("자동 시작 폴더를 만들지 못했습니다: %1").arg(m_folder);
    // The text goes to a temporary file that replaces the entry at commit(), so a failure leaves
    // an existing entry as it was. A failed write() also makes commit() fail, which is why its
    // result is not checked separately.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return tr("자동 시작 항목을 쓰지 못했습니다 (%1): %2").arg(path, localizedSystemErrorText(file.errorString()));
    file.write(entryText().toUtf8());
    if (!file.commit()) return tr("자동 시작 항목을 쓰지 못했습니다 (%1): %2").arg(path, localizedSystemErrorText(file.errorString()));
    return std::nullopt;
}

}  // namespace velunt
