// The system lane leaves this application's own playback out: what other programs play on the
// followed output reaches the lane and the recording, what our player plays does not (it reaches
// the echo canceller's far end instead). Judged on a sound server of the test's own, where this
// test process is "our application" and `paplay` is another program.

#include "audio/meeting_audio_capture_engine.h"
#include "audio/other_programs_recording.h"
#include "audio/own_playback.h"
#include "audio/pulse_connection.h"
#include "audio/pulse_playback_stream.h"
#include "audio/system_audio_tap_engine.h"

#include "audio/pulse_test_util.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

#include <QCoreApplication>

#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

using namespace velunt;
using namespace std::chrono_literals;

namespace {

QString pactl(const QStringList& arguments) { return test::WithoutMicrophone::pactl(arguments); }

// Plays samples over and over the way the recording player does: a playback stream of this
// process on the default output.
class OwnPlayer {
public:
    explicit OwnPlayer(std::vector<float> samples) : m_samples(std::move(samples)) {
        m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~OwnPlayer() {
        m_thread.request_stop();
        m_thread.join();
    }
    bool waitPlaying() {
        return test::waitUntil([&] { return m_written > 48000 / 2 || m_failed; }, 20s) && !m_failed;
    }

private:
    void run(std::stop_token stop) {
        try {
            PulseConnection connection("Velunt", stop);
            PulsePlaybackStream stream(connection, 48000, 1, "Meeting recording");
            std::size_t at = 0;
            std::mutex mutex;
            std::condition_variable_any wake;
            while (!stop.stop_requested()) {
                stream.check();
                std::size_t room = stream.writableSamples();
                while (room > 0) {
                    const std::size_t count = std::min(room, m_samples.size() - at);
                    const auto block = std::span<const float>(m_samples).subspan(at, count);
                    stream.write(block);
                    m_written += count;
                    room -= count;
                    at = (at + count) % m_samples.size();
                }
                std::unique_lock lock(mutex);
                wake.wait_for(lock, stop, 20ms, [] { return false; });
            }
        } catch (const std::exception&) {
            m_failed = true;
        }
    }

    std::vector<float> m_samples;
    std::atomic<std::size_t> m_written = 0;
    std::atomic<bool> m_failed = false;
    std::jthread m_thread;
};

// This process's playback streams on the server.
QStringList ownPlaybackStreams() {
    QStringList own;
    const QString process = QString::number(QCoreApplication::applicationPid());
    for (const QString& block : pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).split(QStringLiteral("\n\n"))) {
        if (!block.contains(QStringLiteral("application.process.id = \"") + process + QStringLiteral("\""))) continue;
        own << block.section(QLatin1Char('#'), 1, 1).section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    return own;
}

// The peak in the newest `seconds` of what a lane received.
float recentPeak(const std::vector<AudioChunk>& chunks, double seconds) {
    const auto all = test::joined(chunks);
    const auto n = std::min(all.size(), static_cast<std::size_t>(seconds * 48000));
    return test::peakOf(std::vector<float>(all.end() - static_cast<std::ptrdiff_t>(n), all.end()));
}

double energyOf(const std::vector<float>& s) {
    double total = 0;
    for (float x : s) total += static_cast<double>(x) * x;
    return total;
}

// The energy of a tone in samples.
double toneEnergy(const std::vector<float>& s, double hz) { return test::toneShare(s, hz) * energyOf(s); }

constexpr double kOwnTone = 523;    // what our player plays (a whole number of cycles a second)
constexpr double kOtherTone = 440;  // what another program plays
constexpr double kOtherTone2 = 660;

class OwnPlaybackLaneTest : public testing::Test {
protected:
    void SetUp() override {
        if (!test::hasPulseAudio()) GTEST_SKIP() << "needs the test PulseAudio";
        ASSERT_TRUE(server.start());
        engine.onSoundInterrupted = [this](MeetingAudioSource, const QString& reason, const QDateTime&) { events << reason; };
        engine.onSoundRestored = [this](MeetingAudioSource, const QDateTime&) { events << QStringLiteral("restored"); };
    }
    void TearDown() override { engine.stop(); }

