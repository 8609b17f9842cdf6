// The session controller over the real meeting history (a SQLite file), the real recorder factory
// and the meeting writer adapter; capture and engines are fakes and time is a manual clock.

#include "app_state_fixture.h"

#include "app/app_entry.h"
#include "app/app_state_controller.h"
#include "app/capture_engine_session.h"
#include "app/menu_bar_model.h"
#include "app/history_meeting_writer.h"
#include "app/overlay_session_host.h"
#include "app/session_platform_services.h"
#include "audio/meeting_audio_recorder.h"
#include "audio/pulse_test_util.h"
#include "audio/recording_length.h"
#include "audio/recording_repair.h"
#include "history/history_writer.h"
#include "history/meeting.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history/open_meeting_repair.h"
#include "history/sqlite_db.h"
#include "history_window/history_window_view.h"
#include "history_window/history_window_widgets.h"
#include "history_window/meeting_detail_view_model.h"
#include "history_window/meeting_summary_jobs.h"
#include "history_window/meeting_detail_view.h"
#include "overlay/overlay_panel.h"
#include "overlay/overlay_view_logic.h"
#include "overlay/overlay_widgets.h"
#include "overlay/start_choice_panel.h"
#include "overlay/subtitle_overlay_view.h"
#include "support/own_disk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace velunt;
using namespace velunt::test;
using namespace std::chrono_literals;

namespace {

using Lane = MeetingAudioLane;

std::shared_ptr<PcmBuffer> toneBlock(long& n) {
    PcmBuffer block(AudioFormat::meeting(), 4800);
    block.setFrameLength(4800);
    for (float& x : block.floatPlane(0))
        x = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(n++) / 48000));
    return std::make_shared<PcmBuffer>(block);
}

// Takes every write until `budget` bytes have gone, then fails like a full disk.
class FullDiskOutput : public RecordingOutput {
public:
    explicit FullDiskOutput(int budget) : m_budget(budget) {}
    bool write(const uint8_t*, int size, QString& error) override {
        m_budget -= size;
        if (m_budget >= 0) return true;
        error = QStringLiteral("No space left on device");
        return false;
    }
    bool close(QString&) override { return true; }

private:
    int m_budget;
};

// Counts what reaches the file (the encoder writes a fragment at a time).
class CountingFileOutput : public RecordingOutput {
public:
    CountingFileOutput(std::unique_ptr<RecordingOutput> file, std::shared_ptr<std::atomic<qint64>> bytes)
        : m_file(std::move(file)), m_bytes(std::move(bytes)) {}
    bool write(const uint8_t* data, int size, QString& error) override {
        if (!m_file->write(data, size, error)) return false;
        *m_bytes += size;
        return true;
    }
    bool close(QString& error) override { return m_file->close(error); }

private:
    std::unique_ptr<RecordingOutput> m_file;
    std::shared_ptr<std::atomic<qint64>> m_bytes;
};

class AppHistoryTest : public AppStateFixture {
protected:
    void SetUp() override {
        AppStateFixture::SetUp();
        QDir(MeetingAudioRecorder::recordingsDirectory()).removeRecursively();
        storePath = dir.filePath(QStringLiteral("history.store"));
        container = ModelContainer::open(storePath);
        historyWriter = std::make_unique<HistoryWriter>(container->mainContext(), clock);
        meetingWriter = std::make_unique<HistoryMeetingWriter>(*historyWriter);
    }

    void TearDown() override {
        AppStateFixture::TearDown();
        meetingWriter.reset();
        historyWriter.reset();
        container.reset();
    }

    // The fixture's services with the production recorder factory.
    void makeHistoryApp() {
        AppServices services = makeServices();
        AppServices platform;
        installSessionPlatformServices(platform);
        services.createRecorder = platform.createRecorder;
        services.exportMeeting = [this](QObject* meeting, const QString& folder) {
            auto* stored = qobject_cast<Meeting*>(meeting);
            exported.push_back({stored ? stored->title() : QString(), stored && stored->endedAt(), folder});
        };
        app = std::make_unique<AppState>(*settings, std::move(services));
        app->setHistoryWriter(meetingWriter.get());
    }

    // What another connection finds in the store file.
    struct StoredMeeting {
        QString sttEngine, translationEngine;
        bool ended = false;
        std::optional<QString> recordingFileName, recordingError;
        std::vector<std::tuple<QString, double, std::optional<double>, std::optional<QString>>> segments;
    };
    std::vector<StoredMeeting> storedMeetings() const {
        auto reader = ModelContainer::open(storePath);
        std::vector<StoredMeeting> result;
        for (Meeting* m : reader->mainContext().fetchMeetings()) {
            StoredMeeting s{m->sttEngine(), m->translationEngine(), m->endedAt().has_value(), m->recordingFileName(),
                            m->recordingError(), {}};
            for (MeetingSegment* seg : m->orderedSegments())
                s.segments.emplace_back(seg->originalText(), seg->start(), seg->end(), seg->translatedText());
            result.push_back(std::move(s));
        }
        return result;
    }

    static QStringList recordingFiles() {
        return QDir(MeetingAudioRecorder::recordingsDirectory()).entryList({QStringLiteral("*.m4a")}, QDir::Files);
    }

    // The application's options over this session, with no update check; a quit counts `quits`.
    AppEntryOptions entryOptions(int& quits) {
        AppEntryOptions entry;
        entry.runningTests = true;
        entry.clock = clock;
        entry.updateFeedUrl = QUrl(QStringLiteral("http://127.0.0.1:9/feed.json"));
        entry.openHistoryStore = [](bool) { return true; };
        entry.quitApplication = [&quits] { ++quits; };
        return entry;
    }

    void finalAt(const QString& text, double start, double end, Lane lane = Lane::system) {
        send(lane, STTFinal{QUuid::createUuid(), text, start, end, std::nullopt});
        advance(1500ms);  // the boundary coalescer lets the final through
    }

    struct Exported {
        QString title;
        bool ended = false;
        QString folder;
    };
    std::vector<Exported> exported;
    QString storePath;
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<HistoryWriter> historyWriter;
    std::unique_ptr<HistoryMeetingWriter> meetingWriter;
};

