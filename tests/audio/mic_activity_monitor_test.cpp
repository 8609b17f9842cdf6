#include "audio/mic_activity_monitor.h"
#include "audio/microphone_capture_engine.h"

#include "audio/pulse_test_util.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

using namespace velunt;
using namespace std::chrono_literals;

namespace {

class MicActivityMonitorTest : public testing::Test {
protected:
    void SetUp() override {
        if (!test::hasPulseAudio()) GTEST_SKIP() << "needs the test PulseAudio";
        monitor.onChange = [this](bool active) { changes.push_back(active); };
    }
    // Starts a recording of the default source (the microphone in use).
    std::unique_ptr<test::ChildProcess> record() {
        return std::make_unique<test::ChildProcess>(QStringLiteral("parec"), QStringList{QStringLiteral("--latency-msec=10")});
    }
    // Lets the monitor take in every answer of the sound server it asked for.
    bool settle() {
        test::drainEvents();
        return test::waitUntil([&] { return monitor.pendingRequests() == 0; }, 20s);
    }
    bool waitForConfirmations(int n) {
        return test::waitUntil([&] { return monitor.confirmationsScheduled() >= n; }, 20s);
    }
    // Waits for the monitor to report `active`, letting each confirmation fall due once the
    // server's events scheduled it (the virtual clock moves only then, as it would in real time).
    bool waitForReport(bool active) {
        return test::waitWhileIdle([&] {
            if (clock->pendingCount() > 0) clock->advance(monitor.debounceInterval());
            return monitor.isMicActive() == active;
        });
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    MicActivityMonitor monitor{clock};
    std::vector<bool> changes;
};

}  // namespace

TEST_F(MicActivityMonitorTest, ReportsUseAfterOneSecondAndTheEndOfIt) {
    monitor.start();
    monitor.start();  // a second start does nothing
    ASSERT_TRUE(settle());
    EXPECT_EQ(monitor.watchedSource(), QStringLiteral("velunt_mic_src"));
    EXPECT_EQ(monitor.debounceInterval(), 1000ms);
    EXPECT_FALSE(monitor.isMicActive());
    EXPECT_TRUE(changes.empty());

    auto recorder = record();
    ASSERT_TRUE(waitForConfirmations(1));
    test::drainEvents();
    EXPECT_TRUE(changes.empty());  // not before the second has passed
    clock->advance(999ms);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(changes.empty());
    clock->advance(1ms);
    ASSERT_TRUE(settle());
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_TRUE(monitor.isMicActive());

    recorder->end();
    ASSERT_TRUE(waitForConfirmations(2));
    clock->advance(1s);
    ASSERT_TRUE(settle());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(monitor.confirmationsScheduled(), 2);  // one listener: one confirmation per change
}

TEST_F(MicActivityMonitorTest, AHalfSecondBlipReportsNothing) {
    monitor.start();
    ASSERT_TRUE(settle());
    auto recorder = record();
    ASSERT_TRUE(waitForConfirmations(1));
    clock->advance(500ms);
    recorder->end();
    ASSERT_TRUE(waitForConfirmations(2));
    // The second change replaced the first confirmation; the one left finds the source idle.
    clock->advance(2s);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(monitor.isMicActive());
}

TEST_F(MicActivityMonitorTest, BusyAtStartIsReportedAtOnce) {
    auto recorder = record();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            MicActivityMonitor probe{clock};
            probe.start();
            test::waitUntil([&] { return probe.pendingRequests() == 0; }, 20s);
            return probe.isMicActive();
        },
        20s));
    monitor.start();
    ASSERT_TRUE(settle());
    EXPECT_EQ(changes, std::vector<bool>{true});
}

TEST_F(MicActivityMonitorTest, AChangeOfTheDefaultSourceIsFollowedAtOnce) {
    // A source of its own (the monitor of an extra null sink), so that no stream of the test
    // services is moved when the default changes back.
    QProcess load;
    load.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                         QStringLiteral("sink_name=velunt_aux"), QStringLiteral("rate=48000"), QStringLiteral("channels=1")});
    ASSERT_TRUE(load.waitForFinished(30000));
    const QString module = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(module.isEmpty());
    // A microphone on it (a monitor is never watched).
    QProcess remap;
    remap.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                          QStringLiteral("source_name=velunt_aux_src"), QStringLiteral("master=velunt_aux.monitor")});
    ASSERT_TRUE(remap.waitForFinished(30000));
    const QString remapModule = QString::fromUtf8(remap.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(remapModule.isEmpty());
    struct Restore {
        QString module;
        QString remapModule;
        ~Restore() {
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("velunt_mic_src")});
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), remapModule});
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
        }
    } restore{module, remapModule};

    monitor.start();
    ASSERT_TRUE(settle());
    auto busy = std::make_unique<test::ChildProcess>(QStringLiteral("parec"),
                                                     QStringList{QStringLiteral("--latency-msec=10"), QStringLiteral("-d"), QStringLiteral("velunt_aux_src")});
    ASSERT_TRUE(test::waitUntil([&] { return monitor.confirmationsScheduled() == 0 && busy->running(); }));
    test::waitUntil([] { return false; }, 300ms);  // let the recording reach the server
    ASSERT_EQ(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("velunt_aux_src")}), 0);
    ASSERT_TRUE(test::waitUntil([&] { return !changes.empty(); }, 20s));
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_EQ(monitor.watchedSource(), QStringLiteral("velunt_aux_src"));
    EXPECT_EQ(monitor.confirmationsScheduled(), 0);  // reported without waiting

    // Back to the idle microphone (the aux recording ended first, so nothing moves along):
    // "free" at once, without the pending confirmation.
    busy->end();
    ASSERT_TRUE(waitForConfirmations(1));
    ASSERT_EQ(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("velunt_mic_src")}), 0);
    ASSERT_TRUE(test::waitUntil([&] { return changes.size() == 2; }, 20s));
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(monitor.watchedSource(), QStringLiteral("velunt_mic_src"));
    clock->advance(2s);
    ASSERT_TRUE(settle());
    EXPECT_EQ(changes.size(), 2u);
}

