// The lane capture on its own: fake capture with one chunk stream per lane, scriptable
// recognition engines as the lane readers' sources and a manual clock for the drain's bound.

#include "app/lane_capture.h"
#include "app_fakes.h"

#include "support/test_env.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

using namespace velunt;
using namespace velunt::test;
using namespace std::chrono_literals;

namespace {

using Lane = MeetingAudioLane;

QString q(const char* s) { return QString::fromUtf8(s); }

// Wires a LaneCapture to hooks that write into one `log`, so a test checks the order of events,
// failures, commands and continuations by comparing a single list. The hooks capture the fixture,
// and `made` gives the test a handle on the engine behind each lane.
class LaneCaptureTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
    // The latest engine per lane: a new generation overwrites the entries of the one before it.
    // The extra reference also lets a test inspect an engine after LaneCapture has let go of it.
    std::map<Lane, std::shared_ptr<FakeSTTEngine>> made;
    QStringList log;  // what reached the hooks, in order
    std::vector<QUuid> deliveredSessions;
    std::unique_ptr<LaneCapture> lanes;

    void SetUp() override {
        LaneCapture::Hooks hooks;
        // Called for lanes without a prepared engine. The fake is kept under its own type for
        // scripting, while LaneCapture gets it as a plain STTEngine.
        hooks.makeEngine = [this](Lane lane, const QUuid& sessionID) {
            STTEngineRequest request;
            request.lane = lane;
            request.sessionID = sessionID;
            auto engine = std::make_shared<FakeSTTEngine>(request);
            made[lane] = engine;
            return std::shared_ptr<STTEngine>(engine);
        };
        hooks.deliver = [this](const STTEvent& event, Lane lane, const QUuid& sessionID, double offset) {
            // Admission comes first, so an event of another generation leaves no trace in the log.
            // A final "hello" on the microphone lane with offset 12.5 becomes
            // "event:2:hello:12.5"; events other than finals are admitted but not logged.
            if (!lanes->admit(sessionID)) return;
            deliveredSessions.push_back(sessionID);
            if (const auto* f = std::get_if<STTFinal>(&event))
                log << QStringLiteral("event:%1:%2:%3").arg(static_cast<int>(lane)).arg(f->text).arg(offset);
        };
        hooks.failed = [this](std::exception_ptr error) { log << QStringLiteral("failed:") + describeException(error); };
        hooks.stopDeferred = [this] { log << QStringLiteral("stopShown"); };
        hooks.runCommand = [this](const SessionCommand& command) {
            log << QStringLiteral("command:%1").arg(static_cast<int>(command.kind));
        };
        hooks.applySettingChange = [this](RuntimeSettingChange change) {
            log << QStringLiteral("setting:%1").arg(static_cast<int>(change));
        };
        lanes = std::make_unique<LaneCapture>(capture, clock, std::move(hooks));
    }

    void TearDown() override {
        // The capture object goes first, then the streams end, and the last `settle()` runs what
        // is still queued while the log and the other members the hooks write to exist.
        lanes.reset();
        capture->endStreams();
        settle();
    }

    // Runs several passes because handling one event may queue the next step. It does not wait for
    // anything and leaves the manual clock alone, so a timeout passes only through
    // `clock->advance()`.
    static void settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    // A running generation with the system and microphone lanes; the system engine is prepared.
    QUuid startSeparated(double offset = 0) {
        LaneCapture::Generation generation;
        generation.sessionID = QUuid::createUuid();
        // This engine does not come from `makeEngine`, so it has to be put into `made` by hand.
        // Its request is empty; only the engines built by the hook carry the session's id.
        auto prepared = std::make_shared<FakeSTTEngine>(STTEngineRequest{});
        made[Lane::system] = prepared;
        generation.preparedEngine = prepared;
        generation.preparedLane = Lane::system;
        generation.timelineOffset = offset;
        generation.includeMicrophone = true;
        generation.separateSources = true;
        // Puts "running" first in the log of a generation that starts, which is why later checks
        // skip it with `mid(1)`.
        generation.onRunning = [this] { log << QStringLiteral("running"); };
        lanes->start(generation);
        settle();
        return generation.sessionID;
    }

    // The lane needs an engine in `made` already: `operator[]` would add a null pointer for a
    // missing one. On return the event has been processed, so the log can be checked right away.
    void send(Lane lane, const char* text) {
        made[lane]->send(STTFinal{QUuid::createUuid(), q(text), 0, 1, std::nullopt});
        settle();
    }
};