TEST_F(AppHistoryTest, RecordingSwitchedOnMidSessionBackfillsIntoTheStoreAndOffKeepsCaptions) {
    settings->setSaveMeetingAudio(true);
    makeHistoryApp();
    startRunning();
    for (int i = 0; i < 12; ++i) finalAt(QStringLiteral("Sentence number %1 is here.").arg(i), i * 10.0, i * 10.0 + 4);
    EXPECT_TRUE(storedMeetings().empty());

    // On at two minutes: the last 60 s come along, re-timed to start at 0.
    overlay->actions.onToggleRecording();
    ASSERT_TRUE(historyWriter->currentMeeting());
    EXPECT_EQ(app->recordingTimelineOffset(), 50);
    auto recorder = app->audioRecorder();
    ASSERT_TRUE(recorder);
    EXPECT_EQ(capture->sink, recorder);
    EXPECT_EQ(QFileInfo(recorder->url()).absolutePath(), QDir(MeetingAudioRecorder::recordingsDirectory()).absolutePath());
    EXPECT_TRUE(QFileInfo(recorder->url()).fileName().endsWith(QStringLiteral(".m4a")));
    EXPECT_TRUE(QFileInfo::exists(recorder->url()));
    EXPECT_EQ(historyWriter->currentMeeting()->recordingFileName(), QFileInfo(recorder->url()).fileName());

    // The mix loop writes two seconds of audio; a live final lands on the meeting's timeline.
    long n = 0;
    for (int i = 0; i < 20; ++i) recorder->append(*toneBlock(n));
    finalAt(QStringLiteral("A later sentence arrives."), 130, 133);

    // Off: the meeting is finished and kept with its recording; captions go on.
    overlay->actions.onToggleRecording();
    EXPECT_FALSE(historyWriter->currentMeeting());
    EXPECT_EQ(app->overlayControls().transientMessage(), q("회의 기록이 저장되었습니다"));
    EXPECT_EQ(app->activeSessionMode(), TranslationSessionMode::captionsOnly);
    EXPECT_EQ(app->status().kind(), K::translating);
    EXPECT_FALSE(capture->sink);

    auto meetings = storedMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    const auto& meeting = meetings.front();
    EXPECT_EQ(meeting.sttEngine, QStringLiteral("whisper"));
    EXPECT_EQ(meeting.translationEngine, QStringLiteral("mlx"));
    EXPECT_TRUE(meeting.ended);
    EXPECT_EQ(meeting.recordingFileName, QFileInfo(recorder->url()).fileName());
    EXPECT_FALSE(meeting.recordingError);
    EXPECT_TRUE(QFileInfo(recorder->url()).size() > 0);
    // Starts 50 … 110 back-filled as 0 … 60, then the live one at 130 − 50.
    ASSERT_EQ(meeting.segments.size(), 8u);
    EXPECT_EQ(std::get<0>(meeting.segments.front()), QStringLiteral("Sentence number 5 is here."));
    EXPECT_EQ(std::get<1>(meeting.segments.front()), 0);
    EXPECT_EQ(std::get<2>(meeting.segments.front()), 4);
    EXPECT_EQ(std::get<1>(meeting.segments[6]), 60);
    EXPECT_TRUE(std::get<3>(meeting.segments[6]));  // translations come along
    EXPECT_EQ(std::get<0>(meeting.segments.back()), QStringLiteral("A later sentence arrives."));
    EXPECT_EQ(std::get<1>(meeting.segments.back()), 80);
    EXPECT_EQ(std::get<2>(meeting.segments.back()), 83);

    // Captions after the meeting stay out of the store.
    finalAt(QStringLiteral("Only a caption now."), 140, 142);
    EXPECT_TRUE(shown(QStringLiteral("Only a caption now.")));
    EXPECT_EQ(storedMeetings().front().segments.size(), 8u);
    stopAndSettle();
    EXPECT_EQ(storedMeetings().size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(recorder->url()));
}

TEST_F(AppHistoryTest, AnEmptyMeetingDisappearsAndItsSilentRecordingIsDeleted) {
    settings->setSaveMeetingAudio(true);
    makeHistoryApp();
    startRunning(TranslationSessionMode::recording);
    ASSERT_TRUE(historyWriter->currentMeeting());
    auto recorder = app->audioRecorder();
    ASSERT_TRUE(recorder);
    const QString file = recorder->url();
    EXPECT_TRUE(QFileInfo::exists(file));
    // The meeting is in the store while it runs.
    EXPECT_EQ(storedMeetings().size(), 1u);

    // Only a partial: nothing final, no audio frame.
    send(Lane::system, STTPartial{QUuid::createUuid(), QStringLiteral("Hello"), 1, std::nullopt});
    stopAndSettle();
    EXPECT_FALSE(historyWriter->currentMeeting());
    EXPECT_TRUE(storedMeetings().empty());
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(recordingFiles().isEmpty());
    EXPECT_EQ(app->status().kind(), K::idle);
}

TEST_F(AppHistoryTest, PauseKeepsTheMeetingAndTheRecorder) {
    settings->setSaveMeetingAudio(true);
    makeHistoryApp();
    startRunning(TranslationSessionMode::recording);
    auto recorder = app->audioRecorder();
    ASSERT_TRUE(recorder);
    long n = 0;
    for (int i = 0; i < 10; ++i) recorder->append(*toneBlock(n));
    finalAt(QStringLiteral("Before the pause."), 2, 4);

    app->pauseSession();
    ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::paused; }));
    ASSERT_TRUE(historyWriter->currentMeeting());
    EXPECT_EQ(app->audioRecorder(), recorder);
    EXPECT_TRUE(storedMeetings().front().recordingFileName);
    EXPECT_FALSE(storedMeetings().front().ended);

    // Resumed: the same recorder goes back into the sink and the meeting's timeline goes on.
    app->resumeFromOverlay();
    settle();
    ASSERT_EQ(app->status().kind(), K::translating);
    EXPECT_EQ(capture->sink, recorder);
    for (int i = 0; i < 10; ++i) recorder->append(*toneBlock(n));
    finalAt(QStringLiteral("After the pause."), 1, 3);
    stopAndSettle();

    auto meetings = storedMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_TRUE(meetings.front().ended);
    EXPECT_EQ(meetings.front().recordingFileName, QFileInfo(recorder->url()).fileName());
    ASSERT_EQ(meetings.front().segments.size(), 2u);
    EXPECT_EQ(std::get<0>(meetings.front().segments[1]), QStringLiteral("After the pause."));
    EXPECT_EQ(std::get<1>(meetings.front().segments[1]), 5);  // 1 s after the latest time before the pause
    EXPECT_TRUE(QFileInfo(recorder->url()).size() > 0);
}

