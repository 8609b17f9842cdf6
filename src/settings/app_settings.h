#pragma once

// Every persistent user choice: engines and languages of a live session, the overlay's look,
// what is captured and kept, the export folder, the summary engine with its models and reasoning
// efforts, and the two global hot keys. Loaded once from the user-defaults store when made;
// every setter writes its key back at once. Changes that matter to a running session are also
// reported, once per real change, through `onRuntimeSettingChange`. Main thread only.

#include "settings/hot_key_spec.h"
#include "settings/shared_enums.h"

#include <QMap>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace velunt {

// The settings whose change a running session reacts to.
enum class RuntimeSettingChange {
    sttEngine,
    whisperModel,
    mlxModel,
    translationEngine,
    targetLanguage,
    sourceLanguage,
    microphoneLanguage,
    captureMicrophoneAudio,
};

// The Whisper models the recognition-model picker offers, in this order; also the model
// catalogue's built-in list.
const QStringList& builtInWhisperModelIDs();

// Per-engine summary choices: stored string of a `SummaryEngineKind` → model id / effort name.
using SummaryChoiceMap = QMap<QString, QString>;

class AppSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString whisperModel READ whisperModel WRITE setWhisperModel NOTIFY whisperModelChanged)
    Q_PROPERTY(QString mlxModel READ mlxModel WRITE setMlxModel NOTIFY mlxModelChanged)
    Q_PROPERTY(QString targetLanguage READ targetLanguage WRITE setTargetLanguage NOTIFY targetLanguageChanged)
    Q_PROPERTY(QString sourceLanguage READ sourceLanguage WRITE setSourceLanguage NOTIFY sourceLanguageChanged)
    Q_PROPERTY(QString microphoneLanguage READ microphoneLanguage WRITE setMicrophoneLanguage NOTIFY microphoneLanguageChanged)
    Q_PROPERTY(double overlayOpacity READ overlayOpacity WRITE setOverlayOpacity NOTIFY overlayOpacityChanged)
    Q_PROPERTY(double overlayFontSize READ overlayFontSize WRITE setOverlayFontSize NOTIFY overlayFontSizeChanged)
    Q_PROPERTY(bool overlayClickThrough READ overlayClickThrough WRITE setOverlayClickThrough NOTIFY overlayClickThroughChanged)
    Q_PROPERTY(bool showOriginalText READ showOriginalText WRITE setShowOriginalText NOTIFY showOriginalTextChanged)
    Q_PROPERTY(bool saveMeetingAudio READ saveMeetingAudio WRITE setSaveMeetingAudio NOTIFY saveMeetingAudioChanged)
    Q_PROPERTY(bool captureMicrophoneAudio READ captureMicrophoneAudio WRITE setCaptureMicrophoneAudio NOTIFY captureMicrophoneAudioChanged)
    Q_PROPERTY(bool askOnMicActivity READ askOnMicActivity WRITE setAskOnMicActivity NOTIFY askOnMicActivityChanged)
    Q_PROPERTY(QString transcriptFolderPath READ transcriptFolderPath WRITE setTranscriptFolderPath NOTIFY transcriptFolderPathChanged)

