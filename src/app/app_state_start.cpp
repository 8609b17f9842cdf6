// AppState, continued: starting a session (the start choice in the overlay and the hot key that
// opens it, the refusals, the language-pair check of the translation framework) and building one engine generation (engines and schedulers
// through the engine set-up and the router, the recorder before capture, the lane capture's new
// generation), with what the capture task reports back: capture running, or its failure.
// The rest of AppState is in app_state.cpp.

#include "app/app_state.h"

#include "core/http.h"
#include "core/language.h"
#include "overlay/overlay_transcription_controls.h"
#include "pipeline/subtitle_store.h"
#include "settings/keychain_store.h"
#include "translation/apple_translation_engine.h"

#include <QCoreApplication>

#include <algorithm>

namespace velunt {

// MARK: - Starting

void AppState::clearTranslationIssue() {
    setTranslationIssue(std::nullopt);
    m_lastLanguagePackAlertPair.reset();
}

void AppState::showRefusal(const QString& title, const QString& message) {
    clearTranslationIssue();
    m_subtitleStore->clear();
    m_subtitleStore->setPhase(PipelinePhase::blocked(title, message));
    showOverlay(true);
}

void AppState::showTranslationOptions() {
    using K = TranslationStatus::Kind;
    if (m_status.is(K::starting) || m_status.is(K::translating) || m_status.is(K::paused)) return;
    clearTranslationIssue();
    setActiveSessionMode(std::nullopt);
    setActiveSpeakerMode(std::nullopt);
    m_overlayControls->setSelectedSpeakerMode(m_settings.lastUsedSpeakerMode());
    m_overlayControls->setDetectedMicrophoneLanguage(std::nullopt);
    // A recordings folder that cannot take a file is said before a recording session is chosen.
    m_overlayControls->setAudioUnavailableReason(MeetingRecording::recordingsFolderProblem());
    m_subtitleStore->clear();
    m_subtitleStore->setPhase(PipelinePhase::choosingMode());
    showOverlay(true);
}

void AppState::dismissStartChoice() {
    m_subtitleStore->setPhase(PipelinePhase::idle());
    setActiveSessionMode(std::nullopt);
    setActiveSpeakerMode(std::nullopt);
    hideOverlay();
}

void AppState::showOverlay(bool interactive) {
    syncOverlayControls();
    auto& overlay = m_services.overlay;
    if (overlay) {
        if (!overlay->hasPanel()) {
            QPointer<AppState> self(this);
            SessionOverlayHost::Actions actions;
            actions.onStartCaptionsOnly = [self] {
                if (self)
                    self->startSession(TranslationSessionMode::captionsOnly,
                                       self->m_overlayControls->selectedSpeakerMode());
            };
            actions.onStartRecording = [self] {
                if (self)
                    self->startSession(TranslationSessionMode::recording, self->m_overlayControls->selectedSpeakerMode());
            };
            actions.onToggleRecording = [self] {
                if (self) self->toggleRecording();
            };
            actions.onSetMicrophoneLanguage = [self](const QString& value) {
                if (self) self->setMicrophoneLanguage(value);
            };
            actions.onRedetectMicrophoneLanguage = [self] {
                if (self) self->redetectMicrophoneLanguage();
            };
            actions.onStartTranscription = [self] {
                if (self) self->resumeFromOverlay();
            };
            actions.onPauseTranscription = [self] {
                if (self) self->pauseSession();
            };
            std::weak_ptr<SessionOverlayHost> host = overlay;
            actions.onSetCompact = [host](bool compact) {
                if (auto h = host.lock()) h->setCompact(compact);
            };
            actions.onClose = [self] {
                if (self) self->handleOverlayClose();
            };
            overlay->buildPanel(*m_subtitleStore, m_settings, *m_overlayControls, std::move(actions));
        }
        overlay->attach(m_settings, *m_overlayControls);
        if (interactive && overlay->isCompact()) overlay->setCompact(false);
        const bool ignoresMouse = m_settings.overlayClickThrough() && !interactive;
        overlay->orderFront(ignoresMouse);
        if (ignoresMouse && overlay->isVisible()) overlay->installHeaderMonitors();
        else overlay->removeHeaderMonitors();
    }
    setIsOverlayShown(true);
}

void AppState::startSession(TranslationSessionMode mode, SpeakerMode speakerMode) {
    using K = TranslationStatus::Kind;
    if (m_laneCapture->isDraining()) {
        deferCommand({SessionCommand::Kind::start, mode, speakerMode});
        return;
    }
    if (isStartingOrTranslating()) return;
    if (m_status.is(K::paused)) {
        if (m_activeSessionMode) startTranslation(true);
        else showTranslationOptions();
        return;
    }
    if (speakerMode == SpeakerMode::detailed) {
        setActiveSessionMode(std::nullopt);
        setActiveSpeakerMode(std::nullopt);
        showRefusal(tr("참석자별 분석은 준비 중입니다"), tr("현재는 ‘나와 상대방’ 화자 구분을 사용할 수 있습니다."));
        return;
    }
    if (mode == TranslationSessionMode::recording && !historyWriter()) {
        setActiveSessionMode(std::nullopt);
        setActiveSpeakerMode(std::nullopt);
        // What is wrong with the store, when it is known (a damaged file, and where).
        const std::optional<QString> reason = m_overlayControls->recordingUnavailableReason();
        showRefusal(tr("회의 기록을 사용할 수 없습니다"),
                    reason ? *reason : tr("기록 데이터베이스 초기화에 실패했습니다. 앱을 다시 시작해 보세요."));
        return;
    }
    setActiveSessionMode(mode);
    setActiveSpeakerMode(speakerMode);
    startTranslation(false);
}

void AppState::startTranslation(bool resume) {
    if (m_laneCapture->isDraining()) {
        deferCommand({SessionCommand::Kind::start, std::nullopt, std::nullopt});
        return;
    }
    if (isStartingOrTranslating()) return;
    if (m_settings.translationEngine() == TranslationEngineKind::foundationModels) {
        if (auto reason = foundationModelsUnavailableReason()) {
            // A refused resume must not leave the paused meeting open for the next session.
            m_recording->finishLeftover();
            setStatus(TranslationStatus::idle());
            setActiveSessionMode(std::nullopt);
            setActiveSpeakerMode(std::nullopt);
            showRefusal(tr("Apple Intelligence를 사용할 수 없습니다"),
                        *reason + u'\n' + tr("설정 → 번역에서 다른 번역 엔진을 선택할 수도 있습니다."));
            return;
        }
    }
    if (!resume) {
        // A fresh session starts from nothing, here and not when its set-up runs: the key read and
        // the language check may wait, and a pause or a rebuild meanwhile resumes this start, which
        // must not go on with the previous session's captions, timeline or meeting.
        m_recording->finishLeftover();
        m_subtitleStore->clear();
        m_router->resetTranscript();
        m_runEngines.reset();
        // An earlier session's end for lost sound is no longer news, and its lost microphone is
        // not waited for.
        m_soundLoss->sessionStarts();
        if (m_services.capture) m_services.capture->forgetLostMicrophone();
    }
    m_recording->startBegins();
    const int generation = ++m_translationStartGeneration;
    setStatus(TranslationStatus::starting());
    // The start choice gives way at once: the key read and the language check may wait, and its
    // buttons would start nothing meanwhile.
    m_subtitleStore->setPhase(PipelinePhase::preparing());
    clearTranslationIssue();
    readKeyThenSetUp(generation, resume);
}

QCoro::Task<> AppState::readKeyThenSetUp(int generation, bool resume) {
    QPointer<AppState> self(this);
    // The online service's key, once per start. The keyring may ask the desktop for its password
    // first: the overlay, the hot keys and a stop go on meanwhile, and a start that was stopped or
    // replaced in the meantime drops what was read.
    SessionEngineSetup::KeyRead read;
    if (m_engineSetup.needsOpenAIKey() && m_services.readKeychain) {
        try {
            QCoro::Task<std::optional<QString>> reading = m_services.readKeychain(KeychainStore::openAIAccount());
            read.stored = co_await std::move(reading);
        } catch (...) {
            read.error = std::current_exception();
        }
        if (!self || self->m_translationStartGeneration != generation || !self->m_status.is(TranslationStatus::Kind::starting))
            co_return;
    }
    self->m_engineSetup.setOpenAIKeyRead(std::move(read));

    if (self->m_settings.translationEngine() != TranslationEngineKind::appleTranslation) {
        self->setupTranslationPipeline(resume, {});
        co_return;
    }
    // Language-pair check of the translation framework.
    const QString target = self->m_settings.targetLocaleLanguage();
    const QStringList taken = self->m_engineSetup.languagesToCheck(self->separatesSources());
    if (taken.isEmpty()) {
        self->setupTranslationPipeline(resume, {});
        co_return;
    }
    self->checkAppleLanguagePairs(taken, target, generation, resume);
}

void AppState::handleHotKey(HotKeyAction action) {
    using K = TranslationStatus::Kind;
    if (action == HotKeyAction::toggleOverlay) {
        if (m_isOverlayShown) hideOverlay();
        else showOverlay(m_subtitleStore->phase().kind == PipelinePhase::Kind::choosingMode);
        return;
    }
    if (isStartingOrTranslating()) {
        stopSession();
    } else if (m_status.is(K::paused)) {
        if (m_activeSessionMode) startTranslation(true);
        else showTranslationOptions();
    } else if (m_subtitleStore->phase().kind == PipelinePhase::Kind::choosingMode) {
        dismissStartChoice();
    } else {
        showTranslationOptions();
    }
}

// MARK: - Pipeline set-up

QCoro::Task<> AppState::checkAppleLanguagePairs(QStringList languages, QString target, int generation, bool resume) {
    QPointer<AppState> self(this);
    QSet<QString> fallback;
    auto stillCurrent = [&] {
        return self && self->m_translationStartGeneration == generation &&
               self->m_status.is(TranslationStatus::Kind::starting);
    };
    for (const QString& language : languages) {
        std::exception_ptr failure;
        try {
            if (!self || !self->m_services.checkAppleLanguagePair) throw AppleTranslationEngine::EngineError::availabilityCheckFailed();
            auto check = self->m_services.checkAppleLanguagePair;
            co_await check(language, target);
        } catch (const AppleTranslationEngine::EngineError& e) {
            if (e.kind() == AppleTranslationEngine::EngineError::Kind::languagePairUnsupported) {
                fallback.insert(baseLanguageCode(minimalLanguageIdentifier(language)));
                continue;
            }
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (failure) {
            if (!stillCurrent()) co_return;
            self->m_recording->finishLeftover();
            self->setStatus(TranslationStatus::idle());
            self->m_subtitleStore->setPhase(PipelinePhase::idle());
            self->setActiveSessionMode(std::nullopt);
            self->setActiveSpeakerMode(std::nullopt);
            self->setTranslationIssue(describeException(failure));
            bool packMissing = false;
            try {
                std::rethrow_exception(failure);
            } catch (const AppleTranslationEngine::EngineError& e) {
                packMissing = e.kind() == AppleTranslationEngine::EngineError::Kind::languagePackNotReady;
            } catch (...) {
            }
            if (packMissing) self->presentLanguagePackAlert();
            co_return;
        }
    }
    if (!stillCurrent()) co_return;
    if (!fallback.isEmpty()) {
        QStringList codes(fallback.begin(), fallback.end());
        codes.sort();
        if (self->m_services.notifications) self->m_services.notifications->postTranslationFallback(codes.join(u", "));
    }
    self->setupTranslationPipeline(resume, fallback);
}

void AppState::setupTranslationPipeline(bool resume, const QSet<QString>& fallbackLanguages) {
    if (m_settings.microphoneLanguage() == QLatin1String("auto"))
        m_overlayControls->setDetectedMicrophoneLanguage(std::nullopt);
    m_subtitleStore->setPhase(PipelinePhase::preparing());
    const QUuid sessionID = QUuid::createUuid();
    const MeetingAudioLane primaryLane = separatesSources() ? MeetingAudioLane::system : MeetingAudioLane::mixed;

    auto fail = [this](const QString& text) {
        m_recording->discardFailedStart();
        m_recording->finishLeftover();
        setStatus(TranslationStatus::failed(text));
    };

    std::shared_ptr<STTEngine> primary;
    try {
        primary = m_engineSetup.makeSTTEngine(primaryLane, sessionID);
    } catch (const std::exception& e) {
        fail(describeException(e));
        return;
    }

    SessionEngineSetup::TranslationEngines engines;
    try {
        engines = m_engineSetup.makeTranslationEngines(fallbackLanguages);
    } catch (const std::exception& e) {
        fail(describeException(e));
        return;
    }
    m_router->setTranslationEngine(engines.engine);

    const QString targetBase = baseLanguageCode(m_settings.targetLocaleLanguage());
    const bool sourceNeedsNoTranslation = baseLanguageCode(m_settings.sourceLanguage()) == targetBase;
    const std::optional<QString> microphoneLanguage = m_engineSetup.separateMicrophoneLanguage();
    m_router->setTranslationScheduler(sourceNeedsNoTranslation || !engines.engine
                                          ? nullptr
                                          : m_router->makeScheduler(engines.engine));
    m_router->setMicrophoneTranslationEngine(nullptr);
    m_router->setMicrophoneTranslationScheduler(nullptr);
    if (microphoneLanguage) {
        try {
            const auto microphone =
                m_engineSetup.makeMicrophoneTranslation(*microphoneLanguage, engines, fallbackLanguages);
            if (microphone.ownEngine) m_router->setMicrophoneTranslationEngine(microphone.ownEngine);
            if (microphone.schedulerEngine)
                m_router->setMicrophoneTranslationScheduler(m_router->makeScheduler(microphone.schedulerEngine));
        } catch (const std::exception& e) {
            fail(describeException(e));
            return;
        }
    }

    // A resumed session goes on where the meeting's timeline stands: behind its last words, and
    // behind the audio recorded so far, so that segment times stay times in the recording.
    double timelineOffset = 0;
    if (resume) {
        timelineOffset = m_router->latestTranscriptTime();
        if (const auto recorded = m_recording->recordedUntil()) timelineOffset = std::max(timelineOffset, *recorded);
    }
    stopAudioHealthMonitor();

    LaneCapture::Generation generation;
    generation.sessionID = sessionID;
    generation.preparedEngine = primary;
    generation.preparedLane = primaryLane;
    generation.timelineOffset = timelineOffset;
    // The speaker mode is remembered as it was when capture began.
    const std::optional<SpeakerMode> speakerMode = m_activeSpeakerMode;
    generation.onRunning = [this, speakerMode, timelineOffset] { captureRunning(speakerMode, timelineOffset); };
    if (m_services.capture) {
        // The recorder takes the capture's very first block, the one the engines begin with, so
        // that times on the engines' clock are times in the recording (plus what it held before a
        // pause). Attached once capture runs, it would miss the blocks mixed in the meantime.
        const bool opensMeeting =
            m_activeSessionMode == TranslationSessionMode::recording && !m_recording->isMeetingOpen();
        if (opensMeeting) m_recording->prepareRecorder();
        if (m_recording->recorder()) m_services.capture->setRecordingSink(m_recording->recorder());
    }
    generation.includeMicrophone = m_settings.captureMicrophoneAudio();
    generation.separateSources = separatesSources();
    m_laneCapture->start(std::move(generation));
}

void AppState::captureRunning(std::optional<SpeakerMode> speakerMode, double timelineOffset) {
    const SpeakerMode remembered =
        speakerMode == SpeakerMode::sourceSeparated ? SpeakerMode::sourceSeparated : SpeakerMode::off;
    m_settings.setLastUsedSpeakerMode(remembered);
    // The engines of this run follow the settings read by its set-up: a change since then would
    // have restarted the session.
    {
        // The online engines send to the service below OPENAI_BASE_URL, which may be another host.
        const auto host = [](bool online) { return online ? http::openAIBaseUrl().host() : QString(); };
        const STTEngineKind speech = m_settings.sttEngine();
        RunEngines engines{{rawValue(speech), host(speech == STTEngineKind::openAI)}, std::nullopt};
        // Texts go to the translation engine only through a scheduler (none when the meeting's
        // language is the target and the microphone speaks no other).
        if (m_router->translationScheduler() || m_router->microphoneTranslationScheduler()) {
            const TranslationEngineKind kind = m_settings.translationEngine();
            engines.translation = SessionMeetingWriter::EngineUse{rawValue(kind), host(kind == TranslationEngineKind::openAI)};
        }
        m_runEngines = std::move(engines);
    }
    setStatus(TranslationStatus::translating());
    startAudioHealthMonitor();
    // The engines have not shown yet that they run: a start they fail says only that.
    if (m_activeSessionMode == TranslationSessionMode::recording && !m_recording->isMeetingOpen())
        m_recording->start(false, m_activeSpeakerMode.value_or(SpeakerMode::off), !m_laneCapture->heardAnything());
    else m_recording->captureResumed(timelineOffset);
    noteMeetingEngines();
    if (m_services.capture) m_services.capture->setRecordingSink(m_recording->recorder());
    showOverlay(false);
}

void AppState::noteMeetingEngines() {
    SessionMeetingWriter* writer = m_recording->historyWriter();
    if (!writer || !m_runEngines || !m_recording->isMeetingOpen()) return;
    writer->noteEngines(m_runEngines->speech, m_runEngines->translation);
}

void AppState::handleCaptureFailure(std::exception_ptr error) {
    if (m_status.is(TranslationStatus::Kind::starting) || !m_laneCapture->heardAnything())
        m_recording->discardFailedStart();
    stopSession();
    setStatus(TranslationStatus::failed(describeException(error)));
}

}  // namespace velunt
