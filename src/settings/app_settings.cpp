/*
 * Keeps the application's settings in memory, fills them from the settings store on construction
 * and writes to the store in every setter. Loading checks the stored type of a value and uses a
 * default when it does not fit, so one bad entry costs one setting and not the others. A setter
 * updates the member, writes and syncs the store, then emits its signal; some setters also pass
 * the change to the runtime callback as a last step. A failed write leaves the new value in memory
 * and is announced by a separate signal.
 */
#include "settings/app_settings.h"

#include "core/observable.h"
#include "settings/user_defaults.h"

#include <QLocale>
#include <QVariant>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace velunt {

namespace {

namespace key {
// These texts are the names used in the stored file. Changing one orphans the value saved under
// the old name, and the setting falls back to its default. Some differ from their constant, such
// as "overlayShowOriginal".
const QString sttEngine = QStringLiteral("sttEngine");
const QString whisperModel = QStringLiteral("whisperModel");
const QString mlxModel = QStringLiteral("mlxModel");
const QString translationEngine = QStringLiteral("translationEngine");
const QString targetLanguage = QStringLiteral("targetLanguage");
const QString sourceLanguage = QStringLiteral("sourceLanguage");
const QString microphoneLanguage = QStringLiteral("microphoneLanguage");
const QString overlayOpacity = QStringLiteral("overlayOpacity");
const QString overlayFontSize = QStringLiteral("overlayFontSize");
const QString overlayClickThrough = QStringLiteral("overlayClickThrough");
const QString showOriginalText = QStringLiteral("overlayShowOriginal");
const QString overlayMiniWaveformStyle = QStringLiteral("overlayMiniWaveformStyle");
const QString saveMeetingAudio = QStringLiteral("saveMeetingAudio");
const QString captureMicrophoneAudio = QStringLiteral("captureMicrophoneAudio");
const QString lastUsedSpeakerMode = QStringLiteral("lastUsedSpeakerMode");
const QString askOnMicActivity = QStringLiteral("askOnMicActivity");
const QString transcriptFolderPath = QStringLiteral("transcriptFolderPath");
const QString summaryEngine = QStringLiteral("summaryEngine");
const QString summaryModels = QStringLiteral("summaryModels");
const QString summaryEfforts = QStringLiteral("summaryEfforts");
const QString translationHotKeyCode = QStringLiteral("hotKeyTranslationKeyCode");
const QString translationHotKeyModifiers = QStringLiteral("hotKeyTranslationModifiers");
const QString overlayHotKeyCode = QStringLiteral("hotKeyOverlayKeyCode");
const QString overlayHotKeyModifiers = QStringLiteral("hotKeyOverlayModifiers");
}  // namespace key

// Must stay in builtInWhisperModelIDs(): load() falls back to it without checking it against that
// list.
const QString kDefaultWhisperModel = QStringLiteral("openai_whisper-small");
const QString kDefaultMlxModel = QStringLiteral("mlx-community/Qwen3-4B-4bit");
constexpr HotKeySpec kDefaultTranslationHotKey{17, hotkey_modifier::command | hotkey_modifier::option};
constexpr HotKeySpec kDefaultOverlayHotKey{31, hotkey_modifier::command | hotkey_modifier::option};

// Tests the stored type and not whether a conversion would work, because QVariant would also turn
// a number or a Boolean into text.
bool isText(const QVariant& v) { return v.typeId() == QMetaType::QString; }

// Booleans are left out on purpose of the type check: a stored true would convert to 1.0 and pass
// for a font size or an opacity. Digits stored as text do not count as a number either.
bool isNumber(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return true;
        default:
            return false;
    }
}

QString readText(const QSettings& s, const QString& k, const QString& fallback) {
    const QVariant v = s.value(k);
    // A stored empty text is returned as it is; the fallback serves a missing key or another type.
    return isText(v) ? v.toString() : fallback;
}

