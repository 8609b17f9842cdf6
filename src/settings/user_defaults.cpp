/*
 * Keeps the settings as one JSON object on disk behind an ordinary QSettings. Opening a store
 * first parses the file as a test and renames it if it holds no JSON object; only then is the
 * QSettings built, which reads and writes through the two callbacks registered here. The test and
 * the read callback share one parser, so they agree on what counts as damaged. The names of moved
 * files stay in a mutex-guarded table while the process runs.
 */
#include "settings/user_defaults.h"

#include "core/app_paths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QMutex>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace velunt {

namespace {

// Damaged files moved aside in this run, by the path of the settings file.
QMutex damagedMutex;
QHash<QString, QString> damagedCopies;

// An empty or blank file counts as an empty store, so a newly prepared zero-byte file is not taken
// for damage. Valid JSON that is not an object, such as [1, 2], gives no value.
std::optional<QJsonObject> parseSettings(const QByteArray& data) {
    if (data.trimmed().isEmpty()) return QJsonObject{};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    const auto parsed = parseSettings(device.readAll());
    if (!parsed) return false;
    const QJsonObject& object = *parsed;
    for (auto it = object.begin(); it != object.end(); ++it) map.insert(it.key(), it.value().toVariant());
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    QJsonObject object;
    // A grouped key such as ui/size stays one flat member name; nothing is nested on the way out
    // or back in.
    for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);
    return device.write(data) == data.size();
}

}  // namespace

QSettings::Format jsonSettingsFormat() {
    // Registered once: without the static, each call would take up another custom format in Qt.
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
}

QString standardDefaultsPath() { return appConfigDir() + QStringLiteral("/settings.json"); }

namespace {

// Moves a settings file that does not parse out of the way; the name of the copy, or none.
std::optional<QString> setAsideDamaged(const QString& path) {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    const bool damaged = !parseSettings(file.readAll()).has_value();
    file.close();
    if (!damaged) return std::nullopt;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString copy = path + QStringLiteral(".damaged-") + stamp;
    // QFile::rename does not overwrite, so a free name is needed: copies made within the same
    // second end in the bare stamp, then -2, then -3.
    for (int n = 2; QFileInfo::exists(copy); ++n) copy = path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    if (!QFile::rename(path, copy)) {
        qWarning("Could not move the damaged settings file %s aside", qPrintable(path));
        return std::nullopt;
    }
    qWarning("The settings file %s could not be read; it was moved to %s", qPrintable(path), qPrintable(copy));
    return copy;
}

}  // namespace

std::unique_ptr<QSettings> openDefaults(const QString& path) {
    if (const auto damagedCopy = setAsideDamaged(path)) {
        const QMutexLocker lock(&damagedMutex);
        damagedCopies.insert(QFileInfo(path).absoluteFilePath(), *damagedCopy);
    }
    return std::make_unique<QSettings>(path, jsonSettingsFormat());
}

void prepareDefaultsFile(const QSettings& defaults) {
    const QString path = defaults.fileName();
    if (QFileInfo::exists(path)) return;
    if (makePrivateDirs(QFileInfo(path).path())) makePrivateFile(path);
}

std::optional<QString> damagedDefaultsCopy(const QSettings& defaults) {
    const QMutexLocker lock(&damagedMutex);
    // Stored and looked up by absolute path, so a store opened through a relative path is still
    // found.
    const auto it = damagedCopies.constFind(QFileInfo(defaults.fileName()).absoluteFilePath());
    if (it == damagedCopies.cend()) return std::nullopt;
    return *it;
}

std::unique_ptr<QSettings> openStandardDefaults() { return openDefaults(standardDefaultsPath()); }

}  // namespace velunt
