/*
 * Stands in for the overlay's settings store, so tests can drive code that reads or writes
 * settings without persisting anything. The setters funnel through one private template that
 * counts the call, stores the value and raises the inherited signal, while getters read the fields
 * back. The fields are public, so a test can seed or inspect them directly; such an assignment
 * skips both the counter and the signal.
 */
#pragma once

#include "overlay/overlay_settings.h"

namespace velunt::test {

// Overlay settings held in memory; setters notify only on a real change and count the writes.
class FakeOverlaySettings : public OverlaySettings {
public:
    double opacity = 0.92;
    OverlayMiniWaveformStyle style = OverlayMiniWaveformStyle::clockTicks;
    bool captureMicrophone = true;
    double fontSize = 16;
    bool showOriginal = true;
    QString source = QStringLiteral("en");
    QString microphone = QStringLiteral("auto");
    QString target = QStringLiteral("ko");
    QString targetLocale = QStringLiteral("ko");
    bool saveAudio = true;
    QString hotKey = QStringLiteral("Super+Alt+O");
    // Includes writes that leave the value as it was, so a test can tell a redundant write from no
    // write.
    int writes = 0;

    double overlayOpacity() const override { return opacity; }
    OverlayMiniWaveformStyle overlayMiniWaveformStyle() const override { return style; }
    bool captureMicrophoneAudio() const override { return captureMicrophone; }
    void setCaptureMicrophoneAudio(bool v) override { set(captureMicrophone, v); }
    double overlayFontSize() const override { return fontSize; }
    void setOverlayFontSize(double v) override { set(fontSize, v); }
    bool showOriginalText() const override { return showOriginal; }
    void setShowOriginalText(bool v) override { set(showOriginal, v); }
    QString sourceLanguage() const override { return source; }
    void setSourceLanguage(const QString& v) override { set(source, v); }
    QString microphoneLanguage() const override { return microphone; }
    void setMicrophoneLanguage(const QString& v) override { set(microphone, v); }
    QString targetLanguage() const override { return target; }
    void setTargetLanguage(const QString& v) override {
        set(target, v);
        // "auto" names no concrete locale, so the last one stays: after "ja" then "auto", target
        // is "auto" and targetLocale is still "ja".
        if (v != QLatin1String("auto")) targetLocale = v;
    }
    QString targetLocaleLanguage() const override { return targetLocale; }
    bool saveMeetingAudio() const override { return saveAudio; }
    void setSaveMeetingAudio(bool v) override { set(saveAudio, v); }
    QString overlayHotKeyDisplayString() const override { return hotKey; }

    void setStyle(OverlayMiniWaveformStyle s) { set(style, s); }
    void setOpacity(double v) { set(opacity, v); }

private:
    template <class T>
    void set(T& field, const T& value) {
        // Counted before the equality check, so setting 16 over 16 adds a write but emits nothing.
        ++writes;
        if (field == value) return;
        // Stored before the signal, so a directly connected listener reads the new value.
        field = value;
        emit changed();
    }
};

}  // namespace velunt::test