double readNumber(const QSettings& s, const QString& k, double fallback) {
    const QVariant v = s.value(k);
    if (!isNumber(v)) return fallback;
    const double d = v.toDouble();
    // NaN and infinity pass the type test, so they are caught here. A finite number is returned as
    // stored, with no range applied.
    return std::isfinite(d) ? d : fallback;
}

// Stricter than storeBool: a stored 1 or a text gives the fallback and is not interpreted. The
// caller's fallback also lets a missing key mean true.
bool readBool(const QSettings& s, const QString& k, bool fallback) {
    const QVariant v = s.value(k);
    return v.typeId() == QMetaType::Bool ? v.toBool() : fallback;
}

// The store's own Boolean reading of a key: a Boolean as it is, a number when it is not zero,
// a text that starts with Y, T or a non-zero digit; anything else (a missing key too) is false.
bool storeBool(const QSettings& s, const QString& k) {
    const QVariant v = s.value(k);
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (isNumber(v)) return v.toDouble() != 0.0;
    if (isText(v)) {
        // Blanks around the text are dropped first, so " yes" is judged by its "y".
        const QString t = v.toString().trimmed();
        if (t.isEmpty()) return false;
        const QChar c = t.front();
        if (c == u'Y' || c == u'y' || c == u'T' || c == u't') return true;
        bool ok = false;
        // The complete text has to parse as a number: "1" and "0.5" are true, while "0", "1x" and
        // "on" are false.
        const double d = t.toDouble(&ok);
        return ok && d != 0.0;
    }
    return false;
}

// An integer in 0…4,294,967,295 (a number with a fraction is none).
std::optional<quint32> readUInt32(const QSettings& s, const QString& k) {
    const QVariant v = s.value(k);
    // Each stored type is range-checked in its own width before the cast. Converting first would
    // hide bad input: -1 would wrap to 4294967295 and 4294967296 to 0.
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong: {
            const qlonglong n = v.toLongLong();
            if (n < 0 || n > qlonglong(std::numeric_limits<quint32>::max())) return std::nullopt;
            return quint32(n);
        }
        case QMetaType::UInt:
        case QMetaType::ULongLong: {
            const qulonglong n = v.toULongLong();
            if (n > std::numeric_limits<quint32>::max()) return std::nullopt;
            return quint32(n);
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = v.toDouble();
            // The range test must come before the cast, as converting an out-of-range double to an
            // integer is undefined in C++. The floor comparison accepts 17.0 and rejects 17.5.
            if (!std::isfinite(d) || d < 0 || d > double(std::numeric_limits<quint32>::max()) || std::floor(d) != d)
                return std::nullopt;
            return quint32(d);
        }
        default:
            return std::nullopt;
    }
}

HotKeySpec readHotKey(const QSettings& s, const QString& codeKey, const QString& modifiersKey, HotKeySpec fallback) {
    const auto code = readUInt32(s, codeKey);
    const auto modifiers = readUInt32(s, modifiersKey);
    // Both halves must be valid or the whole default is used, so a stored key code is never
    // combined with default modifiers. The test is for presence: a stored 0 is a value and is
    // kept.
    if (!code || !modifiers) return fallback;
    return {*code, *modifiers};
}

// A dictionary whose every value is text; anything else is the empty map.
SummaryChoiceMap readChoiceMap(const QSettings& s, const QString& k) {
    const QVariant v = s.value(k);
    if (v.typeId() != QMetaType::QVariantMap) return {};
    SummaryChoiceMap out;
    const QVariantMap map = v.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        // A single value that is not text discards the entries already copied too. Keys are not
        // checked, so an entry for an unknown engine stays in the map and is saved again with it.
        if (!isText(it.value())) return {};
        out.insert(it.key(), it.value().toString());
    }
    return out;
}

// readChoiceMap accepts nothing but a QVariantMap, so the choices have to be stored in that type.
QVariantMap toVariantMap(const SummaryChoiceMap& map) {
    QVariantMap out;
    for (auto it = map.begin(); it != map.end(); ++it) out.insert(it.key(), it.value());
    return out;
}

}  // namespace