// The meeting's processing card and engine chips after a real session over the store: every engine
// that served the meeting across pauses counts, the summary counts by the engine that made it (not
// the one set now), an online engine is named by the host that received the data, and a meeting
// with nothing to translate says so in both.
TEST_F(AppHistoryTest, TheCardAndTheChipsTellWhatServedTheMeetingAcrossPauses) {
    using S = STTEngineKind;
    using T = TranslationEngineKind;
    using M = SummaryEngineKind;
    // Settings changed while paused, before the resume.
    struct Switch {
        std::optional<S> speech;
        std::optional<T> translation;
    };
    struct Row {
        const char* name;
        S speech;
        T translation;
        const char* target;  // "en" as the meeting's language: nothing to translate
        std::vector<Switch> resumes;
        std::optional<M> summarizedBy;  // none: no summary
        M summaryNow;
        const char* baseUrl;  // OPENAI_BASE_URL; null: unset
        bool local;
        const char* heading;
        const char* note;
        const char* speechChip;
        const char* translationChip;
    };
    const char* localNote = "현재 미팅 노트는 인터넷으로 전송되지 않습니다.";
    const char* other = "https://llm.example.test/v1";
    const Row rows[] = {
        {"all on this computer", S::whisper, T::mlx, "ko", {}, std::nullopt, M::mlx, nullptr, true, "이 컴퓨터에서 처리", localNote,
         "Whisper (로컬)", "AI 모델 번역 (로컬)"},
        {"speech switched to the service at a pause", S::whisper, T::mlx, "ko", {{S::openAI, std::nullopt}}, std::nullopt, M::mlx,
         nullptr, false, "OpenAI에서 처리", "소리와 텍스트가 OpenAI에 전송되었습니다.", "Whisper (로컬), OpenAI (클라우드)",
         "AI 모델 번역 (로컬)"},
        {"translation switched to another host at a pause", S::whisper, T::mlx, "ko", {{std::nullopt, T::openAI}}, std::nullopt,
         M::mlx, other, false, "llm.example.test에서 처리", "번역할 텍스트가 llm.example.test에 전송되었습니다.", "Whisper (로컬)",
         "AI 모델 번역 (로컬), OpenAI (클라우드)"},
        {"online first, on this computer after a resume", S::openAI, T::openAI, "ko", {{S::whisper, T::mlx}}, std::nullopt, M::mlx,
         nullptr, false, "OpenAI에서 처리", "소리와 텍스트가 OpenAI에 전송되었습니다.", "OpenAI (클라우드), Whisper (로컬)",
         "OpenAI (클라우드), AI 모델 번역 (로컬)"},
        {"online translation set, nothing to translate", S::whisper, T::openAI, "en", {}, std::nullopt, M::mlx, nullptr, true,
         "이 컴퓨터에서 처리", localNote, "Whisper (로컬)", "번역 없음"},
        {"summarized through another host, local summaries set now", S::whisper, T::mlx, "ko", {}, M::openAIAPI, M::mlx, other,
         false, "요약은 llm.example.test에서 처리",
         "소리와 텍스트는 이 컴퓨터에서 처리되었습니다. 요약을 만들 때 미팅 노트가 llm.example.test에 전송되었습니다.",
         "Whisper (로컬)", "AI 모델 번역 (로컬)"},
        {"summarized here, online summaries set now", S::whisper, T::mlx, "ko", {}, M::mlx, M::anthropicAPI, nullptr, true,
         "이 컴퓨터에서 처리", "현재 미팅 노트는 인터넷으로 전송되지 않습니다. 요약을 다시 만들면 미팅 노트가 Anthropic에 전송됩니다.",
         "Whisper (로컬)", "AI 모델 번역 (로컬)"},
    };
    const bool hadBaseUrl = qEnvironmentVariableIsSet("OPENAI_BASE_URL");
    const QByteArray oldBaseUrl = qgetenv("OPENAI_BASE_URL");
    keychainValue = QStringLiteral("sk-test");
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.baseUrl) qputenv("OPENAI_BASE_URL", row.baseUrl);
        else qunsetenv("OPENAI_BASE_URL");
        // A store of its own.
        app.reset();
        meetingWriter.reset();
        historyWriter.reset();
        container = ModelContainer::open(dir.filePath(QStringLiteral("history-%1.store").arg(++round)));
        historyWriter = std::make_unique<HistoryWriter>(container->mainContext(), clock);
        meetingWriter = std::make_unique<HistoryMeetingWriter>(*historyWriter);
        settings->setSttEngine(row.speech);
        settings->setTranslationEngine(row.translation);
        settings->setTargetLanguage(QString::fromLatin1(row.target));
        settings->setSummaryEngine(M::mlx);
        makeHistoryApp();
        startRunning(TranslationSessionMode::recording, SpeakerMode::off);
        // The online recognizer hears one mixed lane; the others the system's sound on its own.
        const auto said = [&](const QString& text) { finalAt(text, 1, 2, engine(Lane::system) ? Lane::system : Lane::mixed); };
        said(QStringLiteral("Before the pause."));
        for (const Switch& change : row.resumes) {
            app->pauseSession();
            ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::paused; }));
            if (change.speech) settings->setSttEngine(*change.speech);
            if (change.translation) settings->setTranslationEngine(*change.translation);
            app->resumeFromOverlay();
            settle();
            ASSERT_EQ(app->status().kind(), K::translating);
            ASSERT_TRUE(historyWriter->currentMeeting()) << "the resume goes on in the same meeting";
            said(QStringLiteral("After the pause."));
        }
        stopAndSettle();
        auto meetings = container->mainContext().fetchMeetings();
        ASSERT_EQ(meetings.size(), 1u);
        Meeting* meeting = meetings.front();

        if (row.summarizedBy) {
            settings->setSummaryEngine(*row.summarizedBy);
            MeetingSummaryJobs::Services services;
            services.summarize = [](Meeting&, SummaryEngineKind, const QString&, const QString&, std::stop_token,
                                    MeetingSummaryJobs::Reply reply) {
                reply({QStringLiteral("## 개요\n요약"), {}, false});
            };
            services.exportMeeting = [](Meeting&, const QString&) {};
            MeetingSummaryJobs jobs(*settings, app.get(), services);
            QSignalSpy finished(&jobs, &MeetingSummaryJobs::finished);
            jobs.start(*meeting);
            ASSERT_TRUE(waitUntil([&] { settle(); return finished.count() == 1; }));
        }
        settings->setSummaryEngine(row.summaryNow);
        // What the store holds, read by another connection as the history window does.
        qunsetenv("OPENAI_BASE_URL");
        auto reader = ModelContainer::open(container->path());
        auto stored = reader->mainContext().fetchMeetings();
        ASSERT_EQ(stored.size(), 1u);
        LocalProcessingStatus card(settings.get());
        card.setMeeting(stored.front());
        EXPECT_EQ(card.statement().local, row.local);
        EXPECT_EQ(card.statement().heading, QString::fromUtf8(row.heading));
        EXPECT_EQ(card.statement().note, QString::fromUtf8(row.note));
        const MeetingDetailViewModel model(*stored.front(), {QLocale(QLocale::English), QTimeZone::utc(), {}});
        const auto chips = model.chips();
        ASSERT_GE(chips.size(), 3u);
        EXPECT_EQ(chips[1].text, QString::fromUtf8(row.speechChip));
        EXPECT_EQ(chips[2].text, QString::fromUtf8(row.translationChip));
    }
    if (hadBaseUrl) qputenv("OPENAI_BASE_URL", oldBaseUrl);
    else qunsetenv("OPENAI_BASE_URL");
}