    std::map<MeetingAudioLane, AudioStream> startEngine() { return test::await(engine.start(false, true, QUuid::createUuid())); }
    // Reads the system lane (and empties the other) until `done` holds; false when time ran out.
    bool readUntil(std::map<MeetingAudioLane, AudioStream>& lanes, std::vector<AudioChunk>& chunks, const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = 30s) {
        return test::waitWhileIdle(
            [&] {
                test::drain(lanes[MeetingAudioLane::system], &chunks);
                test::drain(lanes[MeetingAudioLane::microphone]);
                return done();
            },
            timeout);
    }
    void readFor(std::map<MeetingAudioLane, AudioStream>& lanes, std::vector<AudioChunk>& chunks, std::chrono::milliseconds time) {
        readUntil(lanes, chunks, [] { return false; }, time);
    }

    test::PrivateSoundServer server;
    test::ScopedEnv env{"PULSE_SERVER", server.address()};
    QTemporaryDir dir;
    MeetingAudioCaptureEngine engine;
    QStringList events;
};

}  // namespace

// Our player plays one tone, another program another, in every order the user can bring about:
// the system lane and the recording hold the other program's tone and never ours; with no other
// program playing the lane is plain silence, and no sound is ever said to be lost.
TEST_F(OwnPlaybackLaneTest, TheLaneAndTheRecordingHoldOtherProgramsButNeverOurPlayback) {
    enum class Step { ourPlayback, otherProgram, session, otherProgramStops, switchOutput, recordNothing };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        double heard;  // the other program's tone the lane ends with; 0: silence
    };
    const std::vector<Case> cases{
        {"session started after the play", {Step::ourPlayback, Step::otherProgram, Step::session}, kOtherTone},
        {"session started before the play", {Step::session, Step::ourPlayback, Step::otherProgram}, kOtherTone},
        {"a program starts and stops mid-session",
         {Step::ourPlayback, Step::session, Step::otherProgram, Step::otherProgramStops}, 0},
        {"the default output switched mid-session", {Step::ourPlayback, Step::otherProgram, Step::session, Step::switchOutput}, kOtherTone2},
        {"nothing else playing", {Step::ourPlayback, Step::session, Step::recordNothing}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        ASSERT_TRUE(server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("private_out")}));
        std::unique_ptr<OwnPlayer> ours;
        std::unique_ptr<test::ChildProcess> other;
        std::unique_ptr<test::ChildProcess> otherOnHeadset;
        QString headsetModule;
        std::map<MeetingAudioLane, AudioStream> lanes;
        std::vector<AudioChunk> chunks;
        std::shared_ptr<MeetingAudioRecorder> recorder;
        for (const Step step : c.steps) {
            switch (step) {
                case Step::ourPlayback:
                    ours = std::make_unique<OwnPlayer>(test::toneSamples(1, kOwnTone, 0.3f));
                    ASSERT_TRUE(ours->waitPlaying());
                    break;
                case Step::otherProgram:
                    other = test::play(dir, QStringLiteral("other.wav"), test::toneSamples(60, kOtherTone, 0.3f), QStringLiteral("private_out"));
                    if (!lanes.empty()) {
                        ASSERT_TRUE(readUntil(lanes, chunks, [&] { return test::recentShare(chunks, kOtherTone, 1.0) > 0.8; }))
                            << "the other program was not recorded";
                    }
                    break;
                case Step::session:
                    lanes = startEngine();
                    EXPECT_FALSE(engine.systemTap().recordsWholeOutput());
                    EXPECT_EQ(OwnPlayback::instance().systemLane(), OwnPlayback::SystemLane::leavesOutOwnPlayback);
                    recorder = std::make_shared<MeetingAudioRecorder>(dir.filePath(QStringLiteral("meeting.m4a")));
                    engine.recordingSink().set(recorder);
                    if (other) {
                        ASSERT_TRUE(readUntil(lanes, chunks, [&] { return test::recentShare(chunks, kOtherTone, 1.0) > 0.8; }))
                            << "the other program was not recorded";
                    }
                    break;
                case Step::otherProgramStops:
                    other.reset();
                    // Our playback goes on: the lane falls silent all the same.
                    ASSERT_TRUE(readUntil(lanes, chunks, [&] { return chunks.size() > 20 && recentPeak(chunks, 1.0) < 0.01f; }))
                        << "the lane did not fall silent";
                    break;
                case Step::switchOutput: {
                    headsetModule = server.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                                  QStringLiteral("sink_name=private_headset"), QStringLiteral("rate=48000"),
                                                  QStringLiteral("channels=1")})
                                        ? QStringLiteral("loaded")
                                        : QString();
                    ASSERT_FALSE(headsetModule.isEmpty());
                    otherOnHeadset = test::play(dir, QStringLiteral("headset.wav"), test::toneSamples(60, kOtherTone2, 0.3f),
                                                QStringLiteral("private_headset"));
                    ASSERT_TRUE(server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("private_headset")}));
                    other.reset();
                    // Our player moves along with the output.
                    for (const QString& input : ownPlaybackStreams())
                        server.pactl({QStringLiteral("move-sink-input"), input, QStringLiteral("private_headset")});
                    ASSERT_TRUE(readUntil(lanes, chunks, [&] { return test::recentShare(chunks, kOtherTone2, 1.0) > 0.8; }))
                        << "the lane did not follow the output (" << engine.systemTap().sourceName().toStdString() << ")";
                    EXPECT_EQ(engine.systemTap().sourceName(), QStringLiteral("private_headset.monitor"));
                    break;
                }
                case Step::recordNothing:
                    readFor(lanes, chunks, 2s);
                    break;
            }
        }
        // A few seconds more of what the lane carries at the end.
        const std::size_t before = chunks.size();
        ASSERT_TRUE(readUntil(lanes, chunks, [&] { return chunks.size() >= before + 30; }));
        const std::vector<AudioChunk> end(chunks.begin() + static_cast<std::ptrdiff_t>(before), chunks.end());
        const auto lane = test::joined(end);
        if (c.heard > 0) {
            EXPECT_GT(test::toneShare(lane, c.heard), 0.8);
        } else {
            EXPECT_LT(test::peakOf(lane), 0.01f) << "the lane is not silent";
        }
        // Our tone: nowhere in all the lane carried, not even as a trace.
        const auto all = test::joined(chunks);
        EXPECT_LT(toneEnergy(all, kOwnTone), 0.01 * energyOf(all) + 1e-3 * static_cast<double>(all.size()) / 48000)
            << "our playback is in the lane";
        EXPECT_TRUE(events.isEmpty()) << events.join(QStringLiteral("; ")).toStdString();

        engine.recordingSink().clear();
        const auto result = recorder->finish();
        ASSERT_FALSE(result.error);
        const auto [errors, seconds] = test::decodeWithFfmpeg(recorder->url());
        ASSERT_TRUE(errors.isEmpty()) << errors.toStdString();
        const auto decoded = test::decodedSamples(recorder->url());
        ASSERT_TRUE(decoded);
        const std::vector<float>& recorded = *decoded;
        ASSERT_GT(recorded.size(), 48000u);
        const double total = energyOf(recorded);
        EXPECT_LT(toneEnergy(recorded, kOwnTone), 0.01 * total + 1e-3 * static_cast<double>(recorded.size()) / 48000)
            << "our playback is in the recording";
        if (c.heard > 0) {
            EXPECT_GT(toneEnergy(recorded, c.heard), 0.3 * total);
        }

        engine.stop();
        EXPECT_EQ(OwnPlayback::instance().systemLane(), OwnPlayback::SystemLane::notRunning);
        lanes.clear();
        otherOnHeadset.reset();
        ours.reset();
        if (!headsetModule.isEmpty()) {
            for (const QString& line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}).split(u'\n'))
                if (line.contains(QStringLiteral("sink_name=private_headset")))
                    server.pactl({QStringLiteral("unload-module"), line.section(u'\t', 0, 0).trimmed()});
        }
    }
}