TEST_F(LaneCaptureTest, GenerationRunsOneReaderPerLane) {
    const QUuid id = startSeparated(12.5);
    EXPECT_EQ(capture->startCount, 1);
    EXPECT_TRUE(capture->lastSeparateSources);
    EXPECT_EQ(capture->lastSessionID, id);
    EXPECT_EQ(lanes->engines().size(), 2u);
    // Only the microphone engine can be checked for the id, as the prepared system engine was made
    // with an empty request.
    EXPECT_EQ(std::static_pointer_cast<FakeSTTEngine>(lanes->engines().at(Lane::microphone))->request.sessionID, id)
        << "further lanes are built for the session";
    EXPECT_EQ(lanes->liveReaders(), 2);
    EXPECT_EQ(log, QStringList{q("running")});
    EXPECT_FALSE(lanes->heardAnything());

    send(Lane::microphone, "hello");
    EXPECT_EQ(log.last(), q("event:2:hello:12.5"));
    EXPECT_TRUE(lanes->heardAnything());
    EXPECT_FALSE(lanes->admit(QUuid::createUuid())) << "an event of another generation is not admitted";

    // A lane whose stream simply ends leaves the other running.
    made[Lane::system]->finish();
    settle();
    EXPECT_EQ(lanes->liveReaders(), 1);
    send(Lane::microphone, "still here");
    EXPECT_EQ(log.last(), q("event:2:still here:12.5"));
}

TEST_F(LaneCaptureTest, DrainWaitsForTheLastFinalsOfEveryReader) {
    startSeparated();
    made[Lane::system]->lastEvents = {STTFinal{QUuid::createUuid(), q("last system"), 0, 1, std::nullopt}};
    made[Lane::microphone]->lastEvents = {STTFinal{QUuid::createUuid(), q("last microphone"), 0, 1, std::nullopt}};
    QSignalSpy draining(lanes.get(), &LaneCapture::drainingChanged);
    lanes->drainThen([this] { log << QStringLiteral("then"); });
    EXPECT_TRUE(lanes->isDraining());
    // Checked before `settle()`, so the capture has to stop inside `drainThen` itself and not on a
    // later turn of the event loop.
    EXPECT_EQ(capture->stopCount, 1) << "the audio ends first";
    settle();
    EXPECT_FALSE(lanes->isDraining());
    // The four entries are "running", the two last finals and "then". The readers may finish in
    // either order, so the middle two are looked up with `contains` instead of by position.
    ASSERT_EQ(log.size(), 4);
    EXPECT_TRUE(log.mid(1, 2).contains(q("event:1:last system:0")));
    EXPECT_TRUE(log.mid(1, 2).contains(q("event:2:last microphone:0")));
    EXPECT_EQ(log.last(), q("then")) << "the teardown runs after every last final was handed on";
    // One change when the drain begins and one when it ends.
    EXPECT_EQ(draining.count(), 2);
}

TEST_F(LaneCaptureTest, DrainEndsAtItsBoundWhenAnEngineNeverFinishes) {
    startSeparated();
    // This engine does not finish when its audio ends, so its reader stays alive while the system
    // reader goes, leaving one for the timeout to cut off.
    made[Lane::microphone]->endsWhenAudioEnds = false;
    lanes->drainThen([this] { log << QStringLiteral("then"); });
    settle();
    EXPECT_TRUE(lanes->isDraining());
    EXPECT_EQ(lanes->liveReaders(), 1);
    // Stops one millisecond short of the bound to show that the drain still holds, then adds the
    // last one, which ends it.
    clock->advance(LaneCapture::engineDrainTimeout - 1ms);
    settle();
    EXPECT_TRUE(lanes->isDraining());
    EXPECT_FALSE(log.contains(q("then")));
    clock->advance(1ms);
    settle();
    EXPECT_FALSE(lanes->isDraining());
    EXPECT_EQ(log.last(), q("then"));
}