TEST_F(AppHistoryTest, ARecorderFailingOnItsWritingThreadIsStoredAsTheRecordingError) {
    settings->setSaveMeetingAudio(true);
    // The recorder of this run writes into an output that runs full after a few kilobytes.
    AppServices services = makeServices();
    QString path = dir.filePath(QStringLiteral("full.m4a"));
    services.createRecorder = [path](MeetingAudioRecorder::FailureCallback onFailure) {
        return std::make_shared<MeetingAudioRecorder>(path, std::move(onFailure), std::make_unique<FullDiskOutput>(2000));
    };
    app = std::make_unique<AppState>(*settings, std::move(services));
    app->setHistoryWriter(meetingWriter.get());
    // The real capture connects to the sound server off the main thread.
    app->startSession(TranslationSessionMode::recording, SpeakerMode::sourceSeparated);
    ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::translating; }, 30s));
    auto recorder = app->audioRecorder();
    ASSERT_TRUE(recorder);

    // The mix loop's thread writes until the output fails.
    std::thread mixLoop([recorder] {
        long n = 0;
        for (int i = 0; i < 100; ++i) recorder->append(*toneBlock(n));
    });
    mixLoop.join();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return historyWriter->currentMeeting()->recordingError().has_value();
    }));
    // An output that cannot be cut back stops the recording; the error says up to where it holds.
    const auto error = historyWriter->currentMeeting()->recordingError().value_or(QString());
    EXPECT_TRUE(error.startsWith(q("녹음은 처음부터 00:0"))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(q("오류: No space left on device"))) << error.toStdString();
    EXPECT_EQ(app->overlayControls().transientMessage(), q("녹음 저장이 중단되었습니다. 전사는 계속됩니다."));
    EXPECT_FALSE(app->overlayControls().savesAudio());
    EXPECT_EQ(app->overlayControls().recordingIssue(), error);
    EXPECT_EQ(app->status().kind(), K::translating);

    // Without any final the meeting is still kept: it has a recording error to show.
    stopAndSettle();
    auto meetings = storedMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings.front().recordingError, error);
}

QStringList titles(const QList<MenuEntry>& entries) {
    QStringList result;
    for (const MenuEntry& entry : entries) result << entry.title;
    return result;
}


TEST_F(AppHistoryTest, ARecordingOnAFullDiskKeepsItsFileValidAndGoesOnOnceThereIsRoom) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) GTEST_SKIP() << "ffmpeg is needed";
    // The recordings folder is a file system of 256 KiB: about 20 s of audio.
    test::OwnDisk disk(MeetingAudioRecorder::recordingsDirectory(), "256k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    settings->setSaveMeetingAudio(true);
    makeHistoryApp();
    AppStateController menu(*app);
    startRunning(TranslationSessionMode::recording);
    auto recorder = app->audioRecorder();
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(recorder->url().startsWith(MeetingAudioRecorder::recordingsDirectory()));
    long n = 0;
    auto feed = [&](int blocks) {
        for (int i = 0; i < blocks; ++i) recorder->append(*toneBlock(n));
        settle();
    };
    feed(30);
    finalAt(QStringLiteral("Before the disk filled up."), 0, 2);
    EXPECT_FALSE(app->overlayControls().recordingIssue());

    // The disk fills up during the meeting.
    disk.fill();
    feed(30);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return app->overlayControls().recordingIssue().has_value();
    }));
    const QString issue = *app->overlayControls().recordingIssue();
    // Said in the interface's words, not the system's English.
    EXPECT_TRUE(issue.contains(q("저장 공간이 부족합니다"))) << issue.toStdString();
    // Said where it stays: the badge keeps the recording in its label, the menu has a line, and
    // a notification goes out.
    const auto& controls = app->overlayControls();
    EXPECT_TRUE(OverlayViewLogic::recordingBadgeText(controls.isRecording(), controls.recordingStartedAt(), controls.savesAudio(),
                                                     QDateTime::currentDateTimeUtc(), controls.recordingIssue().has_value())
                    .startsWith(q("녹음 멈춤·기록 중")));
    EXPECT_TRUE(titles(MenuBarModel::entries(menu.menuState(), true)).contains(q("녹음 멈춤: ") + issue));
    ASSERT_EQ(notifications->posts.size(), 1);
    EXPECT_TRUE(notifications->posts[0].startsWith(q("recordingHeld:"))) << notifications->posts[0].toStdString();
    EXPECT_EQ(app->status().kind(), K::translating);

    // What reached the disk before it filled up is a valid recording.
    const QString copy = dir.filePath(QStringLiteral("while-full.m4a"));
    ASSERT_TRUE(QFile::copy(recorder->url(), copy));
    const auto [errorsWhileFull, secondsWhileFull] = decodeWithFfmpeg(copy);
    EXPECT_EQ(errorsWhileFull, QString());
    EXPECT_GE(secondsWhileFull, 2.0);

    // Room again: the recording goes on, and says so.
    disk.makeRoom();
    feed(20);
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !app->overlayControls().recordingIssue().has_value();
    }));
    EXPECT_TRUE(app->overlayControls().savesAudio());
    EXPECT_FALSE(historyWriter->currentMeeting()->recordingError());
    EXPECT_FALSE(titles(MenuBarModel::entries(menu.menuState(), true)).join(u'|').contains(q("녹음 멈춤")));
    EXPECT_EQ(app->overlayControls().transientMessage(), q("녹음을 다시 저장하고 있습니다. 빠진 부분은 없습니다."));
    feed(10);

    stopAndSettle();
    const auto meetings = storedMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings.front().recordingFileName, QFileInfo(recorder->url()).fileName());
    EXPECT_FALSE(meetings.front().recordingError);
    // The whole meeting is in the file, the time the disk was full included.
    const auto [errors, seconds] = decodeWithFfmpeg(recorder->url());
    EXPECT_EQ(errors, QString());
    EXPECT_NEAR(seconds, 9.0, 0.1);
}