// A server that refuses to record a single playback stream (here: its output's monitor has no
// room for another recording) makes the lane record the whole output, our playback with it, and
// says so; what the other program plays is not lost.
TEST_F(OwnPlaybackLaneTest, AServerThatCannotRecordSingleStreamsGivesTheWholeOutputAndSaysSo) {
    auto lanes = startEngine();
    ASSERT_EQ(OwnPlayback::instance().systemLane(), OwnPlayback::SystemLane::leavesOutOwnPlayback);
    std::vector<AudioChunk> chunks;
    {
        // Every place of the monitor taken: the next program's stream cannot be recorded alone.
        test::FilledSource filler("private_out.monitor");
        ASSERT_TRUE(filler.refused);
        OwnPlayer ours(test::toneSamples(1, kOwnTone, 0.3f));
        ASSERT_TRUE(ours.waitPlaying());
        auto other = test::play(dir, QStringLiteral("other.wav"), test::toneSamples(60, kOtherTone, 0.3f), QStringLiteral("private_out"));
        ASSERT_TRUE(readUntil(lanes, chunks, [&] { return engine.systemTap().recordsWholeOutput(); })) << "no fallback";
        filler.release();
        ASSERT_TRUE(readUntil(lanes, chunks, [&] {
            return OwnPlayback::instance().systemLane() == OwnPlayback::SystemLane::recordsWholeOutput;
        })) << "the fallback was not said";
        ASSERT_TRUE(readUntil(lanes, chunks, [&] {
            const auto all = test::joined(chunks);
            if (all.size() < 48000) return false;
            const std::vector<float> tail(all.end() - 48000, all.end());
            return test::toneShare(tail, kOtherTone) > 0.2 && test::toneShare(tail, kOwnTone) > 0.2;
        })) << "the whole output is not recorded";
    }
    EXPECT_TRUE(events.isEmpty()) << events.join(QStringLiteral("; ")).toStdString();
    engine.stop();
    EXPECT_EQ(OwnPlayback::instance().systemLane(), OwnPlayback::SystemLane::notRunning);
}