const QStringList& builtInWhisperModelIDs() {
    // Serves load() as the list of accepted stored ids. Every id here also has a file in
    // whisperModelFileName(); one without a file could be selected but not downloaded. The list is
    // built on first use and the returned reference stays valid.
    static const QStringList ids{
        QStringLiteral("openai_whisper-tiny"),
        QStringLiteral("openai_whisper-base"),
        QStringLiteral("openai_whisper-small"),
        QStringLiteral("openai_whisper-large-v3-v20240930_626MB"),
        QStringLiteral("openai_whisper-large-v3-v20240930_turbo"),
    };
    return ids;
}

AppSettings::AppSettings(std::unique_ptr<QSettings> defaults, QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)) {
    // load() assigns the members directly, so construction emits no signal, calls no callback and
    // writes nothing.
    load();
}

AppSettings::~AppSettings() = default;

AppSettings& AppSettings::shared() {
    // Held through a static pointer, so its destructor does not run with those of other static
    // objects at exit, and code that runs late can still use it.
    static AppSettings* instance = new AppSettings(openStandardDefaults());
    return *instance;
}

void AppSettings::load() {
    // Values replaced below change in memory only. The stored entry keeps its old content until
    // the matching setter runs.
    const QSettings& s = *m_defaults;

    // The Speech framework does not exist here, so a stored "appleSpeech" is not restored. The
    // online engine is offered by the pickers on this system, so its choice survives a restart.
    const QString stt = readText(s, key::sttEngine, {});
    m_sttEngine = stt == rawValue(STTEngineKind::openAI) ? STTEngineKind::openAI : STTEngineKind::whisper;

    const QString whisper = readText(s, key::whisperModel, kDefaultWhisperModel);
    // An id outside the built-in list is replaced even if it names a real variant:
    // "openai_whisper-medium" becomes "openai_whisper-small". The MLX model below has no such
    // list, and any stored text is accepted.
    m_whisperModel = builtInWhisperModelIDs().contains(whisper) ? whisper : kDefaultWhisperModel;
    m_mlxModel = readText(s, key::mlxModel, kDefaultMlxModel);

    // The on-device Apple Intelligence model does not exist here: its stored choice becomes the
    // Translation framework's, as on a system that lacks it.
    const auto translation = fromRawValue<TranslationEngineKind>(readText(s, key::translationEngine, {}));
    // A text that names no known engine selects mlx, which is a different fallback from the one
    // for foundationModels.
    if (!translation) m_translationEngine = TranslationEngineKind::mlx;
    else if (*translation == TranslationEngineKind::foundationModels) m_translationEngine = TranslationEngineKind::appleTranslation;
    else m_translationEngine = *translation;

    m_targetLanguage = readText(s, key::targetLanguage, QStringLiteral("ko"));
    m_sourceLanguage = readText(s, key::sourceLanguage, QStringLiteral("en"));
    m_microphoneLanguage = readText(s, key::microphoneLanguage, QStringLiteral("auto"));
    m_overlayOpacity = readNumber(s, key::overlayOpacity, 0.92);
    m_overlayFontSize = readNumber(s, key::overlayFontSize, 16.0);
    // Read with storeBool because its default is false, which is also what that function gives for
    // a missing key. The settings read with readBool here default to true and need an explicit
    // fallback.
    m_overlayClickThrough = storeBool(s, key::overlayClickThrough);
    m_showOriginalText = readBool(s, key::showOriginalText, true);
    m_overlayMiniWaveformStyle = fromRawValue<OverlayMiniWaveformStyle>(readText(s, key::overlayMiniWaveformStyle, {}))
                                     .value_or(OverlayMiniWaveformStyle::clockTicks);
    m_saveMeetingAudio = readBool(s, key::saveMeetingAudio, true);
    m_captureMicrophoneAudio = readBool(s, key::captureMicrophoneAudio, true);
    // Only the source-separated mode is restored. Any other stored text, known or not, gives off.
    m_lastUsedSpeakerMode = readText(s, key::lastUsedSpeakerMode, {}) == rawValue(SpeakerMode::sourceSeparated)
                                ? SpeakerMode::sourceSeparated
                                : SpeakerMode::off;
    m_askOnMicActivity = readBool(s, key::askOnMicActivity, true);
    m_transcriptFolderPath = readText(s, key::transcriptFolderPath, QString());
    m_summaryEngine = fromRawValue<SummaryEngineKind>(readText(s, key::summaryEngine, {})).value_or(SummaryEngineKind::mlx);
    m_summaryModels = readChoiceMap(s, key::summaryModels);
    m_summaryEfforts = readChoiceMap(s, key::summaryEfforts);
    m_translationHotKey = readHotKey(s, key::translationHotKeyCode, key::translationHotKeyModifiers, kDefaultTranslationHotKey);
    m_overlayHotKey = readHotKey(s, key::overlayHotKeyCode, key::overlayHotKeyModifiers, kDefaultOverlayHotKey);
}