TEST_F(AppHistoryTest, MicrophoneLanguageKeepsTheMeetingTargetLanguageStartsANewOne) {
    settings->setTranscriptFolderPath(dir.filePath(QStringLiteral("exports")));
    makeHistoryApp();
    startRunning(TranslationSessionMode::recording);
    finalAt(QStringLiteral("First words."), 0, 1);
    const Meeting* first = historyWriter->currentMeeting();
    ASSERT_TRUE(first);

    // The microphone language rebuilds the engines and keeps writing into the same meeting.
    overlay->actions.onSetMicrophoneLanguage(q("ja"));
    ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::translating && !app->isTearingDown(); }));
    EXPECT_EQ(historyWriter->currentMeeting(), first);
    finalAt(QStringLiteral("Second words."), 0, 1);
    EXPECT_TRUE(exported.empty());

    // The target language finishes that meeting (exported) and records into a new one.
    settings->setTargetLanguage(q("ja"));
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return app->status().kind() == K::translating && historyWriter->currentMeeting() &&
               historyWriter->currentMeeting() != first;
    }));
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_TRUE(exported[0].ended);
    EXPECT_EQ(exported[0].folder, dir.filePath(QStringLiteral("exports")));
    finalAt(QStringLiteral("Third words."), 0, 1);
    stopAndSettle();
    ASSERT_EQ(exported.size(), 2u);

    auto meetings = storedMeetings();
    ASSERT_EQ(meetings.size(), 2u);
    std::vector<std::size_t> counts{meetings[0].segments.size(), meetings[1].segments.size()};
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 2}));
    for (const auto& meeting : meetings) EXPECT_TRUE(meeting.ended);
}

TEST_F(AppHistoryTest, TheRealCaptureFeedsTheRecorderAcrossAPause) {
    if (!hasPulseAudio()) GTEST_SKIP() << "needs the test PulseAudio";
    settings->setSaveMeetingAudio(true);
    settings->setCaptureMicrophoneAudio(false);
    auto realCapture = std::make_shared<CaptureEngineSession>();
    // The production recorder file, with a count of the bytes that reach it.
    auto written = std::make_shared<std::atomic<qint64>>(0);
    AppServices services = makeServices();
    services.capture = realCapture;
    services.createRecorder = [written](MeetingAudioRecorder::FailureCallback onFailure) {
        QDir().mkpath(MeetingAudioRecorder::recordingsDirectory());
        const QString path = QDir(MeetingAudioRecorder::recordingsDirectory())
                                 .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".m4a"));
        return std::make_shared<MeetingAudioRecorder>(
            path, std::move(onFailure), std::make_unique<CountingFileOutput>(openRecordingFile(path), written));
    };
    app = std::make_unique<AppState>(*settings, std::move(services));
    app->setHistoryWriter(meetingWriter.get());
    // The real capture connects to the sound server off the main thread.
    app->startSession(TranslationSessionMode::recording, SpeakerMode::sourceSeparated);
    ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::translating; }, 30s));
    auto recorder = app->audioRecorder();
    ASSERT_TRUE(recorder);
    EXPECT_EQ(realCapture->engine().recordingSink().get(), recorder);

    // A tone on the system output reaches the controller's audio health and the recording.
    QTemporaryDir sounds;
    auto player = play(sounds, QStringLiteral("tone.wav"), toneSamples(20, 440));
    ASSERT_TRUE(waitUntil([&] { return app->hasRecentSystemAudio(); }, 30s));
    finalAt(QStringLiteral("Heard over the tone."), 0, 1);

    // Pause: the capture stops and drops the recorder; the meeting and the recorder stay.
    app->pauseSession();
    ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::paused; }, 30s));
    EXPECT_FALSE(realCapture->engine().isCapturing());
    EXPECT_FALSE(realCapture->engine().recordingSink().get());
    EXPECT_EQ(app->audioRecorder(), recorder);
    ASSERT_TRUE(historyWriter->currentMeeting());
    const qint64 beforeResume = *written;

    // Resume: the new capture session writes into the same recorder again.
    app->resumeFromOverlay();
    ASSERT_TRUE(waitUntil([&] { settle(); return app->status().kind() == K::translating; }, 30s));
    EXPECT_EQ(realCapture->engine().recordingSink().get(), recorder);
    ASSERT_TRUE(waitUntil([&] { return *written > beforeResume + 2000; }, 30s)) << "nothing recorded after the resume";
    player->end();

    stopAndSettle();
    EXPECT_FALSE(realCapture->engine().isCapturing());
    auto meetings = storedMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings.front().recordingFileName, QFileInfo(recorder->url()).fileName());
    EXPECT_FALSE(meetings.front().recordingError);
    EXPECT_EQ(QFileInfo(recorder->url()).size(), written->load());
}

TEST_F(AppHistoryTest, WithoutAudioSavingTheMeetingHasNoRecordingFields) {
    makeHistoryApp();
    startRunning(TranslationSessionMode::recording);
    EXPECT_FALSE(app->audioRecorder());
    EXPECT_FALSE(capture->sink);
    finalAt(QStringLiteral("Kept without audio."), 0, 2);
    stopAndSettle();
    auto meetings = storedMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_FALSE(meetings.front().recordingFileName);
    EXPECT_FALSE(meetings.front().recordingError);
    EXPECT_EQ(meetings.front().segments.size(), 1u);
    EXPECT_TRUE(recordingFiles().isEmpty());
}