// Our playback reaches the microphone (loudspeakers it hears): the system lane leaves it out, yet
// the echo canceller hears it as far end, so the microphone lane carries little of it.
TEST_F(OwnPlaybackLaneTest, TheEchoCancellerHearsOurPlayback) {
    if (!test::haveSpeechTools()) GTEST_SKIP() << "espeak-ng and sox are needed";
    // The output the microphone hears.
    ASSERT_TRUE(server.pactl({QStringLiteral("set-default-sink"), QStringLiteral("private_mic")}));
    auto lanes = test::await(engine.start(true, true, QUuid::createUuid()));
    ASSERT_TRUE(test::waitUntil([&] { return engine.microphone().isRunning(); }, 30s));
    auto speech = test::speechSamples(QStringLiteral("We should move the launch to next Thursday, and tell the team today."),
                                      QStringLiteral("en-us"), 48000);
    speech.resize(speech.size() + 48000 / 2, 0.0f);
    const double played = energyOf(speech) / static_cast<double>(speech.size());
    OwnPlayer ours(speech);
    ASSERT_TRUE(ours.waitPlaying());
    std::vector<AudioChunk> microphone, system;
    ASSERT_TRUE(test::waitWhileIdle(
        [&] {
            test::drain(lanes[MeetingAudioLane::system], &system);
            test::drain(lanes[MeetingAudioLane::microphone], &microphone);
            return microphone.size() >= 150;
        },
        60s));
    // The last 5 seconds, once the canceller had time to adapt.
    const auto all = test::joined(microphone);
    const std::vector<float> tail(all.end() - 5 * 48000, all.end());
    const double left = energyOf(tail) / static_cast<double>(tail.size());
    EXPECT_LT(left, played / 10) << "the echo was not cancelled: " << 10 * std::log10(left / played) << " dB";
    EXPECT_LT(test::peakOf(test::joined(system)), 0.01f) << "our playback is in the system lane";
    EXPECT_TRUE(events.isEmpty()) << events.join(QStringLiteral("; ")).toStdString();
}