void AppSettings::write(const QString& k, const QVariant& value) {
    prepareDefaultsFile(*m_defaults);
    m_defaults->setValue(k, value);
    // setValue alone may only change QSettings' cache. Syncing forces the file access now, so the
    // status checked next covers this value.
    m_defaults->sync();
    if (m_defaults->status() == QSettings::NoError) {
        // Forgetting the error here makes the next failure count as a first one, so it is
        // announced again.
        m_writeError.reset();
        return;
    }
    // Looked at before m_writeError is overwritten, so that a run of failures emits one signal:
    // three failed writes in a row announce only the first. The file name is stored before the
    // signal, and a slot can already read it.
    const bool first = !m_writeError.has_value();
    m_writeError = m_defaults->fileName();
    if (first) emit writeFailed(*m_writeError);
}

std::optional<QString> AppSettings::damagedSettingsCopy() const { return damagedDefaultsCopy(*m_defaults); }

void AppSettings::report(bool changed, RuntimeSettingChange change) {
    // The callback may be unset, which is why it is tested before the call.
    if (changed && onRuntimeSettingChange) onRuntimeSettingChange(change);
}

// The other setters that assign a single value follow this order. The store is written before
// anyone is told, so a listener that reads it finds the new value. Writing also happens when
// nothing changed in memory: with "appleSpeech" stored, load() gives whisper, and choosing whisper
// then replaces the old text although no signal is emitted.
void AppSettings::setSttEngine(STTEngineKind value) {
    const bool changed = assignIfChanged(m_sttEngine, value);
    write(key::sttEngine, rawValue(value));
    if (changed) emit sttEngineChanged();
    report(changed, RuntimeSettingChange::sttEngine);
}

void AppSettings::setWhisperModel(const QString& value) {
    const bool changed = assignIfChanged(m_whisperModel, value);
    write(key::whisperModel, value);
    if (changed) emit whisperModelChanged();
    report(changed, RuntimeSettingChange::whisperModel);
}

void AppSettings::setMlxModel(const QString& value) {
    const bool changed = assignIfChanged(m_mlxModel, value);
    write(key::mlxModel, value);
    if (changed) emit mlxModelChanged();
    report(changed, RuntimeSettingChange::mlxModel);
}

// Stores the engine as given. The replacement of foundationModels belongs to load() and takes
// effect at the next start.
void AppSettings::setTranslationEngine(TranslationEngineKind value) {
    const bool changed = assignIfChanged(m_translationEngine, value);
    write(key::translationEngine, rawValue(value));
    if (changed) emit translationEngineChanged();
    report(changed, RuntimeSettingChange::translationEngine);
}