TEST(MicActivityMonitor, WithoutAServerNothingIsWatched) {
    test::ScopedEnv env("PULSE_SERVER", "unix:/nonexistent/velunt-no-server");
    auto clock = std::make_shared<ManualClock>();
    MicActivityMonitor monitor(clock);
    int calls = 0;
    monitor.onChange = [&](bool) { ++calls; };
    monitor.start();
    EXPECT_TRUE(monitor.isStarted());
    EXPECT_TRUE(monitor.watchedSource().isEmpty());
    EXPECT_FALSE(monitor.isMicActive());
    clock->advance(5s);
    EXPECT_EQ(calls, 0);
}

// Without a microphone only monitors are left (the default source falls back to one): nothing is
// watched, so recording what is played is never "the microphone in use"; a microphone that comes
// back is watched again.
TEST_F(MicActivityMonitorTest, MonitorSourcesAreNeverWatched) {
    {
        test::WithoutMicrophone noMicrophone;
        ASSERT_TRUE(noMicrophone.removed);
        monitor.start();
        ASSERT_TRUE(settle());
        EXPECT_EQ(monitor.watchedSource(), QString());
        auto screenRecorder = std::make_unique<test::ChildProcess>(
            QStringLiteral("parec"), QStringList{QStringLiteral("--latency-msec=10"), QStringLiteral("-d"), QStringLiteral("velunt_test.monitor")});
        ASSERT_TRUE(test::waitUntil([&] { return screenRecorder->running(); }));
        test::waitUntil([] { return false; }, 300ms);  // let the recording reach the server
        clock->advance(monitor.debounceInterval());
        ASSERT_TRUE(settle());
        EXPECT_FALSE(monitor.isMicActive());
        EXPECT_EQ(monitor.confirmationsScheduled(), 0);
        EXPECT_TRUE(changes.empty());
    }
    EXPECT_TRUE(test::waitUntil([&] { return monitor.watchedSource() == QStringLiteral("velunt_mic_src"); }, 20s));
}

// Velunt's own microphone capture is not somebody else using the microphone; another program
// that starts recording while ours runs still is.
TEST_F(MicActivityMonitorTest, OurOwnRecordingIsNotReported) {
    monitor.start();
    ASSERT_TRUE(settle());
    MicrophoneCaptureEngine microphone;
    AudioStream ours = test::await(microphone.start(AudioFormat::meeting(), nullptr));
    ASSERT_TRUE(microphone.isRunning());
    // Our recording is on the server (it has started); whatever the monitor makes of the events
    // it caused, a confirmation due now finds nobody else recording.
    test::drainEvents();
    clock->advance(2 * monitor.debounceInterval());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(monitor.isMicActive());

    auto other = record();
    ASSERT_TRUE(waitForReport(true));
    EXPECT_EQ(changes, std::vector<bool>{true});

    other->end();
    ASSERT_TRUE(waitForReport(false));
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    ours.cancel();
    microphone.stop();
}

// The sound server goes away and comes back (a restart): the monitor notices, tries again after
// growing waits while nothing answers, and once connected again reports the microphone's use.
TEST_F(MicActivityMonitorTest, ASoundServerThatComesBackIsWatchedAgain) {
    test::PrivateSoundServer server;
    test::ScopedEnv env("PULSE_SERVER", server.address());
    ASSERT_TRUE(server.start());
    monitor.start();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(monitor.isConnected());
    EXPECT_EQ(monitor.watchedSource(), QStringLiteral("private_mic_src"));
    auto recorder = record();
    ASSERT_TRUE(waitForReport(true));
    recorder.reset();
    ASSERT_TRUE(waitForReport(false));
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));

    server.stop();
    ASSERT_TRUE(test::waitWhileIdle([&] { return !monitor.isConnected(); }));
    EXPECT_TRUE(monitor.watchedSource().isEmpty());
    // Nothing answers: the tries come after 1, 2 and 4 seconds, not in a loop.
    for (int second = 0; second < 7; ++second) {
        clock->advance(1s);
        ASSERT_TRUE(settle());
    }
    EXPECT_EQ(monitor.reconnectAttempts(), 3);
    EXPECT_FALSE(monitor.isConnected());

    ASSERT_TRUE(server.start());
    // The next try (after 8 seconds) finds the server again.
    clock->advance(8s);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(monitor.isConnected());
    EXPECT_EQ(monitor.reconnectAttempts(), 4);
    EXPECT_EQ(monitor.watchedSource(), QStringLiteral("private_mic_src"));
    recorder = record();
    ASSERT_TRUE(waitForReport(true));
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
}
