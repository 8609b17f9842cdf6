// AppState: its observable state, the overlay, pause, stop and teardown, the recording toggle, the
// translation results and language packs, the runtime setting changes and the start-up wiring.
// Starting a session and building its engine generation are in app_state_start.cpp.

#include "app/app_state.h"

#include "core/language.h"
#include "history/meeting.h"
#include "overlay/overlay_transcription_controls.h"
#include "overlay/overlay_view_logic.h"
#include "pipeline/subtitle_store.h"
#include "translation/apple_translation_engine.h"

#include <QCoreApplication>

#include <algorithm>

namespace velunt {

// MARK: - Construction

AppState::AppState(AppSettings& settings, AppServices services, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_services(std::move(services)),
      m_clock(m_services.clock ? m_services.clock : Clock::system()),
      m_overlayControls(new OverlayTranscriptionControls(this)),
      m_subtitleStore(new SubtitleStore(this)),
      m_engineSetup(m_settings, m_services) {
    // The monitor's two signals are connected straight to signals of this object, so observers of
    // the session need to know only AppState. Levels reach the monitor through handleAudioLevel,
    // and teardownPipeline stops it.
    m_audioHealth = std::make_unique<AudioHealthMonitor>(m_clock);
    connect(m_audioHealth.get(), &AudioHealthMonitor::hasRecentSystemAudioChanged, this,
            &AppState::hasRecentSystemAudioChanged);
    connect(m_audioHealth.get(), &AudioHealthMonitor::hasRecentMicrophoneAudioChanged, this,
            &AppState::hasRecentMicrophoneAudioChanged);

    // The pieces built from here on don't know AppState: each gets a set of hooks instead. These
    // hooks capture a plain `this` because the pieces are owned by this object, unlike the
    // callbacks given to the capture service and the settings further down.
    MeetingRecording::Hooks recordingHooks;
    recordingHooks.showMessage = [this](const QString& text) { showTransientMessage(text); };
    recordingHooks.changed = [this] { syncOverlayControls(); };
    m_recording = std::make_unique<MeetingRecording>(m_settings, m_services, *m_subtitleStore, std::move(recordingHooks));

    SoundLossTracker::Hooks soundHooks;
    soundHooks.note = [this](MeetingAudioSource source, const QDateTime& since, const std::optional<QDateTime>& until,
                             const QString& reason, bool gaveUp) {
        m_recording->noteSoundInterruption(source, since, until, reason, gaveUp);
    };
    soundHooks.cameBack = [this](MeetingAudioSource source) {
        showTransientMessage(source == MeetingAudioSource::microphone ? tr("마이크가 다시 연결되었습니다")
                                                                      : tr("소리가 다시 연결되었습니다"));
    };
    soundHooks.gaveUp = [this](const QString& reason) { endForLostSound(reason); };
    m_soundLoss = std::make_unique<SoundLossTracker>(m_clock, m_services.notifications, std::move(soundHooks));
    connect(m_soundLoss.get(), &SoundLossTracker::changed, this, &AppState::soundIssueUpdated);

    TranscriptRouter::Hooks routerHooks;
    routerHooks.speakerMode = [this] { return m_activeSpeakerMode; };
    routerHooks.recordingTimelineOffset = [this] { return m_recording->timelineOffset(); };
    routerHooks.showMessage = [this](const QString& text) { showTransientMessage(text); };
    routerHooks.translationArrived = [this] { clearTranslationIssue(); };
    routerHooks.translationFailed = [this](const QUuid& id, std::exception_ptr error) {
        handleTranslationError(id, error);
    };
    m_router = std::make_unique<TranscriptRouter>(m_settings, *m_subtitleStore, *m_overlayControls, m_clock,
                                                  std::move(routerHooks));

    LaneCapture::Hooks captureHooks;
    captureHooks.makeEngine = [this](MeetingAudioLane lane, const QUuid& sessionID) {
        return m_engineSetup.makeSTTEngine(lane, sessionID);
    };
    captureHooks.deliver = [this](const STTEvent& event, MeetingAudioLane lane, const QUuid& sessionID,
                                  double timelineOffset) { handleSTTEvent(event, lane, sessionID, timelineOffset); };
    captureHooks.failed = [this](std::exception_ptr error) { handleCaptureFailure(error); };
    // A stop asked for while a drain runs has to wait, but the user should see it at once, so the
    // overlay goes away now. isStopping() turns true through hasDeferredStop() without the
    // draining state changing, which is why its signal is emitted by hand.
    captureHooks.stopDeferred = [this] {
        hideOverlay();
        m_subtitleStore->setPhase(PipelinePhase::idle());
        emit isStoppingChanged();
    };
    captureHooks.runCommand = [this](const SessionCommand& command) { runDeferredCommand(command); };
    captureHooks.applySettingChange = [this](RuntimeSettingChange change) { applyRuntimeSettingChange(change); };
    m_laneCapture = std::make_unique<LaneCapture>(m_services.capture, m_clock, std::move(captureHooks));
    connect(m_laneCapture.get(), &LaneCapture::drainingChanged, this, &AppState::isTearingDownChanged);
    connect(m_laneCapture.get(), &LaneCapture::drainingChanged, this, &AppState::isStoppingChanged);
    // Whatever the drain is for (a stop, a pause, a rebuild, a failure), it stops capture: lost
    // sound is no longer waited for. A pause or a rebuild goes on with the same session, whose
    // capture still waits for a lost microphone: that loss goes on when capture runs again.
    connect(m_laneCapture.get(), &LaneCapture::drainingChanged, this, [this] {
        // The signal fires at both ends of a drain, and only the beginning matters here. The check
        // below works because stopSessionThen sets m_isDrainingForStop before it asks for the
        // drain; set later, a stop would be taken for a pause and a lost microphone would still be
        // waited for.
        if (!m_laneCapture->isDraining()) return;
        if (isStopping()) m_soundLoss->endAll();
        else m_soundLoss->captureStopsForAWhile();
    });

    // The capture service is held by shared pointer and the settings by reference, so both may
    // outlive this object. Their callbacks therefore test a QPointer, and the destructor takes
    // them out again.
    QPointer<AppState> self(this);
    if (m_services.capture) {
        m_services.capture->onLevel = [self](MeetingAudioSource source, float level) {
            if (self) self->handleAudioLevel(source, level);
        };
        m_services.capture->onMicrophoneFailure = [self](const QString& message) {
            if (self) self->setAudioInputIssue(message);
        };
        m_services.capture->onSoundInterrupted = [self](MeetingAudioSource source, const QString& reason,
                                                        const QDateTime& since) {
            if (self) self->handleSoundInterrupted(source, reason, since);
        };
        m_services.capture->onSoundRestored = [self](MeetingAudioSource source, const QDateTime& at) {
            if (self) self->handleSoundRestored(source, at);
        };
    }
    m_settings.onRuntimeSettingChange = [self](RuntimeSettingChange change) {
        if (self) self->applyRuntimeSettingChange(change);
    };
    // Settings that could not be read or written: told once, after start-up settled.
    if (const auto copy = m_settings.damagedSettingsCopy()) {
        // The path is copied into the callback, and the alert hook is looked up when the callback
        // runs, not now. The zero delay keeps the alert out of the constructor, where the rest of
        // the application is not wired yet.
        m_clock->schedule(Clock::Duration::zero(), [self, copy = *copy] {
            if (!self || !self->m_services.presentAlert) return;
            presentDetachedAlert(self->m_services.presentAlert,
                                 AlertRequest{tr("설정 파일을 읽을 수 없어 기본 설정으로 시작합니다"),
                                              tr("손상된 파일은 %1에 보관했습니다.").arg(copy), {tr("확인")}});
        });
    }
    connect(&m_settings, &AppSettings::writeFailed, this, [self](const QString& file) {
        if (!self || !self->m_services.presentAlert) return;
        presentDetachedAlert(self->m_services.presentAlert,
                             AlertRequest{tr("설정을 저장하지 못했습니다"),
                                          tr("%1 파일에 쓸 수 없습니다. 바꾼 설정은 앱을 닫으면 사라집니다.").arg(file),
                                          {tr("확인")}});
    });
}


AppState::~AppState() {
    // The pieces' hooks lead back here: they go first, the capture task before anything else.
    m_laneCapture.reset();
    m_soundLoss.reset();
    m_router.reset();
    m_audioHealth.reset();
    // The pending timer would only clear the overlay's message, so it can be dropped with no
    // effect left undone.
    if (m_transientMessageTask) m_transientMessageTask->cancel();
    if (m_services.capture) {
        m_services.capture->onLevel = {};
        m_services.capture->onMicrophoneFailure = {};
        m_services.capture->onSoundInterrupted = {};
        m_services.capture->onSoundRestored = {};
    }
    m_settings.onRuntimeSettingChange = {};
}

// MARK: - Observable state

void AppState::setStatus(const TranslationStatus& status, std::optional<bool> failedBeforeFirstWords) {
    // An unchanged status emits nothing, yet the controls are still synchronised at the end,
    // because they depend on more than the status. Whether the failure came before the first words
    // is worked out before m_status is overwritten, since it looks at the old status.
    if (!(m_status == status)) {
        // Before the engines delivered anything the session never really started.
        const bool beforeFirstWords = failedBeforeFirstWords.value_or(
            m_status.is(TranslationStatus::Kind::starting) || !m_laneCapture->heardAnything());
        // A translation problem belongs to its session: once the session has ended it is no
        // longer going on.
        using K = TranslationStatus::Kind;
        // Only leaving a running or paused session for idle or failed counts as its end.
        // Translating to failed clears the translation issue; translating to paused keeps it,
        // because the same session goes on after the pause.
        const bool sessionEnds = (m_status.is(K::starting) || m_status.is(K::translating) || m_status.is(K::paused)) &&
                                 (status.is(K::idle) || status.is(K::failed));
        // The new status is stored before any signal goes out, so a listener that asks for it gets
        // the new value. The failure is presented last, after the listeners have heard of the
        // change.
        m_status = status;
        if (sessionEnds) setTranslationIssue(std::nullopt);
        emit statusChanged();
        if (status.is(TranslationStatus::Kind::failed)) presentSessionFailure(status.failureText(), beforeFirstWords);
    }
    syncOverlayControls();
}

void AppState::presentSessionFailure(const QString& text, bool whileStarting) {
    // The failure is shown where the session was started, in the overlay's card, until the user
    // closes it; with captions on screen they stay and the failure runs as a message over them.
    const QString title = whileStarting ? tr("세션을 시작할 수 없습니다") : tr("세션이 중단되었습니다");
    // The blocked phase carries the title and the text for the card. The store may still hold
    // captions from the session, and then the same two strings are joined into one passing message
    // as well.
    m_subtitleStore->setPhase(PipelinePhase::blocked(title, text));
    if (!m_subtitleStore->recent().isEmpty()) showTransientMessage(title + QStringLiteral(": ") + text);
    showOverlay(true);
}

void AppState::setActiveSessionMode(std::optional<TranslationSessionMode> mode) {
    // The signal is limited to real changes, but the controls are synchronised either way.
    // stopSessionThen and handleOverlayClose rely on passing nullopt here to forget the session's
    // mode.
    if (m_activeSessionMode != mode) {
        m_activeSessionMode = mode;
        emit activeSessionModeChanged();
    }
    syncOverlayControls();
}

void AppState::setActiveSpeakerMode(std::optional<SpeakerMode> mode) {
    if (m_activeSpeakerMode != mode) {
        m_activeSpeakerMode = mode;
        emit activeSpeakerModeChanged();
    }
    syncOverlayControls();
}

void AppState::setTranslationIssue(std::optional<QString> issue) {
    // This comparison keeps one problem from being announced again for each caption. If ten
    // translations fail with the same text, the first shows a message and the other nine return
    // here. A translation that arrives clears the issue through the router's hook, so the next
    // failure is announced anew.
    if (m_translationIssue == issue) return;
    m_translationIssue = std::move(issue);
    emit translationIssueChanged();
    // Said where the captions are too, not only in the tray menu.
    if (m_translationIssue && (isStartingOrTranslating() || m_status.is(TranslationStatus::Kind::paused)))
        showTransientMessage(tr("번역 안 됨: %1").arg(*m_translationIssue));
}

void AppState::setAudioInputIssue(std::optional<QString> issue) {
    if (m_audioInputIssue == issue) return;
    m_audioInputIssue = std::move(issue);
    emit audioInputIssueChanged();
}

void AppState::setIsOverlayShown(bool value) {
    if (m_isOverlayShown == value) return;
    m_isOverlayShown = value;
    emit isOverlayShownChanged();
}

void AppState::setIsDownloadingLanguagePack(bool value) {
    if (m_isDownloadingLanguagePack == value) return;
    m_isDownloadingLanguagePack = value;
    emit isDownloadingLanguagePackChanged();
}

void AppState::setRequestedHistoryWindowMode(std::optional<HistoryWindowMode> mode) {
    if (m_requestedHistoryWindowMode == mode) return;
    m_requestedHistoryWindowMode = mode;
    emit requestedHistoryWindowModeChanged();
}

void AppState::setRequestedHistoryMeetingID(const QVariant& id) {
    if (m_requestedHistoryMeetingID == id) return;
    m_requestedHistoryMeetingID = id;
    emit requestedHistoryMeetingIDChanged();
}

void AppState::setHistoryWriter(SessionMeetingWriter* writer) {
    // The recording opens and finishes meetings through the writer and the router gets the same
    // one, so both must be switched together. Null is allowed and means that no history is
    // available: the controls then show recording as unavailable and toggleRecording refuses.
    m_recording->setHistoryWriter(writer);
    m_router->setHistoryWriter(writer);
    syncOverlayControls();
}

bool AppState::isStopping() const {
    // Pauses and rebuilds drain too, so draining alone does not mean stopping. It counts as a stop
    // when the drain was begun for one, or when a stop was asked for during another drain and is
    // waiting for its end.
    return m_laneCapture->isDraining() && (m_isDrainingForStop || m_laneCapture->hasDeferredStop());
}

bool AppState::isStartingOrTranslating() const {
    return m_status.is(TranslationStatus::Kind::starting) || m_status.is(TranslationStatus::Kind::translating);
}

void AppState::syncOverlayControls() {
    using K = TranslationStatus::Kind;
    // All the controls are recomputed from their sources on each call instead of being changed one
    // by one, so callers need not know which of them their change affects. The meeting is asked
    // for once, so that the values below describe the same moment.
    SessionMeetingWriter* writer = historyWriter();
    const auto meeting = writer ? writer->currentMeeting() : std::nullopt;
    auto& c = *m_overlayControls;
    c.setCanPauseTranscription(isStartingOrTranslating());
    c.setRecordingAvailable(writer != nullptr);
    // Narrower than pausing, which is already possible while the session starts: recording can be
    // switched only once it is translating or paused. toggleRecording checks the same two states
    // itself.
    c.setCanToggleRecording(m_status.is(K::translating) || m_status.is(K::paused));
    c.setIsRecording(meeting.has_value());
    c.setSessionRecords(m_activeSessionMode == TranslationSessionMode::recording);
    // The meeting's recording error may only note lost sound (silence in the recording): whether
    // audio is saved is the recorder's own state.
    c.setSavesAudio(m_recording->recorder() && !m_recording->recorderIssue());
    // Both a recorder and an open meeting are required, so a problem left over from a recorder is
    // not shown when no meeting is being written.
    c.setRecordingIssue(m_recording->recorder() && meeting ? m_recording->recorderIssue() : std::nullopt);
    c.setRecordingStartedAt(meeting ? std::optional<QDateTime>(meeting->startedAt) : std::nullopt);
    c.setActiveSpeakerMode(m_activeSpeakerMode);
    c.setCanManageMicrophoneLanguage(m_settings.captureMicrophoneAudio() &&
                                     m_settings.sttEngine() != STTEngineKind::openAI);
}

// MARK: - Small helpers

bool AppState::separatesSources() const {
    // A speaker mode other than off needs the sources apart, whatever the engine. With the mode
    // off or unset the engine decides: the online OpenAI engine gets one mixed stream, the others
    // get separate system and microphone streams.
    if (m_activeSpeakerMode && *m_activeSpeakerMode != SpeakerMode::off) return true;
    return m_settings.sttEngine() != STTEngineKind::openAI;
}

// MARK: - Event routing

void AppState::handleSTTEvent(const STTEvent& event, MeetingAudioLane lane, const QUuid& sessionID,
                              double timelineOffset) {
    // Events of a session that is no longer current end here, before they can touch the recording
    // or the captions. That is what makes endGeneration() in teardownPipeline effective against
    // engines that still deliver after the teardown.
    if (!m_laneCapture->admit(sessionID)) return;
    m_recording->enginesRunning();
    m_router->route(event, lane, timelineOffset);
}

void AppState::flushTranscriptBoundaries(bool forTeardown) { m_router->flushBoundaries(forTeardown); }

// MARK: - Translation results and language packs

void AppState::applyTranslation(const QUuid& id, const QString& text) { m_router->applyTranslation(id, text); }

void AppState::handleTranslationError(const QUuid&, std::exception_ptr error) {
    // The problem is kept for the session as a whole, so the caption's id is not used. The
    // exception is rethrown below only to recover its type: a missing language pack also offers a
    // download, while other errors leave it at the message.
    setTranslationIssue(describeException(error));
    try {
        std::rethrow_exception(error);
    } catch (const AppleTranslationEngine::EngineError& e) {
        if (e.kind() == AppleTranslationEngine::EngineError::Kind::languagePackNotReady) presentLanguagePackAlert();
    } catch (...) {
    }
}

QString AppState::languagePairText() const {
    // Besides being shown to the user, this text is the key by which presentLanguagePackAlert
    // remembers which pair it has asked about. A change of its format changes that comparison too.
    return minimalLanguageIdentifier(m_settings.sourceLanguage()) + QStringLiteral(" → ") +
           minimalLanguageIdentifier(m_settings.targetLocaleLanguage());
}

void AppState::presentLanguagePackAlert() {
    // Each failing caption can lead here, so the alert has to hold itself back: not for another
    // engine, not during a download, not while it is already open, and not twice in a row for one
    // pair. Only the last pair is remembered, so failures for A, then B, then A ask three times.
    if (m_settings.translationEngine() != TranslationEngineKind::appleTranslation) return;
    if (m_isDownloadingLanguagePack || m_isLanguagePackAlertPresented) return;
    const QString pair = languagePairText();
    if (m_lastLanguagePackAlertPair == pair) return;
    // The flag and the pair are set before the coroutine starts, because it suspends while the
    // alert is open and further errors can arrive in the meantime.
    m_isLanguagePackAlertPresented = true;
    m_lastLanguagePackAlertPair = pair;
    if (m_services.activateApplication) m_services.activateApplication();
    AlertRequest request{tr("Apple 번역 언어팩 다운로드 필요"),
                         tr("%1 번역을 위해 Apple 언어팩을 다운로드해야 합니다. 지금 다운로드할까요?").arg(pair),
                         {tr("다운로드"), tr("나중에")}};
    runLanguagePackAlert(QPointer<AppState>(this), request);
}

QCoro::Task<> AppState::runLanguagePackAlert(QPointer<AppState> self, AlertRequest request) {
    // Index 1 is the "later" button. It is the answer assumed when there is no way to show an
    // alert or when showing it throws, so a download begins only on an explicit choice.
    int answer = 1;
    if (self && self->m_services.presentAlert) {
        // The hook is copied into the coroutine's own frame. AppState may be destroyed while the
        // alert is open, and the function being awaited must not disappear with it.
        auto present = self->m_services.presentAlert;
        try {
            answer = co_await present(request);
        } catch (...) {
            answer = 1;
        }
    }
    if (!self) co_return;
    // Cleared whatever the answer was, otherwise no later pair could be asked about. When a
    // download follows, its own flag takes over the job of holding the alert back.
    self->m_isLanguagePackAlertPresented = false;
    if (answer == 0) self->downloadLanguagePack();
}

void AppState::downloadLanguagePack() {
    if (m_isDownloadingLanguagePack) return;
    // Languages and pair are read once at the start. If the user changes a language while the pack
    // is loading, the completion notice still names the pair that was asked for.
    setIsDownloadingLanguagePack(true);
    const QString source = m_settings.sourceLanguage();
    const QString target = m_settings.targetLocaleLanguage();
    const QString pair = languagePairText();
    if (m_services.notifications) m_services.notifications->postLanguagePackStarted(pair);
    // The lambda captures nothing on purpose. Captures live in the closure object, which is gone
    // when this method returns, while parameters are copied into the coroutine frame and last
    // across the await.
    auto body = [](QPointer<AppState> self, std::shared_ptr<TranslationEngine> existing, QString source, QString target,
                   QString pair) -> QCoro::Task<> {
        std::optional<QString> failure;
        try {
            // No null check is needed before the first await, because a QCoro task starts running
            // in its caller's stack, where the object still exists. After the await that no longer
            // holds, hence the check further down.
            auto prepare = self->m_services.prepareLanguagePack;
            // A missing hook is raised as an error, so that it takes the same path as a failed
            // download: the issue is set, the notice is posted and the flag is cleared.
            if (!prepare) throw AppleTranslationEngine::EngineError::availabilityCheckFailed();
            co_await prepare(existing, source, target);
        } catch (const std::exception& e) {
            failure = describeException(e);
        }
        if (!self) co_return;
        if (!failure) {
            self->clearTranslationIssue();
            if (self->m_services.notifications) self->m_services.notifications->postLanguagePackCompleted(pair);
        } else {
            self->setTranslationIssue(*failure);
            if (self->m_services.notifications) self->m_services.notifications->postLanguagePackFailed(*failure);
        }
        self->setIsDownloadingLanguagePack(false);
    };
    // The running engine is reused for the download only if it is the Apple one. With another
    // engine, or none, null is passed and the hook prepares the pack through a fresh engine.
    std::shared_ptr<TranslationEngine> existing =
        std::dynamic_pointer_cast<AppleTranslationEngine>(m_router->translationEngine()) ? m_router->translationEngine() : nullptr;
    // The returned task is dropped. A QCoro task goes on running without its task object, and the
    // outcome is reported through the issue, the notifications and the downloading flag.
    body(QPointer<AppState>(this), existing, source, target, pair);
}

// MARK: - Recording

void AppState::toggleRecording() {
    using K = TranslationStatus::Kind;
    if (!(m_status.is(K::translating) || m_status.is(K::paused))) return;
    // A session that is stopping finishes its meeting with the engines' last words: switched off
    // now, the meeting would lose them; switched on, a second meeting would take the last minute
    // again.
    if (isStopping()) return;
    if (!historyWriter()) {
        showTransientMessage(tr("회의 기록 저장소를 사용할 수 없습니다"));
        return;
    }
    if (m_recording->isMeetingOpen()) {
        // Recording ends while the session goes on, so the pipeline is left alone and only the
        // modes change. Detailed speaker mode steps down to source separation; both are other than
        // off, so separatesSources() gives the same answer and the running lanes still fit.
        m_recording->finish(true);
        setActiveSessionMode(TranslationSessionMode::captionsOnly);
        if (m_activeSpeakerMode == SpeakerMode::detailed) setActiveSpeakerMode(SpeakerMode::sourceSeparated);
    } else {
        // The meeting opened here gets the speaker mode of the running session, or off when none
        // is set. Since the session started without a meeting, the engines serving it have to be
        // noted separately.
        setActiveSessionMode(TranslationSessionMode::recording);
        m_recording->start(true, m_activeSpeakerMode.value_or(SpeakerMode::off));
        // The captions written back into it came from the latest run's engines; a resume adds its own.
        noteMeetingEngines();
    }
    syncOverlayControls();
}

void AppState::handleRecorderFailure(const QString& url, MeetingAudioRecorder::FileState state,
                                     const QString& message) {
    m_recording->handleRecorderFailure(url, state, message);
}

// MARK: - Pause, stop, teardown

void AppState::runDeferredCommand(const SessionCommand& command) {
    using K = TranslationStatus::Kind;
    // Held-back commands run after a drain, when the status may differ from the one in which they
    // were given, so a start decides anew. A paused session is resumed even if the command names a
    // mode; a named mode starts a new session otherwise. Without either, an active mode restarts
    // the translation, and with none the start choice opens.
    switch (command.kind) {
    case SessionCommand::Kind::stop: stopSession(); return;
    case SessionCommand::Kind::pause: pauseSession(); return;
    case SessionCommand::Kind::start:
        if (isStartingOrTranslating()) return;
        if (command.mode && !m_status.is(K::paused)) {
            startSession(*command.mode, command.speakerMode.value_or(m_settings.lastUsedSpeakerMode()));
        } else if (m_activeSessionMode) {
            startTranslation(m_status.is(K::paused));
        } else {
            showTranslationOptions();
        }
        return;
    }
}

void AppState::stopSession() { stopSessionThen({}); }

void AppState::stopSessionThen(std::function<void()> continuation) {
    using K = TranslationStatus::Kind;
    if (m_laneCapture->isDraining()) {
        deferCommand({SessionCommand::Kind::stop, std::nullopt, std::nullopt});
        return;
    }
    // An open meeting alone is enough to take the long way, even when the status is already idle
    // or failed. Otherwise it would stay open in the history with nothing left to finish it.
    const bool meetingOpen = m_recording->isMeetingOpen();
    const bool active = m_status.is(K::starting) || m_status.is(K::translating) || m_status.is(K::paused) || meetingOpen;
    hideOverlay();
    m_subtitleStore->setPhase(PipelinePhase::idle());
    if (!active) {
        // With nothing to drain or finish, the modes are forgotten and the continuation runs
        // before this method returns. Callers must therefore be ready for it to run either
        // immediately or later.
        setActiveSessionMode(std::nullopt);
        setActiveSpeakerMode(std::nullopt);
        if (continuation) continuation();
        return;
    }
    ++m_translationStartGeneration;
    // Must come before the drain is requested: the handler of drainingChanged asks isStopping() to
    // tell a stop from a pause.
    m_isDrainingForStop = true;
    // The meeting ends now, as its recording does; the engines' last words still come into it.
    const QDateTime stoppedAt = m_clock->currentDateTime();
    m_laneCapture->drainThen(
        [this, stoppedAt] {
            // The order matters. Text still held at the boundaries is flushed first, so that it
            // gets into the meeting; then the meeting is finished, and only then are the engines
            // taken down. The modes and the idle status come last, so the session counts as ended
            // once nothing of it is left.
            m_isDrainingForStop = false;
            flushTranscriptBoundaries(true);
            m_recording->finish(false, stoppedAt);
            teardownPipeline();
            setActiveSessionMode(std::nullopt);
            setActiveSpeakerMode(std::nullopt);
            setStatus(TranslationStatus::idle());
        },
        std::move(continuation));
}

void AppState::pauseSession() {
    if (m_laneCapture->isDraining()) {
        deferCommand({SessionCommand::Kind::pause, std::nullopt, std::nullopt});
        return;
    }
    // A session that is already paused, failed or idle has nothing to pause, so the request is
    // ignored.
    if (!isStartingOrTranslating()) return;
    // The overlay shows the pause at once, while the status follows only when the drain has ended.
    // A resume pressed in between is held back by resumeFromOverlay and runs when the status is
    // paused. The meeting is not finished here, so it goes on after the pause.
    m_subtitleStore->setPhase(PipelinePhase::paused());
    m_laneCapture->drainThen([this] {
        flushTranscriptBoundaries(true);
        teardownPipeline();
        setStatus(TranslationStatus::paused());
    });
}

void AppState::handleOverlayClose() {
    using K = TranslationStatus::Kind;
    // Closing the overlay ends a running or paused session. In the other states there is only a
    // card to put away, such as that of a failed session, so the phase and the modes are reset
    // without a drain.
    if (m_status.is(K::starting) || m_status.is(K::translating) || m_status.is(K::paused)) {
        stopSession();
        return;
    }
    m_subtitleStore->setPhase(PipelinePhase::idle());
    setActiveSessionMode(std::nullopt);
    setActiveSpeakerMode(std::nullopt);
    hideOverlay();
}

void AppState::teardownPipeline() {
    // Shared by stop, pause and rebuild, each of which flushes the boundaries first, since they
    // are reset here. Intake is cut off before the engines are released: the capture task is
    // cancelled and the generation ended, so nothing new is routed while the schedulers and the
    // translation engines shut down.
    m_laneCapture->cancel();
    m_router->resetBoundaries();
    // Late events of the old engines are dropped from here on.
    m_laneCapture->endGeneration();
    stopAudioHealthMonitor();
    m_router->stopSchedulers();
    m_laneCapture->releaseEngines();
    m_router->shutdownTranslationEngines();
}

void AppState::hideOverlay() {
    auto& overlay = m_services.overlay;
    // The panel is touched only if it exists and is visible, which makes repeated calls harmless.
    // Compact form is left before hiding, so the panel does not come back compact. The shown flag
    // is cleared in either case.
    if (overlay && overlay->hasPanel() && overlay->isVisible()) {
        overlay->setCompact(false);
        overlay->orderOut();
        overlay->removeHeaderMonitors();
    }
    setIsOverlayShown(false);
}

void AppState::showTransientMessage(const QString& text) {
    // Without this the earlier message's timer would cut the new one short. With a first message
    // due to vanish after 5 seconds and a second one set after 4, the second would be cleared
    // after a single second.
    if (m_transientMessageTask) m_transientMessageTask->cancel();
    m_overlayControls->setTransientMessage(text);
    QPointer<AppState> self(this);
    m_transientMessageTask = m_clock->schedule(OverlayViewLogic::messageShowTime(text), [self] {
        if (self) self->m_overlayControls->setTransientMessage(std::nullopt);
    });
}

void AppState::resumeFromOverlay() {
    if (m_laneCapture->isDraining()) {
        // The command carries no mode: when it runs, runDeferredCommand finds the session paused
        // with its mode still set and resumes it.
        deferCommand({SessionCommand::Kind::start, std::nullopt, std::nullopt});
        return;
    }
    if (!m_status.is(TranslationStatus::Kind::paused)) return;
    if (m_activeSessionMode) startTranslation(true);
}

void AppState::setMicrophoneLanguage(const QString& value) {
    if (value == m_settings.microphoneLanguage()) return;
    m_settings.setMicrophoneLanguage(value);
    showTransientMessage(tr("내 마이크 언어: %1").arg(languageLabel(value)));
}

void AppState::redetectMicrophoneLanguage() {
    // If detection is already automatic, storing "auto" again would change nothing, so the rebuild
    // is requested directly, or held back until a running drain ends. From a fixed language, the
    // change of the setting is what counts.
    if (m_settings.microphoneLanguage() == QLatin1String("auto")) {
        if (m_laneCapture->isDraining()) {
            m_laneCapture->deferSettingChange(RuntimeSettingChange::microphoneLanguage);
        } else if (isStartingOrTranslating()) {
            rebuildPipeline();
        }
    } else {
        m_settings.setMicrophoneLanguage(QStringLiteral("auto"));
    }
    showTransientMessage(tr("첫 발화에서 언어를 다시 감지합니다"));
}

// MARK: - Audio health

void AppState::stopAudioHealthMonitor() {
    // The input issue belongs to the running capture, so it is cleared along with the monitor and
    // does not stay visible after a stop or during a pause.
    m_audioHealth->stop();
    setAudioInputIssue(std::nullopt);
}

void AppState::handleAudioLevel(MeetingAudioSource source, float level) { m_audioHealth->handleLevel(source, level); }

// MARK: - Lost sound

void AppState::handleSoundInterrupted(MeetingAudioSource source, const QString& reason, const QDateTime& since) {
    // Only the running capture's sound counts; a drain has stopped capture anyway.
    if (!isStartingOrTranslating() || !m_laneCapture->hasCaptureTask() || m_laneCapture->isDraining()) return;
    m_soundLoss->interrupted(source, reason, since);
}

// Unlike a loss, a return is passed on whatever the session's state, because a microphone loss can
// outlast a pause or a rebuild in the tracker.
void AppState::handleSoundRestored(MeetingAudioSource source, const QDateTime& at) { m_soundLoss->restored(source, at); }

void AppState::endForLostSound(const QString& reason) {
    // Ends as a failed capture does, except that nothing recorded is dropped: the session ran.
    // The failure is shown once the engines' last words are in.
    const QString text = tr("소리가 1분 넘게 돌아오지 않았습니다: %1").arg(reason);
    QPointer<AppState> self(this);
    // The stop goes through idle first, and the continuation then turns idle into failed. The
    // explicit false is needed because by then the engines are gone and the old status says
    // nothing about how far the session got; with it the title says that the session was
    // interrupted, not that it could not start.
    stopSessionThen([self, text] {
        if (self) self->setStatus(TranslationStatus::failed(text), false);
    });
}

void AppState::soundIssueUpdated() {
    // The system audio's loss is the one that counts; the microphone's is said while the system
    // audio is heard.
    if (const auto system = soundIssue()) {
        m_overlayControls->setSoundIssue(tr("소리가 끊겨 다시 연결하는 중입니다: %1").arg(*system));
    } else if (const auto microphone = microphoneSoundIssue()) {
        m_overlayControls->setSoundIssue(tr("마이크 소리가 끊겨 다시 연결하는 중입니다: %1").arg(*microphone));
    } else {
        m_overlayControls->setSoundIssue(std::nullopt);
    }
    emit soundIssueChanged();
}

// MARK: - Outside events

void AppState::applyRuntimeSettingChange(RuntimeSettingChange change) {
    // Done before the early returns, since the controls show whether the microphone language can
    // be managed even when no session is running.
    syncOverlayControls();
    if (m_laneCapture->isDraining()) {
        // Carried out once the drain ended (a restart then reads the settings anyway).
        if (change != RuntimeSettingChange::captureMicrophoneAudio) m_laneCapture->deferSettingChange(change);
        return;
    }
    if (!isStartingOrTranslating()) return;
    // Guards against a change reported from within the handling of another one. The flag covers
    // only the part that runs before this method returns; once a drain is under way, the draining
    // check above takes over and holds changes back.
    if (m_isApplyingRuntimeSettingsChange) return;
    m_isApplyingRuntimeSettingsChange = true;
    // Changes differ in what they cost. The microphone language rebuilds the engines within the
    // same meeting, switching the microphone only tells the running capture, and the rest ends the
    // session and starts a new one.
    switch (change) {
    case RuntimeSettingChange::microphoneLanguage: rebuildPipeline(); break;
    case RuntimeSettingChange::captureMicrophoneAudio:
        // A lost microphone switched off or on anew is no longer waited for: not "back" either.
        m_soundLoss->endMicrophone();
        if (m_services.capture) m_services.capture->setMicrophoneEnabled(m_settings.captureMicrophoneAudio());
        m_audioHealth->forgetMicrophone();
        setAudioInputIssue(std::nullopt);
        break;
    default: restartSession(); break;
    }
    m_isApplyingRuntimeSettingsChange = false;
}

void AppState::rebuildPipeline() {
    // Works like a pause followed at once by a resume. Passing through paused instead of idle
    // keeps the meeting open, and setStatus does not treat the step as the end of the session, so
    // a translation issue stays as well.
    m_laneCapture->drainThen(
        [this] {
            flushTranscriptBoundaries(true);
            setStatus(TranslationStatus::paused());
            teardownPipeline();
        },
        [this] { resumeAfterRebuild(); });
}

void AppState::resumeAfterRebuild() {
    // A setting changed during the drain that ends the session (the target language, an engine)
    // is carried out instead of the resume: the meeting must not go on under the new settings.
    // Any other change is read by the resume itself.
    const auto change = m_laneCapture->takeDeferredSettingChange();
    // Two examples: a target language changed during the drain leads to a new session with its own
    // meeting, whereas a microphone language changed then is simply picked up by the resume below.
    // Taking the change out of the queue keeps it from being applied a second time.
    if (change && restartsSession(*change)) {
        restartSession();
        return;
    }
    startTranslation(true);
}

void AppState::restartSession() {
    // Both modes are copied now because the stop resets them to none before the new session
    // starts. Captions only and the last used speaker mode stand in when nothing was active.
    const TranslationSessionMode mode = m_activeSessionMode.value_or(TranslationSessionMode::captionsOnly);
    const SpeakerMode speakerMode = m_activeSpeakerMode.value_or(m_settings.lastUsedSpeakerMode());
    QPointer<AppState> self(this);
    // The stop may wait for the engines' last finals; the new session starts after it and reads
    // every setting, a change held back during the stop included.
    stopSessionThen([self, mode, speakerMode] {
        if (!self) return;
        // The result is dropped on purpose: the session started next reads the current settings,
        // and a change left in the queue could restart it once more.
        self->m_laneCapture->takeDeferredSettingChange();
        self->startSession(mode, speakerMode);
    });
}

void AppState::handleMicActivityChange(bool active) {
    if (m_isMicActive != active) {
        m_isMicActive = active;
        emit isMicActiveChanged();
    }
    // The question depends on the microphone being active, not on the flag having changed. A
    // paused session does not count as running here, so the user is asked then as well.
    if (active && m_settings.askOnMicActivity() && !isStartingOrTranslating() && m_services.notifications)
        m_services.notifications->postMicActivity();
}

void AppState::bootstrap() {
    // The callbacks below are kept by the services and can be called long after this method has
    // returned, so each of them tests the pointer. A service without one of these hooks just goes
    // without that feature.
    QPointer<AppState> self(this);
    if (m_services.configureNotifications) {
        NotificationResponses responses;
        responses.showTranslationOptions = [self] {
            if (self) self->showTranslationOptions();
        };
        // The speaker mode is the one stored when the answer arrives.
        responses.startCaptionsOnly = [self] {
            if (self) self->startSession(TranslationSessionMode::captionsOnly, self->m_settings.lastUsedSpeakerMode());
        };
        responses.startRecording = [self] {
            if (self) self->startSession(TranslationSessionMode::recording, self->m_settings.lastUsedSpeakerMode());
        };
        responses.openMeeting = [self](const QVariant& meetingID) {
            if (self) self->openMeetingFromNotification(meetingID);
        };
        m_services.configureNotifications(std::move(responses));
    }
    if (m_services.startMicActivityMonitor) {
        m_services.startMicActivityMonitor([self](bool active) {
            if (self) self->handleMicActivityChange(active);
        });
    }
    if (m_services.startHotKeys) {
        // Both key combinations are read here once and handed over by value; this method does not
        // follow later changes of the settings.
        m_services.startHotKeys(m_settings.translationHotKey(), m_settings.overlayHotKey(),
                                [self](SessionHotKeyAction action) {
                                    if (self) self->handleHotKey(action);
                                });
    }
}

QVariant AppState::notificationMeetingID(const Meeting& meeting) { return meetingNotificationID(meeting); }

void AppState::notifySummaryFailed(const Meeting& meeting, const QString& message) {
    // For a meeting that was never stored the identifier is an empty variant, so the notification
    // is still posted but names no meeting to open.
    if (m_services.postSummaryFailed) m_services.postSummaryFailed(notificationMeetingID(meeting), meeting.title(), message);
}

void AppState::openMeetingFromNotification(const QVariant& meetingID) {
    // The meeting and the records mode are requested before the window is presented, so both are
    // in place when the hook runs. Without a hook the requests stay set and their signals have
    // still been emitted.
    setRequestedHistoryMeetingID(meetingID);
    setRequestedHistoryWindowMode(HistoryWindowMode::records);
    if (presentHistoryWindow) presentHistoryWindow();
}

}  // namespace velunt