public:
    // Loads every property from `defaults` (which it keeps). The loader writes nothing.
    explicit AppSettings(std::unique_ptr<QSettings> defaults, QObject* parent = nullptr);
    ~AppSettings() override;

    // The process-wide instance over the standard store, made on first use (main thread).
    static AppSettings& shared();

    QSettings& defaults() const { return *m_defaults; }
    // The copy a damaged settings file was moved to before anything was written, if there was one.
    std::optional<QString> damagedSettingsCopy() const;
    // The settings file the last write did not reach; none once a write succeeded.
    const std::optional<QString>& writeError() const { return m_writeError; }

    // Called synchronously from a setter after the new value is stored and written, only when
    // one of the eight session settings really changed.
    std::function<void(RuntimeSettingChange)> onRuntimeSettingChange;

    STTEngineKind sttEngine() const { return m_sttEngine; }
    QString whisperModel() const { return m_whisperModel; }
    QString mlxModel() const { return m_mlxModel; }
    TranslationEngineKind translationEngine() const { return m_translationEngine; }
    QString targetLanguage() const { return m_targetLanguage; }
    QString sourceLanguage() const { return m_sourceLanguage; }
    QString microphoneLanguage() const { return m_microphoneLanguage; }
    double overlayOpacity() const { return m_overlayOpacity; }
    double overlayFontSize() const { return m_overlayFontSize; }
    bool overlayClickThrough() const { return m_overlayClickThrough; }
    bool showOriginalText() const { return m_showOriginalText; }
    OverlayMiniWaveformStyle overlayMiniWaveformStyle() const { return m_overlayMiniWaveformStyle; }
    bool saveMeetingAudio() const { return m_saveMeetingAudio; }
    bool captureMicrophoneAudio() const { return m_captureMicrophoneAudio; }
    SpeakerMode lastUsedSpeakerMode() const { return m_lastUsedSpeakerMode; }
    bool askOnMicActivity() const { return m_askOnMicActivity; }
    QString transcriptFolderPath() const { return m_transcriptFolderPath; }
    SummaryEngineKind summaryEngine() const { return m_summaryEngine; }
    SummaryChoiceMap summaryModels() const { return m_summaryModels; }
    SummaryChoiceMap summaryEfforts() const { return m_summaryEfforts; }
    HotKeySpec translationHotKey() const { return m_translationHotKey; }
    HotKeySpec overlayHotKey() const { return m_overlayHotKey; }

    // Every setter stores the value, writes its key (also when the value is unchanged), tells
    // observers only of a real change and, for the session settings, reports that change.
    void setSttEngine(STTEngineKind value);
    void setWhisperModel(const QString& value);
    void setMlxModel(const QString& value);
    void setTranslationEngine(TranslationEngineKind value);
    void setTargetLanguage(const QString& value);
    void setSourceLanguage(const QString& value);
    void setMicrophoneLanguage(const QString& value);
    void setOverlayOpacity(double value);
    void setOverlayFontSize(double value);
    void setOverlayClickThrough(bool value);
    void setShowOriginalText(bool value);
    void setOverlayMiniWaveformStyle(OverlayMiniWaveformStyle value);
    void setSaveMeetingAudio(bool value);
    void setCaptureMicrophoneAudio(bool value);
    void setLastUsedSpeakerMode(SpeakerMode value);
    void setAskOnMicActivity(bool value);
    void setTranscriptFolderPath(const QString& value);
    void setSummaryEngine(SummaryEngineKind value);
    void setSummaryModels(const SummaryChoiceMap& value);
    void setSummaryEfforts(const SummaryChoiceMap& value);
    void setTranslationHotKey(HotKeySpec value);
    void setOverlayHotKey(HotKeySpec value);

    // Puts one entry into the per-engine map and writes the whole map; observers are told on
    // every call. No runtime change is reported.
    void setSummaryModel(const QString& model, SummaryEngineKind kind);
    void setSummaryEffort(const QString& effort, SummaryEngineKind kind);

    // The stored model of `kind` (also when it is empty), else the kind's default.
    QString summaryModel(SummaryEngineKind kind) const;
    // The stored effort of `kind`, else empty; always empty for the local model.
    QString summaryEffort(SummaryEngineKind kind) const;

    // The translation target as a language code: for "auto" the current locale's language
    // ("en" when it has none), otherwise `targetLanguage`.
    QString targetLocaleLanguage() const;

signals:
    void sttEngineChanged();
    void whisperModelChanged();
    void mlxModelChanged();
    void translationEngineChanged();
    void targetLanguageChanged();
    void sourceLanguageChanged();
    void microphoneLanguageChanged();
    void overlayOpacityChanged();
    void overlayFontSizeChanged();
    void overlayClickThroughChanged();
    void showOriginalTextChanged();
    void overlayMiniWaveformStyleChanged();
    void saveMeetingAudioChanged();
    void captureMicrophoneAudioChanged();
    void lastUsedSpeakerModeChanged();
    void askOnMicActivityChanged();
    void transcriptFolderPathChanged();
    void summaryEngineChanged();
    void summaryModelsChanged();
    void summaryEffortsChanged();
    void translationHotKeyChanged();
    void overlayHotKeyChanged();
    // A write failed after the previous one succeeded (a read-only file or folder, a full disk);
    // the values stay in memory for this run.
    void writeFailed(const QString& message);

private:
    void load();
    void write(const QString& key, const QVariant& value);
    void report(bool changed, RuntimeSettingChange change);

    std::unique_ptr<QSettings> m_defaults;
    std::optional<QString> m_writeError;

    STTEngineKind m_sttEngine = STTEngineKind::whisper;
    QString m_whisperModel;
    QString m_mlxModel;
    TranslationEngineKind m_translationEngine = TranslationEngineKind::mlx;
    QString m_targetLanguage;
    QString m_sourceLanguage;
    QString m_microphoneLanguage;
    double m_overlayOpacity = 0.92;
    double m_overlayFontSize = 16.0;
    bool m_overlayClickThrough = false;
    bool m_showOriginalText = true;
    OverlayMiniWaveformStyle m_overlayMiniWaveformStyle = OverlayMiniWaveformStyle::clockTicks;
    bool m_saveMeetingAudio = true;
    bool m_captureMicrophoneAudio = true;
    SpeakerMode m_lastUsedSpeakerMode = SpeakerMode::off;
    bool m_askOnMicActivity = true;
    QString m_transcriptFolderPath;
    SummaryEngineKind m_summaryEngine = SummaryEngineKind::mlx;
    SummaryChoiceMap m_summaryModels;
    SummaryChoiceMap m_summaryEfforts;
    HotKeySpec m_translationHotKey;
    HotKeySpec m_overlayHotKey;
};

}  // namespace velunt