TEST_F(LaneCaptureTest, DrainWithoutReadersRunsAtOnce) {
    bool ran = false;
    // Nothing was started, so the continuation runs inside the call, without an event loop turn,
    // and the capture is not asked to stop.
    lanes->drainThen([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(lanes->isDraining());
    EXPECT_EQ(capture->stopCount, 0);
}

TEST_F(LaneCaptureTest, HeldBackCommandsTheLastCountsAndAStopWins) {
    using K = SessionCommand::Kind;
    const int stop = static_cast<int>(K::stop);
    const int pause = static_cast<int>(K::pause);
    const int change = static_cast<int>(RuntimeSettingChange::targetLanguage);

    // Without a stop: the continuation, then the setting change, then the last command.
    startSeparated();
    // Keeps the drain open until the clock reaches the bound, so the calls below arrive while it
    // is still running.
    made[Lane::microphone]->endsWhenAudioEnds = false;
    lanes->drainThen([this] { log << QStringLiteral("then"); }, [this] { log << QStringLiteral("continue"); });
    lanes->defer({K::start, std::nullopt, std::nullopt});
    lanes->defer({K::pause, std::nullopt, std::nullopt});
    // Deferred after the commands but run before the surviving one: pause has replaced start, and
    // the log reads "then", "continue", the setting change, pause.
    lanes->deferSettingChange(RuntimeSettingChange::targetLanguage);
    clock->advance(LaneCapture::engineDrainTimeout);
    settle();
    EXPECT_EQ(log.mid(1), (QStringList{q("then"), q("continue"), QStringLiteral("setting:%1").arg(change),
                                       QStringLiteral("command:%1").arg(pause)}));

    // With a stop: shown at once, never replaced, and nothing else runs after the drain.
    log.clear();
    made.clear();
    // Both calls close the first generation before the second starts on the same object. The log
    // and `made` were cleared above, so the checks below see the new generation alone.
    lanes->cancel();
    lanes->endGeneration();
    startSeparated();
    made[Lane::microphone]->endsWhenAudioEnds = false;
    lanes->drainThen([this] { log << QStringLiteral("then"); }, [this] { log << QStringLiteral("continue"); });
    lanes->defer({K::stop, std::nullopt, std::nullopt});
    // Arrives after a stop and must not replace it, unlike the start and pause above, where the
    // later one counted.
    lanes->defer({K::start, TranslationSessionMode::recording, SpeakerMode::off});
    lanes->defer({K::stop, std::nullopt, std::nullopt});
    lanes->deferSettingChange(RuntimeSettingChange::targetLanguage);
    EXPECT_EQ(log.count(q("stopShown")), 1);
    clock->advance(LaneCapture::engineDrainTimeout);
    settle();
    // Skips "running" and "stopShown". The continuation, the setting change and the start are all
    // dropped, leaving "then" and a single stop command.
    EXPECT_EQ(log.mid(2), (QStringList{q("then"), QStringLiteral("command:%1").arg(stop)}));
}

TEST_F(LaneCaptureTest, EngineFailureIsReportedAfterTheOtherReadersEnded) {
    startSeparated();
    made[Lane::system]->fail(q("시스템 인식이 중단되었습니다."));
    settle();
    EXPECT_FALSE(log.contains(q("failed:시스템 인식이 중단되었습니다."))) << "the microphone lane still runs";
    send(Lane::microphone, "meanwhile");
    // Ends the last live reader, which is what lets the held system error reach the `failed` hook,
    // after the "meanwhile" event.
    made[Lane::microphone]->finish();
    settle();
    EXPECT_EQ(log.last(), q("failed:시스템 인식이 중단되었습니다."));
}

TEST_F(LaneCaptureTest, TeardownDropsWhatTheOldGenerationStillReports) {
    startSeparated();
    lanes->cancel();
    EXPECT_FALSE(lanes->hasCaptureTask());
    lanes->endGeneration();
    // The old engine reports its failure after the generation was cancelled and ended but before
    // its engines are released, so "running" has to remain the only log entry.
    made[Lane::system]->fail(q("late failure"));
    settle();
    EXPECT_EQ(log, QStringList{q("running")}) << "a cancelled generation reports nothing";
    lanes->releaseEngines();
    settle();
    EXPECT_TRUE(lanes->engines().empty());
    // Read through the reference in `made`, since `engines()` is empty by now.
    EXPECT_EQ(made[Lane::microphone]->stopCount, 1);
    EXPECT_EQ(capture->stopCount, 1) << "capture is stopped once";
}

TEST_F(LaneCaptureTest, CaptureThatCannotStartFailsTheGeneration) {
    // Has to be set before the start. The failure then takes the place of "running" as the only
    // entry in the log.
    capture->failStartWith = q("시스템 오디오를 캡처할 수 없습니다.");
    startSeparated();
    EXPECT_EQ(log, QStringList{q("failed:시스템 오디오를 캡처할 수 없습니다.")});
    // `makeEngine` is the only place that adds a microphone entry, so its absence shows that the
    // hook was not called. The prepared system engine exists but was never started.
    EXPECT_FALSE(made.count(Lane::microphone)) << "no further engine is built";
    EXPECT_FALSE(made[Lane::system]->started());
}

}  // namespace
