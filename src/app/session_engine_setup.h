#pragma once

// The engine set-up of a session: makes the recognition engine of a lane and the translation
// engines of a start from the settings and the engine factories, reads the online service's key,
// and says which language pairs the translation framework is asked about before a start.
//
// Holds no state of its own beyond the settings and services it reads and the key read for the
// current start. AppState calls it at every pipeline set-up and the lane capture (through
// AppState) for every further lane. Main thread.

#include "app/app_services.h"
#include "audio/meeting_audio_lane.h"
#include "core/errors.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <exception>
#include <memory>
#include <optional>

namespace velunt {

class AppSettings;

// No recognition engine could be made.
class TranslationPipelineSetupError : public Error {
public:
    enum class Kind { unavailableAppleSpeech, missingOpenAIKey };
    explicit TranslationPipelineSetupError(Kind kind);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

class SessionEngineSetup {
public:
    // `settings` and `services` outlive the set-up.
    SessionEngineSetup(AppSettings& settings, const AppServices& services);

    // The language identifiers a lane's recognizer is given.
    QStringList recognitionLanguages(MeetingAudioLane lane) const;
    // Whether the chosen engines need the online service's key.
    bool needsOpenAIKey() const;
    // The online service's key as read for the current start: its stored text, or the keyring's
    // failure. Read once per start, before the engines are made (the keyring may wait for its
    // password); engines made later in the session, a further lane's, use the same read.
    struct KeyRead {
        std::optional<QString> stored;
        std::exception_ptr error;
    };
    void setOpenAIKeyRead(KeyRead read) { m_openAIKeyRead = std::move(read); }
    // The key of the current start as a request header can carry it, or none; rethrows the
    // keyring's failure.
    std::optional<QString> openAIAPIKey() const;
    // A stored key as a request header can carry it: surrounding white space dropped; blank or
    // holding control characters, none.
    static std::optional<QString> headerKey(const std::optional<QString>& stored);
    // Why the on-device Apple Intelligence translation cannot be used, or none.
    std::optional<QString> foundationModelsUnavailableReason() const;
    // The languages (source first) whose pair with the target the translation framework is asked
    // about; languages of the target's base are left out.
    QStringList languagesToCheck(bool separatesSources) const;

    // The recognition engine of a lane; throws TranslationPipelineSetupError or the factory's error.
    std::shared_ptr<STTEngine> makeSTTEngine(MeetingAudioLane lane, const QUuid& sessionID) const;

    // The meeting language's translation engine; `fallback` is set when the local model stands in
    // for the translation framework. Throws with the text the failed status shows.
    struct TranslationEngines {
        std::shared_ptr<TranslationEngine> engine;
        std::shared_ptr<TranslationEngine> fallback;
    };
    TranslationEngines makeTranslationEngines(const QSet<QString>& fallbackLanguages) const;
    // A microphone language that is neither the source's nor the target's, if there is one.
    std::optional<QString> separateMicrophoneLanguage() const;
    // The engine that translates that microphone language: `schedulerEngine` runs its scheduler;
    // `ownEngine` is set when it is not the meeting language's engine. Throws as above.
    struct MicrophoneTranslation {
        std::shared_ptr<TranslationEngine> schedulerEngine;
        std::shared_ptr<TranslationEngine> ownEngine;
    };
    MicrophoneTranslation makeMicrophoneTranslation(const QString& language, const TranslationEngines& engines,
                                                    const QSet<QString>& fallbackLanguages) const;

private:
    std::shared_ptr<TranslationEngine> makeEngine(const TranslationEngineRequest& request) const;

    AppSettings& m_settings;
    const AppServices& m_services;
    KeyRead m_openAIKeyRead;
};

}  // namespace velunt