void AppSettings::setTargetLanguage(const QString& value) {
    const bool changed = assignIfChanged(m_targetLanguage, value);
    write(key::targetLanguage, value);
    if (changed) emit targetLanguageChanged();
    report(changed, RuntimeSettingChange::targetLanguage);
}

void AppSettings::setSourceLanguage(const QString& value) {
    const bool changed = assignIfChanged(m_sourceLanguage, value);
    write(key::sourceLanguage, value);
    if (changed) emit sourceLanguageChanged();
    report(changed, RuntimeSettingChange::sourceLanguage);
}

void AppSettings::setMicrophoneLanguage(const QString& value) {
    const bool changed = assignIfChanged(m_microphoneLanguage, value);
    write(key::microphoneLanguage, value);
    if (changed) emit microphoneLanguageChanged();
    report(changed, RuntimeSettingChange::microphoneLanguage);
}

// Overlay settings are announced by their signal alone and do not go through report().
void AppSettings::setOverlayOpacity(double value) {
    const bool changed = assignIfChanged(m_overlayOpacity, value);
    write(key::overlayOpacity, value);
    if (changed) emit overlayOpacityChanged();
}

void AppSettings::setOverlayFontSize(double value) {
    const bool changed = assignIfChanged(m_overlayFontSize, value);
    write(key::overlayFontSize, value);
    if (changed) emit overlayFontSizeChanged();
}

void AppSettings::setOverlayClickThrough(bool value) {
    const bool changed = assignIfChanged(m_overlayClickThrough, value);
    write(key::overlayClickThrough, value);
    if (changed) emit overlayClickThroughChanged();
}

void AppSettings::setShowOriginalText(bool value) {
    const bool changed = assignIfChanged(m_showOriginalText, value);
    write(key::showOriginalText, value);
    if (changed) emit showOriginalTextChanged();
}

void AppSettings::setOverlayMiniWaveformStyle(OverlayMiniWaveformStyle value) {
    const bool changed = assignIfChanged(m_overlayMiniWaveformStyle, value);
    write(key::overlayMiniWaveformStyle, rawValue(value));
    if (changed) emit overlayMiniWaveformStyleChanged();
}

void AppSettings::setSaveMeetingAudio(bool value) {
    const bool changed = assignIfChanged(m_saveMeetingAudio, value);
    write(key::saveMeetingAudio, value);
    if (changed) emit saveMeetingAudioChanged();
}

void AppSettings::setCaptureMicrophoneAudio(bool value) {
    const bool changed = assignIfChanged(m_captureMicrophoneAudio, value);
    write(key::captureMicrophoneAudio, value);
    if (changed) emit captureMicrophoneAudioChanged();
    // Reported to the runtime callback, unlike the choice to save meeting audio, which only emits
    // its signal.
    report(changed, RuntimeSettingChange::captureMicrophoneAudio);
}

void AppSettings::setLastUsedSpeakerMode(SpeakerMode value) {
    const bool changed = assignIfChanged(m_lastUsedSpeakerMode, value);
    write(key::lastUsedSpeakerMode, rawValue(value));
    if (changed) emit lastUsedSpeakerModeChanged();
}

void AppSettings::setAskOnMicActivity(bool value) {
    const bool changed = assignIfChanged(m_askOnMicActivity, value);
    write(key::askOnMicActivity, value);
    if (changed) emit askOnMicActivityChanged();
}

void AppSettings::setTranscriptFolderPath(const QString& value) {
    const bool changed = assignIfChanged(m_transcriptFolderPath, value);
    write(key::transcriptFolderPath, value.isNull() ? QStringLiteral("") : value);
    if (changed) emit transcriptFolderPathChanged();
}

void AppSettings::setSummaryEngine(SummaryEngineKind value) {
    const bool changed = assignIfChanged(m_summaryEngine, value);
    write(key::summaryEngine, rawValue(value));
    if (changed) emit summaryEngineChanged();
}

