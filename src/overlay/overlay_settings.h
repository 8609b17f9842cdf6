#pragma once

// The settings the overlay reads and writes, as one small interface. The application binds it to
// its settings object; `changed` is emitted after any of these values really changed.

#include "settings/shared_enums.h"

#include <QObject>
#include <QString>

namespace velunt {

class OverlaySettings : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Opacity of the black background of the card and the compact bar.
    virtual double overlayOpacity() const = 0;
    virtual OverlayMiniWaveformStyle overlayMiniWaveformStyle() const = 0;

    virtual bool captureMicrophoneAudio() const = 0;
    virtual void setCaptureMicrophoneAudio(bool value) = 0;

    virtual double overlayFontSize() const = 0;
    virtual void setOverlayFontSize(double value) = 0;
    virtual bool showOriginalText() const = 0;
    virtual void setShowOriginalText(bool value) = 0;

    // A language code or "auto".
    virtual QString sourceLanguage() const = 0;
    virtual void setSourceLanguage(const QString& value) = 0;
    // "auto", "source" or a language code.
    virtual QString microphoneLanguage() const = 0;
    virtual void setMicrophoneLanguage(const QString& value) = 0;
    // "auto" or a language code.
    virtual QString targetLanguage() const = 0;
    virtual void setTargetLanguage(const QString& value) = 0;
    // The target's language code, "auto" resolved to the current locale's language.
    virtual QString targetLocaleLanguage() const = 0;

    virtual bool saveMeetingAudio() const = 0;
    virtual void setSaveMeetingAudio(bool value) = 0;

    // The overlay hot key as people read it.
    virtual QString overlayHotKeyDisplayString() const = 0;

signals:
    void changed();
};

}  // namespace velunt
