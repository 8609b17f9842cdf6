#include "app/app_state.h"

#include "core/language.h"
#include "core/main_thread.h"
#include "history/meeting.h"
#include "overlay/overlay_transcription_controls.h"
#include "pipeline/subtitle_store.h"
#include "settings/keychain_store.h"
#include "settings/string_enum.h"
#include "translation/apple_translation_engine.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorosignal.h>


#include <algorithm>
#include <array>

namespace velunt {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("AppState", text); }

const MeetingAudioLane laneOrder[] = {MeetingAudioLane::mixed, MeetingAudioLane::system, MeetingAudioLane::microphone};

QString laneLabel(MeetingAudioLane lane) {
    switch (lane) {
    case MeetingAudioLane::mixed: return QStringLiteral("mixed");
    case MeetingAudioLane::system: return QStringLiteral("system");
    case MeetingAudioLane::microphone: return QStringLiteral("microphone");
    }
    return {};
}

TranscriptAudioSource audioSourceOf(MeetingAudioLane lane) {
    switch (lane) {
    case MeetingAudioLane::mixed: return TranscriptAudioSource::mixed;
    case MeetingAudioLane::system: return TranscriptAudioSource::system;
    case MeetingAudioLane::microphone: return TranscriptAudioSource::microphone;
    }
    return TranscriptAudioSource::mixed;
}

STTEvent shifted(const STTEvent& event, double offset) {
    if (offset <= 0) return event;
    if (const auto* p = std::get_if<STTPartial>(&event)) {
        STTPartial copy = *p;
        copy.start += offset;
        return copy;
    }
    if (const auto* f = std::get_if<STTFinal>(&event)) {
        STTFinal copy = *f;
        copy.start += offset;
        copy.end += offset;
        return copy;
    }
    return event;
}

// A control character in a key would end up in a request header.
bool hasControlCharacters(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

QCoro::Task<> stopEngineLater(std::shared_ptr<STTEngine> engine) {
    try {
        co_await engine->stop();
    } catch (...) {
    }
}

QCoro::Task<> shutdownEngineLater(std::shared_ptr<TranslationEngine> engine) {
    try {
        co_await engine->shutdown();
    } catch (...) {
    }
}

// A modal alert nobody waits for.
QCoro::Task<> presentDetachedAlert(std::function<QCoro::Task<int>(AlertRequest)> present, AlertRequest request) {
    try {
        co_await present(std::move(request));
    } catch (...) {
    }
}

}  // namespace

TranslationPipelineSetupError::TranslationPipelineSetupError(Kind kind)
    : Error(kind == Kind::unavailableAppleSpeech
                ? tr("Apple 음성 인식은 macOS 26 이상이 필요합니다.")
                : tr("OpenAI API 키가 없습니다. 설정 → API 키에서 OpenAI 키를 입력하세요.")),
      m_kind(kind) {}