// Replaces the complete map. An engine missing from the new one loses its stored choice, and
// summaryModel() returns that engine's default again.
void AppSettings::setSummaryModels(const SummaryChoiceMap& value) {
    const bool changed = assignIfChanged(m_summaryModels, value);
    write(key::summaryModels, toVariantMap(value));
    if (changed) emit summaryModelsChanged();
}

void AppSettings::setSummaryEfforts(const SummaryChoiceMap& value) {
    const bool changed = assignIfChanged(m_summaryEfforts, value);
    write(key::summaryEfforts, toVariantMap(value));
    if (changed) emit summaryEffortsChanged();
}

void AppSettings::setTranslationHotKey(HotKeySpec value) {
    const bool changed = assignIfChanged(m_translationHotKey, value);
    // A signed 64-bit integer holds the full quint32 range and is one of the types readUInt32
    // accepts. The signal waits until both halves are written, since readHotKey needs the two
    // together.
    write(key::translationHotKeyCode, qlonglong(value.keyCode));
    write(key::translationHotKeyModifiers, qlonglong(value.carbonModifiers));
    if (changed) emit translationHotKeyChanged();
}

void AppSettings::setOverlayHotKey(HotKeySpec value) {
    const bool changed = assignIfChanged(m_overlayHotKey, value);
    write(key::overlayHotKeyCode, qlonglong(value.keyCode));
    write(key::overlayHotKeyModifiers, qlonglong(value.carbonModifiers));
    if (changed) emit overlayHotKeyChanged();
}

// Changes one engine's entry but writes the whole map, which is stored under a single key. There
// is no comparison with the old value, so choosing the same model again still writes and emits.
void AppSettings::setSummaryModel(const QString& model, SummaryEngineKind kind) {
    m_summaryModels.insert(rawValue(kind), model);
    write(key::summaryModels, toVariantMap(m_summaryModels));
    emit summaryModelsChanged();
}

void AppSettings::setSummaryEffort(const QString& effort, SummaryEngineKind kind) {
    m_summaryEfforts.insert(rawValue(kind), effort);
    write(key::summaryEfforts, toVariantMap(m_summaryEfforts));
    emit summaryEffortsChanged();
}

QString AppSettings::summaryModel(SummaryEngineKind kind) const {
    const auto it = m_summaryModels.constFind(rawValue(kind));
    // A stored entry wins even when its text is empty; the defaults below apply only to an engine
    // without an entry.
    if (it != m_summaryModels.constEnd()) return it.value();
    switch (kind) {
        // Follows the current MLX model, so changing that setting also changes the summary model
        // until one is chosen for this engine. No summaryModelsChanged signal is emitted in that
        // case.
        case SummaryEngineKind::mlx: return m_mlxModel;
        case SummaryEngineKind::openAIAPI: return QStringLiteral("gpt-5-mini");
        case SummaryEngineKind::anthropicAPI: return QStringLiteral("claude-sonnet-5-5");
        case SummaryEngineKind::claudeCode: return QStringLiteral("sonnet");
        // No default name is supplied for this engine, so callers must handle an empty text.
        case SummaryEngineKind::codex: return QString();
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new engine is not handled above.
    return QString();
}

QString AppSettings::summaryEffort(SummaryEngineKind kind) const {
    // An effort stored for mlx is ignored. For other engines a missing entry gives an empty text.
    if (kind == SummaryEngineKind::mlx) return QString();
    return m_summaryEfforts.value(rawValue(kind));
}

QString AppSettings::targetLocaleLanguage() const {
    if (m_targetLanguage != QLatin1String("auto")) return m_targetLanguage;
    // A default-constructed QLocale is the system's locale unless the application has set another
    // default.
    const QLocale locale;
    // These two values name no actual language, so there is nothing to translate into and English
    // is used.
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) return QStringLiteral("en");
    // Only the language part is returned: a Korean locale for South Korea gives "ko", without the
    // territory.
    const QString code = QLocale::languageToCode(locale.language());
    return code.isEmpty() ? QStringLiteral("en") : code;
}

}  // namespace velunt