// The recordings folder is a link to a disk that is not there: the start choice says before the
// start that the audio would not be kept, and a recording session says so on the desktop too,
// while its captions and notes go on.
TEST_F(AppHistoryTest, ADanglingRecordingsLinkIsToldBeforeTheStartAndByANotification) {
    const QString folder = MeetingAudioRecorder::recordingsDirectory();
    const QString nowhere = dir.filePath(QStringLiteral("unmounted-disk/Recordings"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    ASSERT_TRUE(QFile::link(nowhere, folder));
    struct RemoveLink {
        QString path;
        ~RemoveLink() { QFile::remove(path); }
    } removeLink{folder};
    ASSERT_TRUE(QFileInfo(folder).isSymLink());
    ASSERT_FALSE(QFileInfo::exists(folder));

    settings->setSaveMeetingAudio(true);
    auto host = makeOffscreenOverlayHost(clock);
    AppServices services = makeServices();
    AppServices platform;
    installSessionPlatformServices(platform);
    services.createRecorder = platform.createRecorder;
    services.overlay = host;
    app = std::make_unique<AppState>(*settings, std::move(services));
    app->setHistoryWriter(meetingWriter.get());

    // Before the start: the reason beneath the start buttons; recording itself stays possible.
    app->showTranslationOptions();
    settle();
    const QString reason =
        QCoreApplication::translate("velunt::AppState", "녹음 폴더가 없는 곳을 가리키는 링크입니다: %1 → %2").arg(folder, nowhere);
    EXPECT_EQ(app->overlayControls().audioUnavailableReason(), reason);
    auto* panel = host->view()->findChild<StartChoicePanel*>();
    ASSERT_TRUE(panel && panel->isVisibleTo(host->view()));
    ASSERT_TRUE(panel->recordUnavailableLine()->isVisibleTo(host->view()));
    QString line = panel->recordUnavailableLine()->text();
    line.remove(QChar(0x200B));
    EXPECT_EQ(line, QCoreApplication::translate("StartChoicePanel", "원본 음성을 저장할 수 없습니다: %1").arg(reason));
    EXPECT_TRUE(panel->recordButton()->isEnabled());

    // The session: no recording, a notification that says why, captions and notes go on.
    panel->recordButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return app->status().kind() == K::translating;
    }));
    EXPECT_FALSE(app->audioRecorder());
    // Told once the engines deliver: a start they refuse says only that.
    finalAt(QStringLiteral("Kept without audio."), 0, 2);
    EXPECT_TRUE(notifications->posts.contains(q("recordingNotStarted:") + reason))
        << notifications->posts.join(u'|').toStdString();
    EXPECT_EQ(app->overlayControls().transientMessage(), q("음성 녹음을 시작하지 못했습니다. 전사는 계속됩니다."));
    stopAndSettle();
    auto meetings = storedMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_FALSE(meetings.front().recordingFileName);
    EXPECT_EQ(meetings.front().recordingError, reason);
    EXPECT_EQ(meetings.front().segments.size(), 1u);

    // With the link gone the next start choice has nothing to say.
    QFile::remove(folder);
    app->showTranslationOptions();
    settle();
    EXPECT_FALSE(app->overlayControls().audioUnavailableReason());
    EXPECT_FALSE(panel->recordUnavailableLine()->isVisibleTo(host->view()));
    app->dismissStartChoice();
}

TEST_F(AppHistoryTest, AFullDiskIsReportedAndEveryShownCaptionReachesTheStoreOnceThereIsRoom) {
    makeHistoryApp();
    startRunning();
    overlay->actions.onToggleRecording();
    ASSERT_TRUE(historyWriter->currentMeeting());
    finalAt(QStringLiteral("Before the disk filled up."), 0, 2);

    // The store may not grow any more: what a full disk does to its saves.
    auto count = container->connection().prepare("PRAGMA page_count");
    ASSERT_TRUE(count.step());
    const auto pages = count.columnInt(0).value_or(0);
    container->connection().exec(("PRAGMA max_page_count = " + std::to_string(pages)).c_str());
    const QString padding(500, QLatin1Char('.'));
    bool told = false;
    for (int i = 0; i < 30; ++i) {
        finalAt(QStringLiteral("Caption %1 while full").arg(i) + padding, 10.0 + i * 3, 12.0 + i * 3);
        told = told || app->overlayControls().transientMessage() ==
                           q("회의 기록을 저장하지 못하고 있습니다. 저장 공간을 확인해 주세요. 자막은 보관 중이며 계속 다시 저장합니다.");
    }
    EXPECT_TRUE(told) << "the overlay says the transcript is not being saved";
    ASSERT_TRUE(historyWriter->saveError());

    // Stopping while still full: the failure is reported, not "saved".
    stopAndSettle();
    EXPECT_NE(app->overlayControls().transientMessage(), q("회의 기록이 저장되었습니다"));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front().message, q("회의 기록을 저장하지 못했습니다"));

    // Room again: the retry writes everything that was shown, and the meeting's end.
    container->connection().exec("PRAGMA max_page_count = 1073741823");
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(HistoryWriter::saveRetryInterval));
    EXPECT_FALSE(historyWriter->saveError());
    const auto meetings = storedMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_TRUE(meetings.front().ended);
    EXPECT_EQ(meetings.front().segments.size(), 31u);
    EXPECT_FALSE(meetings.front().recordingError) << "everything shown was written: nothing is missing to report";
}

}  // namespace