const QList<LanguageOption>& languageOptions() {
    static const QList<LanguageOption> options = {
        {QStringLiteral("en"), QStringLiteral("English")}, {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},  {QStringLiteral("zh"), QStringLiteral("中文")},
        {QStringLiteral("es"), QStringLiteral("Español")}, {QStringLiteral("fr"), QStringLiteral("Français")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
    };
    return options;
}

QStringList recognitionLanguageCandidates(MeetingAudioLane lane, const QString& sourceLanguage,
                                          const QString& microphoneLanguage, const QString& targetLanguage) {
    if (lane == MeetingAudioLane::microphone && microphoneLanguage != QLatin1String("source")) {
        if (microphoneLanguage == QLatin1String("auto")) {
            QStringList result;
            QStringList bases;
            for (const QString& candidate : {sourceLanguage, minimalLanguageIdentifier(targetLanguage)}) {
                const QString base = baseLanguageCode(candidate);
                if (bases.contains(base)) continue;
                bases << base;
                result << candidate;
            }
            return result;
        }
        return {microphoneLanguage};
    }
    return {sourceLanguage};
}

// MARK: - Construction

AppState::AppState(AppSettings& settings, AppServices services, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_services(std::move(services)),
      m_clock(m_services.clock ? m_services.clock : Clock::system()),
      m_overlayControls(new OverlayTranscriptionControls(this)),
      m_subtitleStore(new SubtitleStore(this)) {
    QPointer<AppState> self(this);
    if (m_services.capture) {
        m_services.capture->onLevel = [self](MeetingAudioSource source, float level) {
            if (self) self->handleAudioLevel(source, level);
        };
        m_services.capture->onMicrophoneFailure = [self](const QString& message) {
            if (self) self->setAudioInputIssue(message);
        };
    }
    m_settings.onRuntimeSettingChange = [self](RuntimeSettingChange change) {
        if (self) self->applyRuntimeSettingChange(change);
    };
    // Settings that could not be read or written: told once, after start-up settled.
    if (const auto copy = m_settings.damagedSettingsCopy()) {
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
    if (m_captureStop) m_captureStop->request_stop();
    for (auto& [lane, timer] : m_transcriptBoundaryFlushTasks) timer.cancel();
    if (m_audioHealthTimer) m_audioHealthTimer->cancel();
    if (m_transientMessageTask) m_transientMessageTask->cancel();
    if (m_services.capture) {
        m_services.capture->onLevel = {};
        m_services.capture->onMicrophoneFailure = {};
    }
    m_settings.onRuntimeSettingChange = {};
}

// MARK: - Observable state

void AppState::setStatus(const TranslationStatus& status) {
    if (!(m_status == status)) {
        // Before the engines delivered anything the session never really started.
        const bool beforeFirstWords = m_status.is(TranslationStatus::Kind::starting) || !m_sessionHeardAnything;
        m_status = status;
        emit statusChanged();
        if (status.is(TranslationStatus::Kind::failed)) presentSessionFailure(status.failureText(), beforeFirstWords);
    }
    syncOverlayControls();
}

void AppState::presentSessionFailure(const QString& text, bool whileStarting) {
    // The failure is shown where the session was started, in the overlay's card, until the user
    // closes it; with captions on screen they stay and the failure runs as a message over them.
    const QString title = whileStarting ? tr("세션을 시작할 수 없습니다") : tr("세션이 중단되었습니다");
    m_subtitleStore->setPhase(PipelinePhase::blocked(title, text));
    if (!m_subtitleStore->recent().isEmpty()) showTransientMessage(title + QStringLiteral(": ") + text);
    showOverlay(true);
}

void AppState::discardRecordingOfFailedStart() {
    // A session that failed before any words were kept leaves no meeting behind: its recording
    // holds only the moments before the failure.
    m_recorderStartError.reset();
    if (!m_audioRecorder) return;
    for (const SubtitleSegment& segment : m_subtitleStore->recent())
        if (segment.isFinal) return;
    if (m_services.capture) m_services.capture->setRecordingSink(nullptr);
    auto recorder = std::exchange(m_audioRecorder, nullptr);
    recorder->finish();
    QFile::remove(recorder->url());
    // The meeting named its recording when it began: it has none now.
    if (m_historyWriter && m_historyWriter->currentMeeting()) m_historyWriter->attachRecording(std::nullopt, std::nullopt);
}

void AppState::setActiveSessionMode(std::optional<TranslationSessionMode> mode) {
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

void AppState::setHasRecentSystemAudio(bool value) {
    if (m_hasRecentSystemAudio == value) return;
    m_hasRecentSystemAudio = value;
    emit hasRecentSystemAudioChanged();
}

void AppState::setHasRecentMicrophoneAudio(bool value) {
    if (m_hasRecentMicrophoneAudio == value) return;
    m_hasRecentMicrophoneAudio = value;
    emit hasRecentMicrophoneAudioChanged();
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
    if (m_historyWriter && m_historyWriter != writer) m_historyWriter->setSaveFailureHandler(nullptr);
    m_historyWriter = writer;
    if (writer) {
        QPointer<AppState> self(this);
        writer->setSaveFailureHandler([self](const QString&) {
            if (self) self->showTransientMessage(tr("회의 기록을 저장하지 못하고 있습니다. 저장 공간을 확인해 주세요. 자막은 보관 중이며 계속 다시 저장합니다."));
        });
    }
    syncOverlayControls();
}

bool AppState::isStartingOrTranslating() const {
    return m_status.is(TranslationStatus::Kind::starting) || m_status.is(TranslationStatus::Kind::translating);
}

void AppState::syncOverlayControls() {
    using K = TranslationStatus::Kind;
    const auto meeting = m_historyWriter ? m_historyWriter->currentMeeting() : std::nullopt;
    auto& c = *m_overlayControls;
    c.setCanPauseTranscription(isStartingOrTranslating());
    c.setRecordingAvailable(m_historyWriter != nullptr);
    c.setCanToggleRecording(m_status.is(K::translating) || m_status.is(K::paused));
    c.setIsRecording(meeting.has_value());
    c.setSavesAudio(m_audioRecorder && !(meeting && meeting->recordingError));
    c.setRecordingIssue(m_audioRecorder && meeting ? m_recorderIssue : std::nullopt);
    c.setRecordingStartedAt(meeting ? std::optional<QDateTime>(meeting->startedAt) : std::nullopt);
    c.setActiveSpeakerMode(m_activeSpeakerMode);
    c.setCanManageMicrophoneLanguage(m_settings.captureMicrophoneAudio() &&
                                     m_settings.sttEngine() != STTEngineKind::openAI);
}

// MARK: - Small helpers

QStringList AppState::recognitionLanguages(MeetingAudioLane lane) const {
    return recognitionLanguageCandidates(lane, m_settings.sourceLanguage(), m_settings.microphoneLanguage(),
                                         m_settings.targetLocaleLanguage());
}

QString AppState::languageLabel(const QString& value) const {
    if (value == QLatin1String("auto")) return tr("자동");
    if (value == QLatin1String("source")) return tr("원문과 같음");
    const QString base = baseLanguageCode(value);
    for (const auto& option : languageOptions())
        if (baseLanguageCode(option.identifier) == base) return option.label;
    return value;
}

std::optional<QString> AppState::openAIAPIKey() const {
    if (!m_services.readKeychain) return std::nullopt;
    const auto stored = m_services.readKeychain(KeychainStore::openAIAccount());
    if (!stored) return std::nullopt;
    const QString key = stored->trimmed();
    // The key goes into a request header: surrounding white space is dropped and a key holding
    // control characters counts as no key.
    if (key.isEmpty() || hasControlCharacters(key)) return std::nullopt;
    return key;
}

std::optional<QString> AppState::foundationModelsUnavailableReason() const {
    if (!m_services.foundationModelsSupported || !m_services.foundationModelsSupported())
        return tr("Apple Intelligence 번역은 macOS 26 이상이 필요합니다.");
    return m_services.foundationModelsAvailabilityError ? m_services.foundationModelsAvailabilityError()
                                                        : std::nullopt;
}

bool AppState::separatesSources() const {
    if (m_activeSpeakerMode && *m_activeSpeakerMode != SpeakerMode::off) return true;
    return m_settings.sttEngine() != STTEngineKind::openAI;
}

double AppState::latestTranscriptTime() const {
    double latest = 0;
    for (const auto& segment : m_assembler.segments()) latest = std::max(latest, segment.end.value_or(segment.start));
    return latest;
}

std::pair<QList<SubtitleSegment>, double> AppState::recentSegmentsForBackfill(const QList<SubtitleSegment>& segments,
                                                                               double window) {
    if (segments.isEmpty()) return {{}, 0};
    auto reference = [](const SubtitleSegment& s) { return s.end.value_or(s.start); };
    double latest = reference(segments.first());
    for (const auto& s : segments) latest = std::max(latest, reference(s));
    const double cutoff = std::max(0.0, latest - std::max(0.0, window));
    QList<SubtitleSegment> selected;
    for (const auto& s : segments)
        if (reference(s) >= cutoff) selected << s;
    double origin = selected.first().start;
    for (const auto& s : selected) origin = std::min(origin, s.start);
    for (auto& s : selected) {
        s.start = std::max(0.0, s.start - origin);
        if (s.end) s.end = std::max(s.start, *s.end - origin);
    }
    return {selected, origin};
}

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
    if (m_isDraining) {
        deferCommand({DeferredCommand::Kind::start, mode, speakerMode});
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
    if (mode == TranslationSessionMode::recording && !m_historyWriter) {
        setActiveSessionMode(std::nullopt);
        setActiveSpeakerMode(std::nullopt);
        showRefusal(tr("회의 기록을 사용할 수 없습니다"),
                    tr("기록 데이터베이스 초기화에 실패했습니다. 앱을 다시 시작해 보세요."));
        return;
    }
    setActiveSessionMode(mode);
    setActiveSpeakerMode(speakerMode);
    startTranslation(false);
}

void AppState::startTranslation(bool resume) {
    if (m_isDraining) {
        deferCommand({DeferredCommand::Kind::start, std::nullopt, std::nullopt});
        return;
    }
    if (isStartingOrTranslating()) return;
    if (m_settings.translationEngine() == TranslationEngineKind::foundationModels) {
        if (auto reason = foundationModelsUnavailableReason()) {
            // A refused resume must not leave the paused meeting open for the next session.
            finishLeftoverMeeting();
            setStatus(TranslationStatus::idle());
            setActiveSessionMode(std::nullopt);
            setActiveSpeakerMode(std::nullopt);
            showRefusal(tr("Apple Intelligence를 사용할 수 없습니다"),
                        *reason + u'\n' + tr("설정 → 번역에서 다른 번역 엔진을 선택할 수도 있습니다."));
            return;
        }
    }
    const int generation = ++m_translationStartGeneration;
    setStatus(TranslationStatus::starting());
    clearTranslationIssue();
    if (m_settings.translationEngine() != TranslationEngineKind::appleTranslation) {
        setupTranslationPipeline(resume, {});
        return;
    }
    // Language-pair check of the translation framework.
    const QString target = m_settings.targetLocaleLanguage();
    const QString targetBase = baseLanguageCode(target);
    QStringList candidates{m_settings.sourceLanguage()};
    if (separatesSources()) candidates << recognitionLanguages(MeetingAudioLane::microphone);
    QStringList taken;
    QSet<QString> takenBases;
    for (const QString& candidate : candidates) {
        const QString base = baseLanguageCode(candidate);
        if (base == targetBase || takenBases.contains(base)) continue;
        takenBases.insert(base);
        taken << candidate;
    }
    if (taken.isEmpty()) {
        setupTranslationPipeline(resume, {});
        return;
    }
    checkAppleLanguagePairs(taken, target, generation, resume);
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
            self->finishLeftoverMeeting();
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

void AppState::finishLeftoverMeeting() {
    const bool meetingOpen = m_historyWriter && m_historyWriter->currentMeeting().has_value();
    if (meetingOpen || m_audioRecorder) finishRecording(false);
}

void AppState::setupTranslationPipeline(bool resume, const QSet<QString>& fallbackLanguages) {
    if (m_settings.microphoneLanguage() == QLatin1String("auto"))
        m_overlayControls->setDetectedMicrophoneLanguage(std::nullopt);
    if (!resume) {
        // A fresh session never writes into a meeting left open by an earlier one.
        finishLeftoverMeeting();
        m_subtitleStore->clear();
        m_assembler = SegmentAssembler();
        resetTranscriptBoundaries();
        m_speakerTranscriptStabilizer = SpeakerTranscriptStabilizer();
    }
    m_subtitleStore->setPhase(PipelinePhase::preparing());
    const QUuid sessionID = QUuid::createUuid();
    const MeetingAudioLane primaryLane = separatesSources() ? MeetingAudioLane::system : MeetingAudioLane::mixed;

    auto fail = [this](const QString& text) {
        discardRecordingOfFailedStart();
        finishLeftoverMeeting();
        setStatus(TranslationStatus::failed(text));
    };

    std::shared_ptr<STTEngine> primary;
    try {
        primary = makeSTTEngine(primaryLane, sessionID);
    } catch (const std::exception& e) {
        fail(describeException(e));
        return;
    }

    using R = TranslationEngineRequest;
    auto makeEngine = [this](R request) -> std::shared_ptr<TranslationEngine> {
        return m_services.makeTranslationEngine ? m_services.makeTranslationEngine(request) : nullptr;
    };
    const QString sourceBase = baseLanguageCode(m_settings.sourceLanguage());
    std::shared_ptr<TranslationEngine> engine;
    std::shared_ptr<TranslationEngine> fallbackEngine;
    try {
        switch (m_settings.translationEngine()) {
        case TranslationEngineKind::appleTranslation:
            if (fallbackLanguages.contains(sourceBase)) {
                fallbackEngine = makeEngine({R::Kind::mlx, std::nullopt, m_settings.mlxModel(), {}});
                engine = fallbackEngine;
            } else {
                engine = makeEngine({R::Kind::apple, m_settings.sourceLanguage(), {}, {}});
            }
            break;
        case TranslationEngineKind::mlx:
            engine = makeEngine({R::Kind::mlx, std::nullopt, m_settings.mlxModel(), {}});
            break;
        case TranslationEngineKind::openAI: {
            const auto key = openAIAPIKey();
            if (!key) {
                fail(TranslationPipelineSetupError(TranslationPipelineSetupError::Kind::missingOpenAIKey).description());
                return;
            }
            engine = makeEngine({R::Kind::openAI, std::nullopt, QStringLiteral("gpt-4o-mini"), *key});
            break;
        }
        case TranslationEngineKind::foundationModels:
            if (!m_services.foundationModelsSupported || !m_services.foundationModelsSupported()) {
                fail(tr("Apple Intelligence 번역은 macOS 26 이상이 필요합니다."));
                return;
            }
            engine = makeEngine({R::Kind::foundationModels, std::nullopt, {}, {}});
            break;
        }
    } catch (const std::exception& e) {
        fail(describeException(e));
        return;
    }
    m_translationEngine = engine;

    const QString targetBase = baseLanguageCode(m_settings.targetLocaleLanguage());
    const bool sourceNeedsNoTranslation = sourceBase == targetBase;
    std::optional<QString> microphoneLanguage;
    for (const QString& language : recognitionLanguages(MeetingAudioLane::microphone)) {
        const QString base = baseLanguageCode(language);
        if (base != targetBase && base != sourceBase) {
            microphoneLanguage = language;
            break;
        }
    }
    m_translationScheduler = sourceNeedsNoTranslation || !engine ? nullptr : makeTranslationScheduler(engine);
    m_microphoneTranslationEngine.reset();
    m_microphoneTranslationScheduler.reset();
    if (microphoneLanguage) {
        try {
            if (m_settings.translationEngine() != TranslationEngineKind::appleTranslation) {
                if (engine) m_microphoneTranslationScheduler = makeTranslationScheduler(engine);
            } else if (fallbackLanguages.contains(baseLanguageCode(*microphoneLanguage))) {
                auto micEngine =
                    fallbackEngine ? fallbackEngine : makeEngine({R::Kind::mlx, std::nullopt, m_settings.mlxModel(), {}});
                if (micEngine != m_translationEngine) m_microphoneTranslationEngine = micEngine;
                if (micEngine) m_microphoneTranslationScheduler = makeTranslationScheduler(micEngine);
            } else {
                auto micEngine = makeEngine({R::Kind::apple, *microphoneLanguage, {}, {}});
                m_microphoneTranslationEngine = micEngine;
                if (micEngine) m_microphoneTranslationScheduler = makeTranslationScheduler(micEngine);
            }
        } catch (const std::exception& e) {
            fail(describeException(e));
            return;
        }
    }

    // A resumed session goes on where the meeting's timeline stands: behind its last words, and
    // behind the audio recorded so far, so that segment times stay times in the recording.
    double timelineOffset = 0;
    if (resume) {
        timelineOffset = latestTranscriptTime();
        if (m_audioRecorder)
            timelineOffset = std::max(timelineOffset, static_cast<double>(m_audioRecorder->framesWritten()) / AudioFormat::meeting().sampleRate +
                                                          m_recordingTimelineOffset);
    }
    stopAudioHealthMonitor();
    m_activeSTTSessionID = sessionID;
    m_captureStop.emplace();
    m_liveReaders = 0;
    runCaptureTask(QPointer<AppState>(this), sessionID, primary, primaryLane, timelineOffset,
                   m_captureStop->get_token());
}

std::shared_ptr<STTEngine> AppState::makeSTTEngine(MeetingAudioLane lane, const QUuid& sessionID) {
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
        const auto key = openAIAPIKey();
        if (!key) throw TranslationPipelineSetupError(TranslationPipelineSetupError::Kind::missingOpenAIKey);
        request.apiKey = *key;
        break;
    }
    case STTEngineKind::whisper: break;
    }
    if (!m_services.makeSTTEngine) throw Error(tr("음성 인식 엔진을 만들 수 없습니다."));
    return m_services.makeSTTEngine(request);
}

std::unique_ptr<TranslationScheduler> AppState::makeTranslationScheduler(std::shared_ptr<TranslationEngine> engine) {
    QPointer<AppState> self(this);
    const auto policy = m_settings.sttEngine() == STTEngineKind::appleSpeech ? PartialTranslationPolicy::stableDraft
                                                                             : PartialTranslationPolicy::completedSentences;
    return std::make_unique<TranslationScheduler>(
        std::move(engine), m_settings.targetLocaleLanguage(), policy,
        [self](const QUuid& id, const QString& text) {
            if (self) self->applyTranslation(id, text);
        },
        [self](const QUuid& id, std::exception_ptr error) {
            if (self) self->handleTranslationError(id, error);
        },
        m_clock);
}

void AppState::resetTranscriptBoundaries() {
    for (auto& [lane, timer] : m_transcriptBoundaryFlushTasks) timer.cancel();
    m_transcriptBoundaryFlushTasks.clear();
    m_transcriptBoundaryCoalescers.clear();
}

// MARK: - Capture task and lane readers

QCoro::Task<> AppState::runCaptureTask(QPointer<AppState> self, QUuid sessionID, std::shared_ptr<STTEngine> prepared,
                                       MeetingAudioLane preparedLane, double timelineOffset, std::stop_token stop) {
    if (!self) co_return;
    std::exception_ptr failure;
    bool started = false;
    self->m_sessionHeardAnything = false;
    try {
        if (stop.stop_requested()) throw Cancelled();
        const std::optional<SpeakerMode> speakerMode = self->m_activeSpeakerMode;
        auto capture = self->m_services.capture;
        if (!capture) throw Error(tr("오디오 캡처를 시작할 수 없습니다."));
        // The recorder takes the capture's very first block, the one the engines begin with, so
        // that times on the engines' clock are times in the recording (plus what it held before a
        // pause). Attached once capture runs, it would miss the blocks mixed in the meantime.
        const bool opensMeeting = self->m_activeSessionMode == TranslationSessionMode::recording &&
                                  !(self->m_historyWriter && self->m_historyWriter->currentMeeting());
        if (opensMeeting) self->prepareRecorder();
        if (self->m_audioRecorder) capture->setRecordingSink(self->m_audioRecorder);
        auto streams = co_await capture->start(self->m_settings.captureMicrophoneAudio(), self->separatesSources(),
                                               sessionID);
        started = true;
        if (!self || stop.stop_requested()) {
            // Capture came up after this generation was torn down: nobody else stops it.
            if (self && !self->m_activeSTTSessionID) capture->stop();
            co_return;
        }
        std::map<MeetingAudioLane, std::shared_ptr<STTEngine>> engines;
        for (MeetingAudioLane lane : laneOrder) {
            if (!streams.count(lane)) continue;
            engines[lane] = lane == preparedLane ? prepared : self->makeSTTEngine(lane, sessionID);
        }
        self->m_sttEngines = engines;
        const SpeakerMode remembered =
            speakerMode == SpeakerMode::sourceSeparated ? SpeakerMode::sourceSeparated : SpeakerMode::off;
        self->m_settings.setLastUsedSpeakerMode(remembered);
        self->setStatus(TranslationStatus::translating());
        self->startAudioHealthMonitor();
        const bool meetingOpen = self->m_historyWriter && self->m_historyWriter->currentMeeting().has_value();
        if (self->m_activeSessionMode == TranslationSessionMode::recording && !meetingOpen)
            self->startRecording(false);
        capture->setRecordingSink(self->m_audioRecorder);
        self->showOverlay(false);

        std::vector<QCoro::Task<ReaderOutcome>> readers;
        for (MeetingAudioLane lane : laneOrder) {
            auto stream = streams.find(lane);
            if (stream == streams.end() || !engines[lane]) continue;
            ++self->m_liveReaders;
            readers.push_back(runLaneReader(self, engines[lane], std::move(stream->second), lane, sessionID,
                                            timelineOffset, stop));
        }
        for (auto& reader : readers) {
            auto outcome = co_await reader;
            if (outcome.error && !failure) failure = outcome.error;
        }
        if (!failure) co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    (void)started;
    if (!self) co_return;
    bool cancelled = stop.stop_requested();
    try {
        std::rethrow_exception(failure);
    } catch (const Cancelled&) {
        cancelled = true;
    } catch (...) {
    }
    self->handleCaptureFailure(sessionID, failure, cancelled);
}

void AppState::handleCaptureFailure(const QUuid& sessionID, std::exception_ptr error, bool cancelled) {
    if (cancelled) {
        if (m_activeSTTSessionID == sessionID && m_services.capture) m_services.capture->stop();
        return;
    }
    // An error of an older generation is not this session's.
    if (m_activeSTTSessionID != sessionID) return;
    if (m_status.is(TranslationStatus::Kind::starting) || !m_sessionHeardAnything) discardRecordingOfFailedStart();
    stopSession();
    setStatus(TranslationStatus::failed(describeException(error)));
}

QCoro::Task<AppState::ReaderOutcome> AppState::runLaneReader(QPointer<AppState> self, std::shared_ptr<STTEngine> engine,
                                                        AudioStream audio, MeetingAudioLane lane, QUuid sessionID,
                                                        double timelineOffset, std::stop_token stop) {
    std::exception_ptr failure;
    try {
        STTEventStream events = engine->start(std::move(audio));
        std::stop_callback onStop(stop, [&events] { events.cancel(); });
        while (true) {
            auto event = co_await events.next();
            if (!event) break;
            if (stop.stop_requested()) break;
            if (!self) continue;
            self->handleSTTEvent(*event, lane, sessionID, timelineOffset);
        }
    } catch (...) {
        if (!stop.stop_requested()) failure = std::current_exception();
    }
    if (self && self->m_activeSTTSessionID == sessionID) self->readerEnded();
    co_return ReaderOutcome{failure};
}

void AppState::readerEnded() {
    if (m_liveReaders > 0) --m_liveReaders;
    if (m_liveReaders == 0 && m_isDraining) emit engineDrainEnded();
}

// MARK: - Event routing

QString AppState::eventLanguage(const STTEvent& event, MeetingAudioLane lane) const {
    if (auto code = languageCode(event)) return *code;
    const QStringList languages = recognitionLanguages(lane);
    if (!languages.isEmpty()) return languages.first();
    return m_settings.sourceLanguage();
}

void AppState::handleSTTEvent(const STTEvent& raw, MeetingAudioLane lane, const QUuid& sessionID,
                              double timelineOffset) {
    if (!m_activeSTTSessionID || *m_activeSTTSessionID != sessionID) return;
    m_sessionHeardAnything = true;
    const STTEvent event = shifted(raw, timelineOffset);
    auto& coalescer = m_transcriptBoundaryCoalescers[lane];
    const QList<STTEvent> yielded = coalescer.ingest(event);
    const std::optional<QUuid> pendingID = coalescer.pendingID();
    scheduleBoundaryFlush(lane);
    TranslationScheduler* scheduler = selectTranslationScheduler(lane, eventLanguage(event, lane));
    if (scheduler) {
        if (std::holds_alternative<STTFinal>(event)) {
            if (pendingID) scheduler->markFinalPending(*pendingID);
        } else if (std::holds_alternative<STTPartial>(event)) {
            for (const auto& e : yielded)
                if (const auto* p = std::get_if<STTPartial>(&e)) scheduler->clearFinalPending(p->id);
        }
    }
    for (const auto& e : yielded) commitSegment(e, lane);
}

TranslationScheduler* AppState::selectTranslationScheduler(MeetingAudioLane lane, const QString& languageCode) const {
    const QString base = baseLanguageCode(languageCode);
    if (base == baseLanguageCode(m_settings.targetLocaleLanguage())) return nullptr;
    if (lane == MeetingAudioLane::microphone && base != baseLanguageCode(m_settings.sourceLanguage()))
        return m_microphoneTranslationScheduler.get();
    return m_translationScheduler.get();
}

void AppState::commitSegment(const STTEvent& event, MeetingAudioLane lane) {
    if (std::holds_alternative<STTReady>(event)) {
        m_subtitleStore->setPhase(PipelinePhase::listening());
        return;
    }
    if (const auto* retract = std::get_if<STTRetract>(&event)) {
        removeSegment(retract->id);
        return;
    }
    if (const auto* notice = std::get_if<STTNotice>(&event)) {
        showTransientMessage(notice->text);
        return;
    }
    const bool separated = m_activeSpeakerMode && *m_activeSpeakerMode != SpeakerMode::off;
    TranscriptSpeakerRole role = TranscriptSpeakerRole::unknown;
    std::optional<double> confidence;
    if (separated && lane == MeetingAudioLane::system) role = TranscriptSpeakerRole::remote, confidence = 1.0;
    if (separated && lane == MeetingAudioLane::microphone) role = TranscriptSpeakerRole::me, confidence = 1.0;
    const QString language = eventLanguage(event, lane);
    if (lane == MeetingAudioLane::microphone && m_settings.microphoneLanguage() == QLatin1String("auto") &&
        !m_overlayControls->detectedMicrophoneLanguage())
        m_overlayControls->setDetectedMicrophoneLanguage(language);
    const auto segment = m_assembler.apply(event, audioSourceOf(lane), role, language, confidence);
    if (!segment) return;
    const auto echoes = m_speakerTranscriptStabilizer.observe(*segment);
    if (!echoes) {
        removeSegment(segment->id);
        return;
    }
    for (const QUuid& id : *echoes) removeSegment(id);
    m_subtitleStore->upsert(*segment);
    recordToHistory(*segment);
    if (auto* scheduler = selectTranslationScheduler(lane, language))
        scheduler->submit(segment->id, segment->originalText, segment->isFinal);
}

void AppState::recordToHistory(const SubtitleSegment& segment) {
    if (!m_historyWriter || !m_historyWriter->currentMeeting()) return;
    SubtitleSegment copy = segment;
    copy.start = std::max(0.0, segment.start - m_recordingTimelineOffset);
    if (segment.end) copy.end = std::max(copy.start, *segment.end - m_recordingTimelineOffset);
    m_historyWriter->record(copy);
}

void AppState::removeSegment(const QUuid& id) {
    for (auto& [lane, coalescer] : m_transcriptBoundaryCoalescers) {
        if (!coalescer.discard(id)) continue;
        auto task = m_transcriptBoundaryFlushTasks.find(lane);
        if (task != m_transcriptBoundaryFlushTasks.end()) {
            task->second.cancel();
            m_transcriptBoundaryFlushTasks.erase(task);
        }
    }
    m_assembler.remove(id);
    m_subtitleStore->remove(id);
    m_speakerTranscriptStabilizer.remove(id);
    if (m_translationScheduler) m_translationScheduler->remove(id);
    if (m_microphoneTranslationScheduler) m_microphoneTranslationScheduler->remove(id);
    if (m_historyWriter) m_historyWriter->removeSegment(id);
}

void AppState::scheduleBoundaryFlush(MeetingAudioLane lane) {
    auto task = m_transcriptBoundaryFlushTasks.find(lane);
    if (task != m_transcriptBoundaryFlushTasks.end()) {
        task->second.cancel();
        m_transcriptBoundaryFlushTasks.erase(task);
    }
    auto coalescer = m_transcriptBoundaryCoalescers.find(lane);
    if (coalescer == m_transcriptBoundaryCoalescers.end() || !coalescer->second.needsFlush()) return;
    QPointer<AppState> self(this);
    m_transcriptBoundaryFlushTasks[lane] = m_clock->schedule(boundaryFlushDelay, [self, lane] {
        if (self) self->flushTranscriptBoundary(lane);
    });
}

void AppState::flushTranscriptBoundary(MeetingAudioLane lane) {
    m_transcriptBoundaryFlushTasks.erase(lane);
    auto coalescer = m_transcriptBoundaryCoalescers.find(lane);
    if (coalescer == m_transcriptBoundaryCoalescers.end()) return;
    auto event = coalescer->second.flush();
    if (!event) return;
    commitSegment(*event, lane);
}

void AppState::flushTranscriptBoundaries(bool forTeardown) {
    for (auto& [lane, timer] : m_transcriptBoundaryFlushTasks) timer.cancel();
    m_transcriptBoundaryFlushTasks.clear();
    for (MeetingAudioLane lane : laneOrder) {
        auto coalescer = m_transcriptBoundaryCoalescers.find(lane);
        if (coalescer == m_transcriptBoundaryCoalescers.end()) continue;
        auto event = forTeardown ? coalescer->second.flushForTeardown() : coalescer->second.flush();
        if (event) commitSegment(*event, lane);
    }
}

// MARK: - Translation results and language packs

void AppState::applyTranslation(const QUuid& id, const QString& text) {
    clearTranslationIssue();
    m_assembler.setTranslation(text, id);
    m_subtitleStore->setTranslation(text, id);
    if (m_historyWriter && m_historyWriter->currentMeeting()) m_historyWriter->updateTranslation(id, text);
}

void AppState::handleTranslationError(const QUuid&, std::exception_ptr error) {
    setTranslationIssue(describeException(error));
    try {
        std::rethrow_exception(error);
    } catch (const AppleTranslationEngine::EngineError& e) {
        if (e.kind() == AppleTranslationEngine::EngineError::Kind::languagePackNotReady) presentLanguagePackAlert();
    } catch (...) {
    }
}

QString AppState::languagePairText() const {
    return minimalLanguageIdentifier(m_settings.sourceLanguage()) + QStringLiteral(" → ") +
           minimalLanguageIdentifier(m_settings.targetLocaleLanguage());
}

void AppState::presentLanguagePackAlert() {
    if (m_settings.translationEngine() != TranslationEngineKind::appleTranslation) return;
    if (m_isDownloadingLanguagePack || m_isLanguagePackAlertPresented) return;
    const QString pair = languagePairText();
    if (m_lastLanguagePackAlertPair == pair) return;
    m_isLanguagePackAlertPresented = true;
    m_lastLanguagePackAlertPair = pair;
    if (m_services.activateApplication) m_services.activateApplication();
    AlertRequest request{tr("Apple 번역 언어팩 다운로드 필요"),
                         tr("%1 번역을 위해 Apple 언어팩을 다운로드해야 합니다. 지금 다운로드할까요?").arg(pair),
                         {tr("다운로드"), tr("나중에")}};
    runLanguagePackAlert(QPointer<AppState>(this), request);
}

QCoro::Task<> AppState::runLanguagePackAlert(QPointer<AppState> self, AlertRequest request) {
    int answer = 1;
    if (self && self->m_services.presentAlert) {
        auto present = self->m_services.presentAlert;
        try {
            answer = co_await present(request);
        } catch (...) {
            answer = 1;
        }
    }
    if (!self) co_return;
    self->m_isLanguagePackAlertPresented = false;
    if (answer == 0) self->downloadLanguagePack();
}

void AppState::downloadLanguagePack() {
    if (m_isDownloadingLanguagePack) return;
    setIsDownloadingLanguagePack(true);
    const QString source = m_settings.sourceLanguage();
    const QString target = m_settings.targetLocaleLanguage();
    const QString pair = languagePairText();
    if (m_services.notifications) m_services.notifications->postLanguagePackStarted(pair);
    auto body = [](QPointer<AppState> self, std::shared_ptr<TranslationEngine> existing, QString source, QString target,
                   QString pair) -> QCoro::Task<> {
        std::optional<QString> failure;
        try {
            auto prepare = self->m_services.prepareLanguagePack;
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
    std::shared_ptr<TranslationEngine> existing =
        std::dynamic_pointer_cast<AppleTranslationEngine>(m_translationEngine) ? m_translationEngine : nullptr;
    body(QPointer<AppState>(this), existing, source, target, pair);
}

// MARK: - Recording

void AppState::startRecording(bool backfill) {
    if (!m_historyWriter || m_historyWriter->currentMeeting()) {
        syncOverlayControls();
        return;
    }
    QList<SubtitleSegment> backfilled;
    double origin = 0;
    if (backfill) std::tie(backfilled, origin) = recentSegmentsForBackfill(m_subtitleStore->recent(), backfillWindow);
    m_recordingTimelineOffset = origin;
    m_historyWriter->start(rawValue(m_settings.sttEngine()), rawValue(m_settings.translationEngine()),
                           m_activeSpeakerMode.value_or(SpeakerMode::off));
    if (m_settings.saveMeetingAudio()) {
        if (!m_audioRecorder && !m_recorderStartError) prepareRecorder();
        if (m_audioRecorder) {
            m_historyWriter->attachRecording(QFileInfo(m_audioRecorder->url()).fileName(), std::nullopt);
            if (m_services.capture) m_services.capture->setRecordingSink(m_audioRecorder);
        } else {
            m_historyWriter->attachRecording(std::nullopt, m_recorderStartError);
            showTransientMessage(tr("음성 녹음을 시작하지 못했습니다. 전사는 계속됩니다."));
        }
    }
    m_recorderStartError.reset();
    for (const auto& segment : backfilled) {
        m_historyWriter->record(segment);
        if (segment.translatedText) m_historyWriter->updateTranslation(segment.id, *segment.translatedText);
    }
    syncOverlayControls();
    if (backfill && !backfilled.isEmpty()) showTransientMessage(tr("최근 자막부터 기록을 시작했습니다"));
}

void AppState::prepareRecorder() {
    m_recorderStartError.reset();
    if (m_audioRecorder || !m_settings.saveMeetingAudio()) return;
    m_recorderIssue.reset();
    QPointer<AppState> self(this);
    try {
        if (!m_services.createRecorder) throw RecordingError(tr("음성 녹음을 시작하지 못했습니다. 전사는 계속됩니다."));
        m_audioRecorder = m_services.createRecorder(
            [self](const QString& url, MeetingAudioRecorder::FileState state, const QString& message) {
                runOnMain([self, url, state, message] {
                    if (self) self->handleRecorderFailure(url, state, message);
                });
            });
    } catch (const std::exception& e) {
        m_recorderStartError = describeException(e);
    }
}

void AppState::finishRecording(bool reportSaved) {
    if (m_services.capture) m_services.capture->setRecordingSink(nullptr);
    m_recorderStartError.reset();
    if (auto recorder = std::exchange(m_audioRecorder, nullptr)) {
        // A recorder made for a meeting that never opened (a start stopped at once) is nobody's.
        const bool meetingOpen = m_historyWriter && m_historyWriter->currentMeeting();
        const auto result = recorder->finish();
        if (m_historyWriter)
            m_historyWriter->attachRecording(
                result.frames > 0 ? std::optional<QString>(QFileInfo(recorder->url()).fileName()) : std::nullopt,
                result.error);
        if (result.frames == 0 || !meetingOpen) QFile::remove(recorder->url());
        if (result.error) showTransientMessage(tr("녹음 저장 중 오류가 발생했습니다. 회의 기록에서 확인해 주세요."));
    }
    if (m_historyWriter) {
        if (QObject* meeting = m_historyWriter->finish()) {
            autoExportMeeting(meeting);
            if (const auto failure = m_historyWriter->saveError()) {
                // The overlay may already be gone at stop: the alert makes sure it is seen.
                showTransientMessage(tr("회의 기록을 저장하지 못했습니다. 저장 공간을 확인해 주세요."));
                if (m_services.presentAlert)
                    presentDetachedAlert(m_services.presentAlert,
                                         AlertRequest{tr("회의 기록을 저장하지 못했습니다"),
                                                      tr("저장 공간을 확보하면 앱이 열려 있는 동안 다시 저장합니다. "
                                                         "오류: %1").arg(*failure),
                                                      {tr("확인")}});
            } else if (reportSaved) {
                showTransientMessage(tr("회의 기록이 저장되었습니다"));
            }
        }
    }
    m_recordingTimelineOffset = 0;
    syncOverlayControls();
}

void AppState::toggleRecording() {
    using K = TranslationStatus::Kind;
    if (!(m_status.is(K::translating) || m_status.is(K::paused))) return;
    if (!m_historyWriter) {
        showTransientMessage(tr("회의 기록 저장소를 사용할 수 없습니다"));
        return;
    }
    if (m_historyWriter->currentMeeting()) {
        finishRecording(true);
        setActiveSessionMode(TranslationSessionMode::captionsOnly);
        if (m_activeSpeakerMode == SpeakerMode::detailed) setActiveSpeakerMode(SpeakerMode::sourceSeparated);
    } else {
        setActiveSessionMode(TranslationSessionMode::recording);
        startRecording(true);
    }
    syncOverlayControls();
}

void AppState::handleRecorderFailure(const QString& url, MeetingAudioRecorder::FileState state, const QString& message) {
    using S = MeetingAudioRecorder::FileState;
    if (!m_audioRecorder || m_audioRecorder->url() != url) return;
    // While the file takes no audio the meeting keeps the reason, so that a meeting cut short by a
    // crash says why its recording ends early; once the held audio is written it has none.
    if (m_historyWriter)
        m_historyWriter->attachRecording(QFileInfo(url).fileName(),
                                         state == S::writing ? std::nullopt : std::optional<QString>(message));
    // Said where it stays visible (the overlay's badge and the menu) and as a notification, not
    // only in a passing overlay message.
    switch (state) {
    case S::held: m_recorderIssue = tr("저장 공간이 생기면 이어서 저장합니다 (%1)").arg(message); break;
    case S::writing: m_recorderIssue.reset(); break;
    case S::stopped: m_recorderIssue = message; break;
    }
    syncOverlayControls();
    if (state != S::writing && m_services.notifications)
        m_services.notifications->postRecordingInterrupted(state == S::held, message);
    switch (state) {
    case S::held: showTransientMessage(tr("녹음을 저장하지 못하고 있습니다. 공간이 생기면 이어서 저장합니다.")); break;
    case S::writing: showTransientMessage(tr("녹음을 다시 저장하고 있습니다. 빠진 부분은 없습니다.")); break;
    case S::stopped: showTransientMessage(tr("녹음 저장이 중단되었습니다. 전사는 계속됩니다.")); break;
    }
}

void AppState::autoExportMeeting(QObject* meeting) {
    const QString folder = m_settings.transcriptFolderPath();
    if (folder.isEmpty() || !m_services.exportMeeting) return;
    try {
        m_services.exportMeeting(meeting, folder);
    } catch (const std::exception& e) {
        // The session may be over and the overlay gone: a notification says it, and opens the meeting.
        if (auto* kept = qobject_cast<Meeting*>(meeting); kept && m_services.postExportFailed)
            m_services.postExportFailed(notificationMeetingID(*kept), kept->title(), describeException(e));
    }
}

// MARK: - Pause, stop, teardown

void AppState::drainThenTeardown(std::function<void()> then, std::function<void()> continuation) {
    m_isDraining = true;
    emit isTearingDownChanged();
    runDrain(QPointer<AppState>(this), std::move(then), std::move(continuation));
}

QCoro::Task<> AppState::runDrain(QPointer<AppState> self, std::function<void()> then,
                                 std::function<void()> continuation) {
    if (self->m_liveReaders > 0 && self->m_activeSTTSessionID) {
        // The audio ends; the engines deliver their last finals and end their event streams.
        if (self->m_services.capture) self->m_services.capture->stop();
        QPointer<AppState> weak = self;
        TimerHandle timeout = self->m_clock->schedule(engineDrainTimeout, [weak] {
            if (weak) emit weak->engineDrainEnded();
        });
        // Resumed once, by the first end of the drain (the readers or the timeout, whichever comes
        // first) or by the controller going away; a second end finds nobody waiting.
        struct DrainEnd {
            QPointer<AppState> app;
            bool await_ready() const noexcept { return !app || app->m_liveReaders == 0; }
            void await_suspend(std::coroutine_handle<> handle) {
                auto done = std::make_shared<bool>(false);
                auto connections = std::make_shared<std::array<QMetaObject::Connection, 2>>();
                auto resume = [handle, done, connections] {
                    if (std::exchange(*done, true)) return;
                    for (auto& c : *connections) QObject::disconnect(c);
                    handle.resume();
                };
                (*connections)[0] = QObject::connect(app.data(), &AppState::engineDrainEnded, app.data(), resume, Qt::QueuedConnection);
                (*connections)[1] = QObject::connect(app.data(), &QObject::destroyed, resume);
            }
            void await_resume() const noexcept {}
        };
        DrainEnd drainEnd{self};
        co_await drainEnd;
        timeout.cancel();
        if (!self) co_return;
    }
    self->m_isDraining = false;
    then();
    const auto command = std::exchange(self->m_deferredCommand, std::nullopt);
    const auto settingChange = std::exchange(self->m_deferredSettingChange, std::nullopt);
    emit self->isTearingDownChanged();
    if (command && command->kind == DeferredCommand::Kind::stop) {
        self->runDeferredCommand(*command);
        co_return;
    }
    if (continuation) continuation();
    if (!self) co_return;
    if (settingChange) self->applyRuntimeSettingChange(*settingChange);
    if (!self) co_return;
    if (command) self->runDeferredCommand(*command);
}

void AppState::deferCommand(DeferredCommand command) {
    if (m_deferredCommand && m_deferredCommand->kind == DeferredCommand::Kind::stop) return;
    if (command.kind == DeferredCommand::Kind::stop) {
        // The stop shows at once; the session ends when the engines have delivered their finals.
        hideOverlay();
        m_subtitleStore->setPhase(PipelinePhase::idle());
    }
    m_deferredCommand = std::move(command);
}

void AppState::runDeferredCommand(const DeferredCommand& command) {
    using K = TranslationStatus::Kind;
    switch (command.kind) {
    case DeferredCommand::Kind::stop: stopSession(); return;
    case DeferredCommand::Kind::pause: pauseSession(); return;
    case DeferredCommand::Kind::start:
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
    if (m_isDraining) {
        deferCommand({DeferredCommand::Kind::stop, std::nullopt, std::nullopt});
        return;
    }
    const bool meetingOpen = m_historyWriter && m_historyWriter->currentMeeting().has_value();
    const bool active = m_status.is(K::starting) || m_status.is(K::translating) || m_status.is(K::paused) || meetingOpen;
    hideOverlay();
    m_subtitleStore->setPhase(PipelinePhase::idle());
    if (!active) {
        setActiveSessionMode(std::nullopt);
        setActiveSpeakerMode(std::nullopt);
        if (continuation) continuation();
        return;
    }
    ++m_translationStartGeneration;
    drainThenTeardown(
        [this] {
            flushTranscriptBoundaries(true);
            finishRecording(false);
            teardownPipeline();
            setActiveSessionMode(std::nullopt);
            setActiveSpeakerMode(std::nullopt);
            setStatus(TranslationStatus::idle());
        },
        std::move(continuation));
}

void AppState::pauseSession() {
    if (m_isDraining) {
        deferCommand({DeferredCommand::Kind::pause, std::nullopt, std::nullopt});
        return;
    }
    if (!isStartingOrTranslating()) return;
    m_subtitleStore->setPhase(PipelinePhase::paused());
    drainThenTeardown([this] {
        flushTranscriptBoundaries(true);
        teardownPipeline();
        setStatus(TranslationStatus::paused());
    });
}

void AppState::handleOverlayClose() {
    using K = TranslationStatus::Kind;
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
    if (m_captureStop) {
        m_captureStop->request_stop();
        m_captureStop.reset();
    }
    if (m_services.capture) m_services.capture->stop();
    resetTranscriptBoundaries();
    m_activeSTTSessionID.reset();
    m_liveReaders = 0;
    stopAudioHealthMonitor();
    if (m_translationScheduler) m_translationScheduler->stop();
    m_translationScheduler.reset();
    if (m_microphoneTranslationScheduler) m_microphoneTranslationScheduler->stop();
    m_microphoneTranslationScheduler.reset();
    auto engines = std::exchange(m_sttEngines, {});
    for (auto& [lane, engine] : engines)
        if (engine) stopEngineLater(engine);
    if (auto engine = std::exchange(m_translationEngine, nullptr)) shutdownEngineLater(engine);
    if (auto engine = std::exchange(m_microphoneTranslationEngine, nullptr)) shutdownEngineLater(engine);
}

void AppState::hideOverlay() {
    auto& overlay = m_services.overlay;
    if (overlay && overlay->hasPanel() && overlay->isVisible()) {
        overlay->setCompact(false);
        overlay->orderOut();
        overlay->removeHeaderMonitors();
    }
    setIsOverlayShown(false);
}

void AppState::showTransientMessage(const QString& text) {
    if (m_transientMessageTask) m_transientMessageTask->cancel();
    m_overlayControls->setTransientMessage(text);
    QPointer<AppState> self(this);
    m_transientMessageTask = m_clock->schedule(transientMessageDuration, [self] {
        if (self) self->m_overlayControls->setTransientMessage(std::nullopt);
    });
}

void AppState::resumeFromOverlay() {
    if (m_isDraining) {
        deferCommand({DeferredCommand::Kind::start, std::nullopt, std::nullopt});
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
    if (m_settings.microphoneLanguage() == QLatin1String("auto")) {
        if (m_isDraining) {
            m_deferredSettingChange = RuntimeSettingChange::microphoneLanguage;
        } else if (isStartingOrTranslating()) {
            drainThenTeardown(
                [this] {
                    flushTranscriptBoundaries(true);
                    setStatus(TranslationStatus::paused());
                    teardownPipeline();
                },
                [this] { startTranslation(true); });
        }
    } else {
        m_settings.setMicrophoneLanguage(QStringLiteral("auto"));
    }
    showTransientMessage(tr("첫 발화에서 언어를 다시 감지합니다"));
}

// MARK: - Audio health

void AppState::startAudioHealthMonitor() {
    if (m_audioHealthTimer) m_audioHealthTimer->cancel();
    QPointer<AppState> self(this);
    m_audioHealthTimer = m_clock->schedule(std::chrono::seconds(1), [self] {
        if (self) self->checkAudioHealth();
    });
}

void AppState::checkAudioHealth() {
    const auto threshold = m_clock->now() - std::chrono::seconds(3);
    setHasRecentSystemAudio(m_lastSystemAudioAt && *m_lastSystemAudioAt >= threshold);
    setHasRecentMicrophoneAudio(m_lastMicrophoneAudioAt && *m_lastMicrophoneAudioAt >= threshold);
    startAudioHealthMonitor();
}

void AppState::stopAudioHealthMonitor() {
    if (m_audioHealthTimer) m_audioHealthTimer->cancel();
    m_audioHealthTimer.reset();
    m_lastSystemAudioAt.reset();
    m_lastMicrophoneAudioAt.reset();
    setHasRecentSystemAudio(false);
    setHasRecentMicrophoneAudio(false);
    setAudioInputIssue(std::nullopt);
}

void AppState::handleAudioLevel(MeetingAudioSource source, float level) {
    if (level < 0.001f) return;
    if (source == MeetingAudioSource::microphone) {
        m_lastMicrophoneAudioAt = m_clock->now();
        setHasRecentMicrophoneAudio(true);
    } else {
        m_lastSystemAudioAt = m_clock->now();
        setHasRecentSystemAudio(true);
    }
}

// MARK: - Outside events

void AppState::applyRuntimeSettingChange(RuntimeSettingChange change) {
    syncOverlayControls();
    if (m_isDraining) {
        // Carried out once the drain ended (a restart then reads the settings anyway).
        if (change != RuntimeSettingChange::captureMicrophoneAudio) m_deferredSettingChange = change;
        return;
    }
    if (!isStartingOrTranslating()) return;
    if (m_isApplyingRuntimeSettingsChange) return;
    m_isApplyingRuntimeSettingsChange = true;
    switch (change) {
    case RuntimeSettingChange::microphoneLanguage:
        drainThenTeardown(
            [this] {
                flushTranscriptBoundaries(true);
                setStatus(TranslationStatus::paused());
                teardownPipeline();
            },
            [this] { startTranslation(true); });
        break;
    case RuntimeSettingChange::captureMicrophoneAudio:
        if (m_services.capture) m_services.capture->setMicrophoneEnabled(m_settings.captureMicrophoneAudio());
        m_lastMicrophoneAudioAt.reset();
        setHasRecentMicrophoneAudio(false);
        setAudioInputIssue(std::nullopt);
        break;
    default: {
        const TranslationSessionMode mode = m_activeSessionMode.value_or(TranslationSessionMode::captionsOnly);
        const SpeakerMode speakerMode = m_activeSpeakerMode.value_or(m_settings.lastUsedSpeakerMode());
        QPointer<AppState> self(this);
        // The stop may wait for the engines' last finals; the new session starts after it.
        stopSessionThen([self, mode, speakerMode] {
            if (self) self->startSession(mode, speakerMode);
        });
        break;
    }
    }
    m_isApplyingRuntimeSettingsChange = false;
}

void AppState::handleMicActivityChange(bool active) {
    if (m_isMicActive != active) {
        m_isMicActive = active;
        emit isMicActiveChanged();
    }
    if (active && m_settings.askOnMicActivity() && !isStartingOrTranslating() && m_services.notifications)
        m_services.notifications->postMicActivity();
}

void AppState::bootstrap() {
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
        m_services.startHotKeys(m_settings.translationHotKey(), m_settings.overlayHotKey(),
                                [self](SessionHotKeyAction action) {
                                    if (self) self->handleHotKey(action);
                                });
    }
}

QVariant AppState::notificationMeetingID(const Meeting& meeting) {
    const PersistentIdentifier id = meeting.persistentModelID();
    if (!id.isValid()) return {};
    return QString::fromUtf8(id.toJson());
}

void AppState::notifySummaryFailed(const Meeting& meeting, const QString& message) {
    if (m_services.postSummaryFailed) m_services.postSummaryFailed(notificationMeetingID(meeting), meeting.title(), message);
}

void AppState::openMeetingFromNotification(const QVariant& meetingID) {
    setRequestedHistoryMeetingID(meetingID);
    setRequestedHistoryWindowMode(HistoryWindowMode::records);
    if (presentHistoryWindow) presentHistoryWindow();
}

}  // namespace velunt
