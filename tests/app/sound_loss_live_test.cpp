// A microphone that goes missing during a recorded session and stays away across the session's
// own pause and a rebuild, end to end: real capture on a sound server of the test's own (its only
// microphone unloaded, later loaded again), the real history store on disk, notices through the
// notification manager to a stand-in notification service on the test's session bus. One
// absence is one note in the stored meeting and one notice on the desktop.

#include "app/app_state.h"
#include "app/capture_engine_session.h"
#include "app/history_meeting_writer.h"
#include "app/notification_manager.h"
#include "app/production_services.h"
#include "app_fakes.h"
#include "audio/pulse_test_util.h"
#include "fake_notification_server.h"
#include "history/history_writer.h"
#include "history/meeting.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"
#include "stored_history.h"
#include "support/test_env.h"

#include <QDBusConnection>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using namespace std::chrono_literals;
using K = AppState::TranslationStatus::Kind;

QString q(const char* s) { return QString::fromUtf8(s); }

// The index of the module that made a device, on the server PULSE_SERVER names.
QString moduleOf(const QString& device) {
    const QString modules = test::WithoutMicrophone::pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
    for (const QString& line : modules.split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("source_name=") + device)) return line.section(QLatin1Char('\t'), 0, 0).trimmed();
    return {};
}

class SoundLossLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasPulseAudio()) GTEST_SKIP() << "no PulseAudio test server";
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
        notificationService = std::make_unique<test::FakeNotificationServer>();
        if (!notificationService->isRegistered()) GTEST_SKIP() << "notification name taken";
        ASSERT_TRUE(soundServer.start());
        env = std::make_unique<test::ScopedEnv>("PULSE_SERVER", soundServer.address());

        settings = std::make_unique<AppSettings>(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
        settings->setSttEngine(STTEngineKind::whisper);
        settings->setTranslationEngine(TranslationEngineKind::mlx);
        settings->setSourceLanguage(QStringLiteral("en"));
        settings->setTargetLanguage(QStringLiteral("ko"));
        settings->setCaptureMicrophoneAudio(true);
        settings->setMicrophoneLanguage(QStringLiteral("auto"));
        settings->setSaveMeetingAudio(false);
        settings->setTranscriptFolderPath(QString());

        production = makeProductionServices();
        production->notificationManager().configure();
        AppServices services = production->services;
        // Engines that take the lanes' audio and end with it.
        services.makeSTTEngine = [](const STTEngineRequest& request) { return std::make_shared<test::FakeSTTEngine>(request); };
        services.makeTranslationEngine = [](const TranslationEngineRequest&) { return std::shared_ptr<TranslationEngine>(); };
        state = std::make_unique<AppState>(*settings, std::move(services));
        history.attach(ModelContainer::open(dir.filePath(QStringLiteral("history.store"))), *state);
    }

    void TearDown() override {
        if (state) {
            state->stopSession();
            test::waitUntil([&] { return !state->isTearingDown(); }, 60s);
        }
        state.reset();
        production.reset();
    }

    bool running() const { return state->status().is(K::translating) && !state->isTearingDown(); }
    // The notices of a lost microphone posted so far.
    int microphoneNotices() const {
        int count = 0;
        for (const auto& call : notificationService->calls())
            if (call.summary == q("마이크 소리가 끊겼습니다")) ++count;
        return count;
    }
    // Lets the notice's wait pass several times over while the loss lasts (a notice due for
    // this stretch would be posted within it).
    void letTheNoticeWaitPass() {
        test::waitUntil([] { return false; }, 3 * std::chrono::duration_cast<std::chrono::milliseconds>(AppState::soundNoticeDelay));
        ASSERT_TRUE(state->microphoneSoundIssue()) << "the microphone is still lost";
    }

    test::PrivateSoundServer soundServer;
    std::unique_ptr<test::ScopedEnv> env;
    std::unique_ptr<test::FakeNotificationServer> notificationService;
    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ProductionServices> production;
    test::StoredHistory history;
    std::unique_ptr<AppState> state;
};

TEST_F(SoundLossLiveTest, AMicrophoneAwayAcrossAPauseAndARebuildIsOneNoteAndOneNotice) {
    state->startSession(TranslationSessionMode::recording, SpeakerMode::sourceSeparated);
    ASSERT_TRUE(test::waitUntil([&] { return running(); }, 60s))
        << (state->status().is(K::failed) ? state->status().failureText().toStdString() : std::string());
    ASSERT_TRUE(test::waitUntil([&] { return production->capture().engine().microphone().isRunning(); }, 60s));
    ASSERT_FALSE(state->audioInputIssue());

    const QString microphoneModule = moduleOf(QStringLiteral("private_mic_src"));
    ASSERT_FALSE(microphoneModule.isEmpty());
    ASSERT_TRUE(soundServer.pactl({QStringLiteral("unload-module"), microphoneModule}));
    ASSERT_TRUE(test::waitUntil([&] { return state->microphoneSoundIssue().has_value(); }, 60s))
        << "the microphone's loss was not reported";
    ASSERT_TRUE(test::waitUntil([&] { return microphoneNotices() == 1; }, 60s)) << "the loss was never told";

    // A pause and its resume: the resumed capture finds no microphone and waits for it.
    state->pauseSession();
    ASSERT_TRUE(test::waitUntil([&] { return state->status().is(K::paused) && !state->isTearingDown(); }, 60s));
    state->resumeFromOverlay();
    ASSERT_TRUE(test::waitUntil([&] { return running() && state->microphoneSoundIssue(); }, 60s))
        << "the resumed session does not wait for the microphone";
    ASSERT_NO_FATAL_FAILURE(letTheNoticeWaitPass());

    // A rebuild of the same session (the microphone's language detected anew).
    const auto generations = state->sttEngines();
    state->redetectMicrophoneLanguage();
    ASSERT_TRUE(test::waitUntil([&] { return running() && state->sttEngines() != generations && state->microphoneSoundIssue(); }, 60s))
        << "the rebuilt session does not wait for the microphone";
    ASSERT_NO_FATAL_FAILURE(letTheNoticeWaitPass());

    // The microphone comes back.
    ASSERT_TRUE(soundServer.pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                   QStringLiteral("source_name=private_mic_src"), QStringLiteral("master=private_mic.monitor")}));
    ASSERT_TRUE(test::waitUntil([&] { return !state->microphoneSoundIssue(); }, 60s)) << "the microphone did not come back";
    state->stopSession();
    ASSERT_TRUE(test::waitUntil([&] { return state->status().is(K::idle) && !state->isTearingDown(); }, 60s));

    EXPECT_EQ(microphoneNotices(), 1);
    const std::vector<Meeting*> meetings = history.container->mainContext().fetchMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    const QStringList notes = meetings[0]->recordingError().value_or(QString()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(notes.size(), 1) << notes.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(notes[0].startsWith(q("마이크 소리가 끊겼습니다 ("))) << notes[0].toStdString();
    EXPECT_FALSE(notes[0].contains(q("부터"))) << "the note ends where the microphone came back: " << notes[0].toStdString();
}

}  // namespace
}  // namespace velunt
