#pragma once

// Where window frames are kept between launches, by autosave name ("SubtitleOverlay.v2").

#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace velunt {

class OverlayFrameStore {
public:
    virtual ~OverlayFrameStore() = default;
    virtual std::optional<QRect> load(const QString& name) const = 0;
    virtual void save(const QString& name, const QRect& frame) = 0;
};

// Frames as "x y width height" texts in a QSettings store (by default
// $XDG_CONFIG_HOME/Velunt/window-frames.ini). A text that does not hold four whole numbers with a
// positive size loads as no frame.
class SettingsOverlayFrameStore : public OverlayFrameStore {
public:
    SettingsOverlayFrameStore();
    explicit SettingsOverlayFrameStore(std::shared_ptr<QSettings> settings);
    // Over a store owned elsewhere (the settings' user-defaults store), which must outlive this.
    explicit SettingsOverlayFrameStore(QSettings& settings);
    ~SettingsOverlayFrameStore() override;

    std::optional<QRect> load(const QString& name) const override;
    void save(const QString& name, const QRect& frame) override;

    static QString encode(const QRect& frame);
    static std::optional<QRect> decode(const QString& text);

private:
    std::shared_ptr<QSettings> m_settings;
};

}  // namespace velunt