// Quitting while the meeting being recorded is open in the meeting notes: the window leaves the
// screen (storing the title being typed), the session finishes the meeting and saves it, and the
// application quits once the session is idle, well before the quit deadline.
TEST_F(AppHistoryTest, QuitWithTheRecordedMeetingOpenInTheNotesSavesItBeforeTheDeadline) {
    makeHistoryApp();
    startRunning(TranslationSessionMode::recording);
    ASSERT_TRUE(historyWriter->currentMeeting());
    for (int i = 0; i < 30; ++i)
        finalAt(QStringLiteral("Line %1 of a meeting that is recorded while its notes are open in the window.").arg(i),
                i * 3.0, i * 3.0 + 2);

    AppStateController controller(*app);
    int quits = 0;
    AppEntryOptions entry = entryOptions(quits);
    entry.makeHistoryWindowContent = [&](QWidget* window) -> QWidget* {
        HistoryWindowServices services;
        services.container = container;
        services.historyWriter = historyWriter.get();
        services.appState = app.get();
        services.settings = settings.get();
        services.makeMeetingDetail = [&](Meeting& meeting, const HistoryWindowServices&, QWidget* parent) -> QWidget* {
            MeetingDetailView::Services detail;
            detail.clock = clock;
            return new MeetingDetailView(container->mainContext(), *settings, meeting.persistentModelID(), std::move(detail),
                                         parent);
        };
        return new HistoryWindowView(std::move(services), window);
    };
    VeluntApp velunt(controller, entry);
    velunt.openHistoryWindow();
    ASSERT_NE(velunt.historyWindow(), nullptr);
    auto* history = velunt.historyWindow()->findChild<HistoryWindowView*>();
    ASSERT_NE(history, nullptr);
    history->select(historyWriter->currentMeeting()->persistentModelID());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(velunt.historyWindow()));
    auto* pane = history->findChild<MeetingDetailView*>();
    ASSERT_NE(pane, nullptr);
    pane->titleField()->setDraft(QStringLiteral("분기 계획 회의"));
    settle();

    velunt.requestQuit();
    EXPECT_FALSE(velunt.historyWindow() && velunt.historyWindow()->isVisible());
    auto waited = std::chrono::milliseconds(0);
    while (quits == 0 && waited < VeluntApp::quitStopTimeout - 500ms) {
        advance(100ms);
        waited += 100ms;
    }
    EXPECT_EQ(quits, 1) << "the session never reported idle before the deadline";
    const auto stored = storedMeetings();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].ended);
    EXPECT_EQ(stored[0].segments.size(), 30u);
    auto reader = ModelContainer::open(storePath);
    EXPECT_EQ(reader->mainContext().fetchMeetings().front()->title(), QStringLiteral("분기 계획 회의"));
}

namespace {

// How a recorded session begins and ends: the capture's first block reaches the recorder
// `firstBlockEarly` before capture runs (the recorder is attached before capture starts, the
// meeting opens once it runs); the engines' last words come `lastWordsAfterStop` after the stop
// (none: nothing was being said, the engines end with the audio), and the application may be
// quit right after the stop.
struct StopCase {
    const char* name;
    std::chrono::milliseconds firstBlockEarly;
    std::chrono::milliseconds lastWordsAfterStop;
    bool quit;
};

class MeetingEndTest : public AppHistoryTest, public ::testing::WithParamInterface<StopCase> {};

// A block of the recording at `position` (in samples): a tone where the words are, quiet elsewhere.
std::shared_ptr<PcmBuffer> recordingBlock(long& position, double wordsFrom, double wordsTo) {
    PcmBuffer block(AudioFormat::meeting(), 4800);
    block.setFrameLength(4800);
    for (float& x : block.floatPlane(0)) {
        const double t = static_cast<double>(position++) / 48000;
        x = t >= wordsFrom && t < wordsTo ? 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * t)) : 0.0f;
    }
    return std::make_shared<PcmBuffer>(block);
}

double rms(const std::vector<float>& samples, double from, double to) {
    const auto first = static_cast<std::size_t>(std::max(0.0, from) * 48000);
    const auto last = std::min(samples.size(), static_cast<std::size_t>(std::max(0.0, to) * 48000));
    double sum = 0;
    for (std::size_t i = first; i < last; ++i) sum += double(samples[i]) * samples[i];
    return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0.0;
}

}  // namespace

