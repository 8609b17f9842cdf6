/*
 * Stores window frames as short texts in a settings file and checks them when reading back. save
 * encodes, writes and syncs; load looks the name up and decodes. The two static functions must
 * agree on the order of the numbers and on the space between them.
 */
#include "overlay/overlay_frame_store.h"

#include "core/app_paths.h"

#include <QDir>
#include <QSettings>

namespace velunt {

SettingsOverlayFrameStore::SettingsOverlayFrameStore()
    : SettingsOverlayFrameStore(std::make_shared<QSettings>(
          QDir(appConfigDir()).filePath(QStringLiteral("window-frames.ini")), QSettings::IniFormat)) {}

SettingsOverlayFrameStore::SettingsOverlayFrameStore(std::shared_ptr<QSettings> settings)
    : m_settings(std::move(settings)) {}

// The empty deleter makes this a shared pointer that owns nothing, so destroying this object
// leaves the caller's store alone.
SettingsOverlayFrameStore::SettingsOverlayFrameStore(QSettings& settings)
    : m_settings(std::shared_ptr<QSettings>(&settings, [](QSettings*) {})) {}

SettingsOverlayFrameStore::~SettingsOverlayFrameStore() = default;

std::optional<QRect> SettingsOverlayFrameStore::load(const QString& name) const {
    if (name.isEmpty()) return std::nullopt;
    const QVariant value = m_settings->value(name);
    // A missing key yields an invalid variant, which also fails this test.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return decode(value.toString());
}

void SettingsOverlayFrameStore::save(const QString& name, const QRect& frame) {
    if (name.isEmpty()) return;
    m_settings->setValue(name, encode(frame));
    m_settings->sync();
}

QString SettingsOverlayFrameStore::encode(const QRect& frame) {
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

std::optional<QRect> SettingsOverlayFrameStore::decode(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4) return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok) return std::nullopt;
    }
    // Only the size is limited. "-1920 0 800 600" loads, since a screen may lie left of the
    // origin, while "0 0 0 600" does not.
    if (values[2] <= 0 || values[3] <= 0 || values[2] > 100000 || values[3] > 100000) return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

}  // namespace velunt
