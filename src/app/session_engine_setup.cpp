/*
 * Turns the current settings into recognition and translation engines by filling requests for the
 * factories in the services record. The key read for the start has to be handed over first,
 * because both kinds of engine take the OpenAI key from it. Before a start, the language queries
 * tell which languages need checking; the resulting set of fallback languages then decides where
 * the local model replaces the translation framework. The microphone's translation is made last,
 * since it may share the meeting's engine.
 */
#include "app/session_engine_setup.h"

#include "app/session_languages.h"
#include "core/language.h"
#include "settings/app_settings.h"
#include "settings/keychain_store.h"

#include <QCoreApplication>

#include <algorithm>

namespace velunt {

// The texts here are the session controller's own and keep its translation context.

namespace {

QString tr(const char* text) { return QCoreApplication::translate("AppState", text); }

QString laneLabel(MeetingAudioLane lane) {
    switch (lane) {
        case MeetingAudioLane::mixed:
            return QStringLiteral("mixed");
        case MeetingAudioLane::system:
            return QStringLiteral("system");
        case MeetingAudioLane::microphone:
            return QStringLiteral("microphone");
    }
    // Reached only by a value outside the enumerators; the label is then empty.
    return {};
}

// A control character in a key would end up in a request header.
bool hasControlCharacters(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

}  // namespace

TranslationPipelineSetupError::TranslationPipelineSetupError(Kind kind)
    : Error(kind == Kind::unavailableAppleSpeech
                ? tr("Apple 음성 인식은 macOS 26 이상이 필요합니다.")
                : tr("OpenAI API 키가 없습니다. 설정 → API 키에서 OpenAI 키를 입력하세요.")),
      m_kind(kind) {}

SessionEngineSetup::SessionEngineSetup(AppSettings& settings, const AppServices& services)
    : m_settings(settings), m_services(services) {}

QStringList SessionEngineSetup::recognitionLanguages(MeetingAudioLane lane) const {
    return recognitionLanguageCandidates(lane, m_settings.sourceLanguage(), m_settings.microphoneLanguage(),
                                         m_settings.targetLocaleLanguage());
}

// One of the two engines being OpenAI is enough, so a local recognizer with OpenAI translation
// still needs the key.
bool SessionEngineSetup::needsOpenAIKey() const {
    return m_settings.sttEngine() == STTEngineKind::openAI || m_settings.translationEngine() == TranslationEngineKind::openAI;
}

std::optional<QString> SessionEngineSetup::openAIAPIKey() const {
    // A failed read is thrown again at each call, so it is not mistaken for a missing key. Before
    // any read is set there is neither error nor text, and the result is none.
    if (m_openAIKeyRead.error) std::rethrow_exception(m_openAIKeyRead.error);
    return headerKey(m_openAIKeyRead.stored);
}

std::optional<QString> SessionEngineSetup::headerKey(const std::optional<QString>& stored) {
    if (!stored) return std::nullopt;
    // Trimming comes before the control character test, so a trailing line break is harmless:
    // "abc\n" gives "abc", while "a\nb" gives none.
    const QString key = stored->trimmed();
    // The key goes into a request header: surrounding white space is dropped and a key holding
    // control characters counts as no key.
    if (key.isEmpty() || hasControlCharacters(key)) return std::nullopt;
    return key;
}

std::optional<QString> SessionEngineSetup::foundationModelsUnavailableReason() const {
    // A service that is not set counts as unsupported.
    if (!m_services.foundationModelsSupported || !m_services.foundationModelsSupported())
        return QCoreApplication::translate("velunt::AppState", "Apple Intelligence 번역은 macOS 26 이상이 필요합니다.");
    // Without an availability check there is no reason to report, so the translation counts as
    // usable.
    return m_services.foundationModelsAvailabilityError ? m_services.foundationModelsAvailabilityError() : std::nullopt;
}

// Compares languages by base code and keeps the first spelling of each. With source en, target ko
// and microphone ja, separate sources give en and ja; a microphone set to ko adds nothing, because
// it matches the target.
QStringList SessionEngineSetup::languagesToCheck(bool separatesSources) const {
    const QString targetBase = baseLanguageCode(m_settings.targetLocaleLanguage());
    QStringList candidates{m_settings.sourceLanguage()};
    if (separatesSources) candidates << recognitionLanguages(MeetingAudioLane::microphone);
    QStringList taken;
    QSet<QString> takenBases;
    for (const QString& candidate : candidates) {
        const QString base = baseLanguageCode(candidate);
        if (base == targetBase || takenBases.contains(base)) continue;
        takenBases.insert(base);
        taken << candidate;
    }
    return taken;
}

// Fills the request first, then checks what the chosen engine needs, so an unavailable recognizer
// or a missing key is reported before a missing factory.
std::shared_ptr<STTEngine> SessionEngineSetup::makeSTTEngine(MeetingAudioLane lane, const QUuid& sessionID) const {
    STTEngineRequest request;
    request.kind = m_settings.sttEngine();
    request.lane = lane;
    request.label = laneLabel(lane);
    request.languages = recognitionLanguages(lane);
    request.whisperModel = m_settings.whisperModel();
    request.sessionID = sessionID;
    switch (request.kind) {
        case STTEngineKind::appleSpeech:
            if (!m_services.appleSpeechAvailable || !m_services.appleSpeechAvailable())
                throw TranslationPipelineSetupError(TranslationPipelineSetupError::Kind::unavailableAppleSpeech);
            break;
        case STTEngineKind::openAI: {
            // The key is looked up only for this engine; a keyring failure does not stop the other
            // recognizers.
            const auto key = openAIAPIKey();
            if (!key) throw TranslationPipelineSetupError(TranslationPipelineSetupError::Kind::missingOpenAIKey);
            request.apiKey = *key;
            break;
        }
        case STTEngineKind::whisper:
            break;
    }
    if (!m_services.makeSTTEngine)
        throw Error(QCoreApplication::translate("velunt::AppState", "음성 인식 엔진을 만들 수 없습니다."));
    return m_services.makeSTTEngine(request);
}

// Gives null when no factory is set, so callers can receive an empty engine without an exception.
std::shared_ptr<TranslationEngine> SessionEngineSetup::makeEngine(const TranslationEngineRequest& request) const {
    return m_services.makeTranslationEngine ? m_services.makeTranslationEngine(request) : nullptr;
}

SessionEngineSetup::TranslationEngines SessionEngineSetup::makeTranslationEngines(
    const QSet<QString>& fallbackLanguages) const {
    using R = TranslationEngineRequest;
    TranslationEngines made;
    switch (m_settings.translationEngine()) {
        case TranslationEngineKind::appleTranslation:
            // The set holds base codes, so the source language is reduced to its base before the
            // lookup.
            if (fallbackLanguages.contains(baseLanguageCode(m_settings.sourceLanguage()))) {
                made.fallback = makeEngine({R::Kind::mlx, std::nullopt, m_settings.mlxModel(), {}});
                // Both fields share one engine, which lets the microphone side reuse the local
                // model.
                made.engine = made.fallback;
            } else {
                made.engine = makeEngine({R::Kind::apple, m_settings.sourceLanguage(), {}, {}});
            }
            break;
        case TranslationEngineKind::mlx:
            made.engine = makeEngine({R::Kind::mlx, std::nullopt, m_settings.mlxModel(), {}});
            break;
        case TranslationEngineKind::openAI: {
            const auto key = openAIAPIKey();
            if (!key) throw TranslationPipelineSetupError(TranslationPipelineSetupError::Kind::missingOpenAIKey);
            made.engine = makeEngine({R::Kind::openAI, std::nullopt, QStringLiteral("gpt-4o-mini"), *key});
            break;
        }
        case TranslationEngineKind::foundationModels:
            if (!m_services.foundationModelsSupported || !m_services.foundationModelsSupported())
                throw Error(QCoreApplication::translate("velunt::AppState",
                                                        "Apple Intelligence 번역은 macOS 26 이상이 필요합니다."));
            made.engine = makeEngine({R::Kind::foundationModels, std::nullopt, {}, {}});
            break;
    }
    return made;
}

// Takes the first candidate that differs from both bases. Source en, target ko and microphone ja
// give ja; a microphone set to "source" gives none.
std::optional<QString> SessionEngineSetup::separateMicrophoneLanguage() const {
    const QString sourceBase = baseLanguageCode(m_settings.sourceLanguage());
    const QString targetBase = baseLanguageCode(m_settings.targetLocaleLanguage());
    for (const QString& language : recognitionLanguages(MeetingAudioLane::microphone)) {
        const QString base = baseLanguageCode(language);
        if (base != targetBase && base != sourceBase) return language;
    }
    return std::nullopt;
}

SessionEngineSetup::MicrophoneTranslation SessionEngineSetup::makeMicrophoneTranslation(
    const QString& language, const TranslationEngines& engines, const QSet<QString>& fallbackLanguages) const {
    using R = TranslationEngineRequest;
    MicrophoneTranslation made;
    if (m_settings.translationEngine() != TranslationEngineKind::appleTranslation) {
        // These engines are not made for one source language, so the microphone shares the
        // meeting's engine and `ownEngine` stays empty.
        made.schedulerEngine = engines.engine;
    } else if (fallbackLanguages.contains(baseLanguageCode(language))) {
        // Reuses the meeting's local model if there is one; otherwise the meeting runs on the
        // framework and the microphone gets a local model of its own.
        auto engine =
            engines.fallback ? engines.fallback : makeEngine({R::Kind::mlx, std::nullopt, m_settings.mlxModel(), {}});
        // Set only for a different engine, so a shared one is not reported as the microphone's
        // own.
        if (engine != engines.engine) made.ownEngine = engine;
        made.schedulerEngine = engine;
    } else {
        // A framework engine is requested for one source language, so the meeting's engine cannot
        // serve this one.
        made.ownEngine = makeEngine({R::Kind::apple, language, {}, {}});
        made.schedulerEngine = made.ownEngine;
    }
    return made;
}

}  // namespace velunt