// The meeting begins with its recording's first frame and ends at the stop, as its recording
// does, however early the recorder took its first block and however long the engines then take
// over the last words (which still come into the meeting); a segment's time in the meeting is
// where its words are in the recording.
TEST_P(MeetingEndTest, TheMeetingLastsAsLongAsItsRecording) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) GTEST_SKIP() << "ffmpeg is needed";
    const StopCase& c = GetParam();
    settings->setSaveMeetingAudio(true);
    makeHistoryApp();
    capture->startTakes = c.firstBlockEarly;
    app->startSession(TranslationSessionMode::recording, SpeakerMode::sourceSeparated);
    settle();
    // The words are at 2–4 s of the recording, where the engines, which begin with the same
    // first block, put them.
    constexpr double wordsFrom = 2.0, wordsTo = 4.0;
    long position = 0;
    for (auto early = 0ms; early < c.firstBlockEarly; early += 100ms) {
        ASSERT_TRUE(capture->sink) << "the recorder is attached before capture starts";
        capture->sink->append(*recordingBlock(position, wordsFrom, wordsTo));
        advance(100ms);
    }
    ASSERT_EQ(app->status().kind(), K::translating);
    ASSERT_TRUE(historyWriter->currentMeeting());
    const QDateTime startedAt = historyWriter->currentMeeting()->startedAt();
    auto recorder = app->audioRecorder();
    ASSERT_TRUE(recorder);
    ASSERT_EQ(capture->sink, recorder);
    auto system = engine(Lane::system);
    auto microphone = engine(Lane::microphone);
    ASSERT_TRUE(system && microphone);
    const bool lateWords = c.lastWordsAfterStop > 0ms;
    system->endsWhenAudioEnds = !lateWords;
    microphone->endsWhenAudioEnds = !lateWords;

    // 12.2 s of sound in all reach the recorder as the clock goes; the words are finished on the way.
    bool told = false;
    while (position < 122 * 4800) {
        recorder->append(*recordingBlock(position, wordsFrom, wordsTo));
        if (!told && static_cast<double>(position) / 48000 > wordsTo + 0.5) {
            system->send(STTFinal{QUuid::createUuid(), QStringLiteral("An early sentence."), wordsFrom, wordsTo, std::nullopt});
            told = true;
        }
        advance(100ms);
    }

    AppStateController controller(*app);
    int quits = 0;
    VeluntApp velunt(controller, entryOptions(quits));

    app->stopSession();
    if (c.quit) velunt.requestQuit();
    if (lateWords) {
        advance(c.lastWordsAfterStop);
        system->send(STTFinal{QUuid::createUuid(), QStringLiteral("The last words."), 11, 12.2, std::nullopt});
        system->finish();
        microphone->finish();
    }
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !app->isTearingDown() && app->status().kind() == K::idle;
    }));
    if (c.quit) {
        for (int i = 0; i < 50 && quits == 0; ++i) advance(100ms);
        EXPECT_EQ(quits, 1);
    }

    const double recorded = static_cast<double>(recorder->framesWritten()) / 48000.0;
    EXPECT_NEAR(recorded, 12.2, 1e-6);
    auto reader = ModelContainer::open(storePath);
    const auto meetings = reader->mainContext().fetchMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    ASSERT_TRUE(meetings.front()->endedAt());
    EXPECT_EQ(meetings.front()->startedAt(), startedAt);
    EXPECT_NEAR(static_cast<double>(startedAt.msecsTo(*meetings.front()->endedAt())) / 1000.0, recorded, 0.05);
    QStringList texts;
    const MeetingSegment* early = nullptr;
    for (MeetingSegment* segment : meetings.front()->segments()) {
        texts << segment->originalText();
        if (segment->originalText() == QStringLiteral("An early sentence.")) early = segment;
    }
    texts.sort();
    EXPECT_EQ(texts, lateWords ? QStringList({QStringLiteral("An early sentence."), QStringLiteral("The last words.")})
                               : QStringList({QStringLiteral("An early sentence.")}));

    // Played from the segment's time, the recording says its words; before them it is quiet.
    ASSERT_TRUE(early);
    const auto samples = test::decodedSamples(recorder->url()).value_or(std::vector<float>{});
    EXPECT_NEAR(static_cast<double>(samples.size()) / 48000.0, recorded, 0.05);
    const double start = early->start(), end = early->end().value_or(start);
    EXPECT_GT(rms(samples, start + 0.1, end - 0.1), 0.2) << "the words are not at " << start << " s";
    EXPECT_LT(rms(samples, start - 1.5, start - 0.2), 0.02) << "sound before the words at " << start << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Stops, MeetingEndTest,
    ::testing::Values(StopCase{"silentTail", 0ms, 0ms, false}, StopCase{"slowLastWords", 0ms, 3000ms, false},
                      StopCase{"stopThenQuit", 0ms, 3000ms, true}, StopCase{"earlyBlockSilentTail", 200ms, 0ms, false},
                      StopCase{"earlyBlockSlowLastWords", 200ms, 3000ms, false},
                      StopCase{"earlyBlockStopThenQuit", 200ms, 3000ms, true},
                      StopCase{"earlierBlockSilentTail", 500ms, 0ms, false},
                      StopCase{"earlierBlockSlowLastWords", 500ms, 3000ms, false},
                      StopCase{"earlierBlockStopThenQuit", 500ms, 3000ms, true}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A recorded meeting paused for a while and then left open by a crash: the meeting keeps how long
// its pause was, and the launch's repair ends it where it was last alive, not a pause too early.
TEST_F(AppHistoryTest, AMeetingACrashLeftOpenAfterAPauseEndsWhereItWasLastAlive) {
    settings->setSaveMeetingAudio(true);
    makeHistoryApp();
    capture->startTakes = 300ms;
    long n = 0;
    // Capture's blocks reach the recorder, from before capture runs, as the clock goes.
    const auto capturing = [&](std::chrono::milliseconds span) {
        for (auto t = 0ms; t < span; t += 100ms) {
            ASSERT_TRUE(capture->sink);
            capture->sink->append(*toneBlock(n));
            advance(100ms);
        }
    };
    app->startSession(TranslationSessionMode::recording, SpeakerMode::sourceSeparated);
    settle();
    capturing(300ms);
    ASSERT_EQ(app->status().kind(), K::translating);
    ASSERT_TRUE(historyWriter->currentMeeting());
    capturing(3000ms);
    // Finals come through once the coalescer has waited for more; the sound goes on meanwhile.
    send(Lane::system, STTFinal{QUuid::createUuid(), QStringLiteral("Before the pause."), 1, 3, std::nullopt});
    capturing(1500ms);

    app->pauseSession();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return app->status().kind() == K::paused && !app->isTearingDown();
    }));
    advance(12'000ms);
    app->resumeFromOverlay();
    settle();
    capturing(300ms);
    ASSERT_EQ(app->status().kind(), K::translating);
    capturing(4000ms);
    send(Lane::system, STTFinal{QUuid::createUuid(), QStringLiteral("After the pause."), 2, 3, std::nullopt});
    capturing(1500ms);
    const QDateTime lastAlive = clock->currentDateTime();
    auto* meeting = historyWriter->currentMeeting();
    ASSERT_TRUE(meeting);
    const QDateTime startedAt = meeting->startedAt();
    const double recorded = static_cast<double>(app->audioRecorder()->framesWritten()) / 48000;
    ASSERT_TRUE(meeting->pausedSeconds());
    EXPECT_NEAR(*meeting->pausedSeconds(), static_cast<double>(startedAt.msecsTo(lastAlive)) / 1000 - recorded, 0.05);
    EXPECT_NEAR(*meeting->pausedSeconds(), 12.0, 0.15);
    EXPECT_EQ(meeting->segments().size(), 2u);

    // The process ends without finishing the meeting or its recording: the file holds the
    // fragments that were complete, up to a second short of the end.
    const auto recorder = app->audioRecorder();
    const QString file = recorder->url();
    app.reset();
    meetingWriter.reset();
    historyWriter.reset();
    const auto inFile = recordingLengthSeconds(file);
    ASSERT_TRUE(inFile);
    ASSERT_GT(*inFile, recorded - 1.1);

    OpenMeetingRepair launch(ModelContainer::open(storePath), [](const QString& path, std::stop_token stop) {
        return RepairedRecording(repairRecording(path, stop).seconds);
    });
    ASSERT_TRUE(waitUntil([&] { return launch.openMeetings() == 0; }, 60s));
    auto reader = ModelContainer::open(storePath);
    const auto meetings = reader->mainContext().fetchMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    ASSERT_TRUE(meetings.front()->endedAt());
    const QDateTime endedAt = *meetings.front()->endedAt();
    EXPECT_NEAR(static_cast<double>(startedAt.msecsTo(endedAt)) / 1000, 12.0 + *inFile, 0.2);
    EXPECT_LE(endedAt, lastAlive);
    EXPECT_LT(endedAt.msecsTo(lastAlive), 1100) << "recorded " << recorded << " s, in the file " << *inFile << " s, paused "
        << meetings.front()->pausedSeconds().value_or(-1);
}
