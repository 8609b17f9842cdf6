// Stored segment times against the meeting's recording, end to end: real capture on the
// PulseAudio test server (speech played into the default sink), the real recorder writing the
// .m4a, the real history store, a session in recording mode. The recognizer is a stand-in that
// finds utterances by energy in the audio it is given and reports their times the way an engine
// does, relative to its own audio; so what is checked is the session's mapping of engine times
// onto the recording's timeline, with and without a pause between two utterances. The .m4a is
// decoded afterwards and every stored segment must start within 0.5 s of its speech in the file.

#include "app/app_state.h"
#include "app/history_meeting_writer.h"
#include "app/production_services.h"
#include "audio/meeting_audio_recorder.h"
#include "audio/pulse_test_util.h"
#include "audio/speech_fixture.h"
#include "history/history_writer.h"
#include "history/meeting.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"
#include "stored_history.h"
#include "support/test_env.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <iostream>
#include <span>
#include <sstream>
#include <thread>

namespace velunt {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = 48000;

// One stretch of speech, in samples of its stream.
struct SpeechSpan {
    int64_t start = 0;
    int64_t end = 0;
};

// Finds stretches of speech in a stream fed piece by piece: 10 ms frames whose RMS is above a
// threshold open a stretch, 0.6 s without such a frame closes it at its last loud frame.
// Stretches shorter than 0.15 s (clicks) are dropped.
class SpeechSpanTracker {
public:
    static constexpr int frameSamples = kRate / 100;
    static constexpr double threshold = 0.01;
    static constexpr int64_t closingSilence = kRate * 6 / 10;
    static constexpr int64_t shortest = kRate * 15 / 100;

    std::vector<SpeechSpan> feed(std::span<const float> samples) {
        std::vector<SpeechSpan> closed;
        for (float x : samples) {
            m_sum += double(x) * x;
            if (++m_inFrame < frameSamples) continue;
            const int64_t frameStart = m_position;
            m_position += frameSamples;
            const bool loud = std::sqrt(m_sum / frameSamples) > threshold;
            m_sum = 0;
            m_inFrame = 0;
            if (loud) {
                if (!m_open) m_open = SpeechSpan{frameStart, m_position};
                m_open->end = m_position;
            } else if (m_open && m_position - m_open->end >= closingSilence) {
                if (auto span = close()) closed.push_back(*span);
            }
        }
        return closed;
    }

    // The stretch still open when the stream ends.
    std::optional<SpeechSpan> finish() { return close(); }

private:
    std::optional<SpeechSpan> close() {
        const auto span = std::exchange(m_open, std::nullopt);
        if (!span || span->end - span->start < shortest) return std::nullopt;
        return span;
    }

    double m_sum = 0;
    int m_inFrame = 0;
    int64_t m_position = 0;
    std::optional<SpeechSpan> m_open;
};

// What the stand-in engines saw, for the test to wait on.
struct StandInLog {
    std::atomic<int> engines{0};
    std::atomic<int64_t> samples{0};
    std::atomic<int> finals{0};
};

// A recognition engine that reports one final per stretch of speech in its audio, timed by the
// stretch's samples in the stream it received (0 = its first sample), as engines report times.
class UtteranceEngine final : public STTEngine {
public:
    // `lateBy`: how long the engine waits before it reads its first audio, as a slow start would.
    explicit UtteranceEngine(std::shared_ptr<StandInLog> log, std::chrono::milliseconds lateBy = {})
        : m_log(std::move(log)), m_lateBy(lateBy) {}
    ~UtteranceEngine() override { join(); }

    STTEventStream start(AudioStream audio) override {
        auto [events, stream] = makeChannel<STTEvent>();
        ++m_log->engines;
        m_thread = std::jthread([this, audio = std::move(audio), events](std::stop_token stop) mutable {
            run(audio, events, stop);
        });
        return std::move(stream);
    }

    QCoro::Task<> stop() override {
        join();
        co_return;
    }

private:
    void run(AudioStream& audio, Sender<STTEvent>& events, std::stop_token stop) {
        if (m_lateBy.count() > 0) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, m_lateBy, [] { return false; });
        }
        SpeechSpanTracker tracker;
        bool ready = false;
        auto report = [&](const SpeechSpan& span) {
            const int n = ++m_log->finals;
            events.send(STTFinal{QUuid::createUuid(), QStringLiteral("Sentence number %1.").arg(n), double(span.start) / kRate,
                                 double(span.end) / kRate, QStringLiteral("en")});
        };
        while (!stop.stop_requested()) {
            std::optional<AudioChunk> chunk;
            try {
                chunk = audio.receive(stop);
            } catch (...) {
            }
            if (!chunk) break;
            if (!chunk->buffer || chunk->buffer->format().sampleRate != kRate || chunk->buffer->format().channelCount != 1 ||
                chunk->buffer->format().sampleFormat != SampleFormat::float32)
                continue;
            if (!ready) {
                ready = true;
                events.send(STTReady{});
            }
            m_log->samples += chunk->buffer->frameLength();
            const auto samples = chunk->buffer->floatPlane(0).first(std::size_t(chunk->buffer->frameLength()));
            for (const SpeechSpan& span : tracker.feed(samples)) report(span);
        }
        if (stop.stop_requested()) audio.cancel();
        else if (auto span = tracker.finish()) report(*span);
        events.finish();
    }

    void join() {
        if (m_thread.joinable()) {
            m_thread.request_stop();
            m_thread.join();
        }
    }

    std::shared_ptr<StandInLog> m_log;
    std::chrono::milliseconds m_lateBy;
    std::jthread m_thread;
};

// The first audio stream of a file as mono float samples at its own rate, decoded with FFmpeg.
std::vector<float> decodeAudio(const QString& path, int* sampleRate) {
    std::vector<float> samples;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return samples;
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> formatGuard(&format, avformat_close_input);
    if (avformat_find_stream_info(format, nullptr) < 0) return samples;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return samples;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    std::unique_ptr<AVCodecContext*, void (*)(AVCodecContext**)> contextGuard(&context, avcodec_free_context);
    if (avcodec_parameters_to_context(context, format->streams[index]->codecpar) < 0) return samples;
    if (avcodec_open2(context, codec, nullptr) < 0) return samples;
    AVPacket* packet = av_packet_alloc();
    std::unique_ptr<AVPacket*, void (*)(AVPacket**)> packetGuard(&packet, av_packet_free);
    AVFrame* frame = av_frame_alloc();
    std::unique_ptr<AVFrame*, void (*)(AVFrame**)> frameGuard(&frame, av_frame_free);
    auto takeFrames = [&] {
        while (avcodec_receive_frame(context, frame) >= 0) {
            *sampleRate = frame->sample_rate;
            const auto sampleFormat = static_cast<AVSampleFormat>(frame->format);
            const int channels = frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples; ++i) {
                if (sampleFormat == AV_SAMPLE_FMT_FLTP) samples.push_back(reinterpret_cast<const float*>(frame->data[0])[i]);
                else if (sampleFormat == AV_SAMPLE_FMT_FLT)
                    samples.push_back(reinterpret_cast<const float*>(frame->data[0])[i * channels]);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(context, packet) >= 0) takeFrames();
        av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    takeFrames();
    return samples;
}

std::string describe(const std::vector<double>& times) {
    std::ostringstream out;
    for (double t : times) out << t << ' ';
    return out.str();
}

class SegmentTimelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasPulseAudio()) GTEST_SKIP() << "no PulseAudio test server";
        if (!test::haveSpeechTools()) GTEST_SKIP() << "espeak-ng and sox are needed";
    }

    // A session controller over the production services, with the stand-in recognizer for
    // `engine`'s kind: the local kind listens to system audio and microphone as two lanes (the
    // system lane fed as the audio comes, not on the mix's beat), the online kind to one mixed lane.
    void makeSession(STTEngineKind engine) {
        settings = std::make_unique<AppSettings>(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
        settings->setSttEngine(engine);
        settings->setTranslationEngine(TranslationEngineKind::mlx);
        settings->setSourceLanguage(QStringLiteral("en"));
        settings->setTargetLanguage(QStringLiteral("ko"));
        settings->setCaptureMicrophoneAudio(false);
        settings->setSaveMeetingAudio(true);
        settings->setTranscriptFolderPath(QString());
        settings->setLastUsedSpeakerMode(SpeakerMode::off);

        production = makeProductionServices();
        AppServices services = production->services;
        services.makeSTTEngine = [log = log, late = engineLateBy](const STTEngineRequest&) {
            return std::make_shared<UtteranceEngine>(log, late);
        };
        services.makeTranslationEngine = [](const TranslationEngineRequest&) { return std::shared_ptr<TranslationEngine>(); };
        services.readKeychain = [](QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("sk-timeline-test"); };
        state = std::make_unique<AppState>(*settings, std::move(services));
        history.attach(ModelContainer::open(dir.filePath(QStringLiteral("history.store"))), *state);
    }

    void TearDown() override {
        if (state) state->stopSession();
        if (state) test::waitUntil([&] { return !state->isTearingDown(); }, 60s);
        state.reset();
    }

    bool running() const { return state->status().is(AppState::TranslationStatus::Kind::translating); }

    // Waits until the running session's engine takes audio, lets some silence pass, then plays
    // `text` into the default sink and waits until the engine reported it.
    void speak(const QString& text, const QString& name) {
        const int64_t samples = log->samples;
        ASSERT_TRUE(test::waitUntil([&] { return running() && log->samples >= samples + kRate; }, 60s))
            << "the session's engine got no audio";
        test::waitUntil([] { return false; }, 1s);
        const int finals = log->finals;
        auto player = test::play(dir, name, test::speechSamples(text, QStringLiteral("en"), kRate));
        ASSERT_TRUE(test::waitUntil([&] { return log->finals > finals; }, 60s)) << "the engine never heard " << text.toStdString();
        player->end();
    }

    // Runs a recorded meeting of two utterances, with a pause of several seconds between them when
    // asked, and checks every stored segment against the speech in the recording.
    void recordAndCheck(STTEngineKind engine, bool pauseBetween) {
        makeSession(engine);
        state->startSession(TranslationSessionMode::recording, SpeakerMode::off);
        ASSERT_TRUE(test::waitUntil([&] { return running(); }, 60s))
            << (state->status().is(AppState::TranslationStatus::Kind::failed) ? state->status().failureText().toStdString()
                                                                               : std::string());
        ASSERT_NO_FATAL_FAILURE(speak(QStringLiteral("The first sentence of this meeting."), QStringLiteral("first.wav")));
        const int engines = log->engines;
        if (pauseBetween) {
            state->pauseSession();
            ASSERT_TRUE(test::waitUntil(
                [&] { return state->status().is(AppState::TranslationStatus::Kind::paused) && !state->isTearingDown(); }, 60s));
            // Several seconds pass while nothing is captured.
            test::waitUntil([] { return false; }, 4s);
            state->resumeFromOverlay();
            ASSERT_TRUE(test::waitUntil([&] { return running(); }, 60s));
            EXPECT_EQ(log->engines.load(), 2 * engines) << "the resumed session has engines of its own";
        } else {
            test::waitUntil([] { return false; }, 2s);
        }
        ASSERT_NO_FATAL_FAILURE(speak(QStringLiteral("And here comes the second one."), QStringLiteral("second.wav")));
        state->stopSession();
        ASSERT_TRUE(test::waitUntil(
            [&] { return state->status().is(AppState::TranslationStatus::Kind::idle) && !state->isTearingDown(); }, 60s));

        const std::vector<Meeting*> meetings = history.container->mainContext().fetchMeetings();
        ASSERT_EQ(meetings.size(), 1u);
        std::vector<double> stored;
        for (MeetingSegment* segment : meetings[0]->segments()) stored.push_back(segment->start());
        std::sort(stored.begin(), stored.end());
        const auto name = meetings[0]->recordingFileName();
        ASSERT_TRUE(name.has_value());
        const auto path = MeetingAudioRecorder::recordingURL(*name);
        ASSERT_TRUE(path && QFile::exists(*path));

        int rate = 0;
        const std::vector<float> recording = decodeAudio(*path, &rate);
        ASSERT_EQ(rate, kRate);
        ASSERT_FALSE(recording.empty());
        SpeechSpanTracker tracker;
        std::vector<SpeechSpan> spans = tracker.feed(recording);
        if (auto last = tracker.finish()) spans.push_back(*last);
        std::vector<double> spoken;
        for (const SpeechSpan& span : spans) spoken.push_back(double(span.start) / kRate);

        const std::string both = "stored " + describe(stored) + "; in the recording " + describe(spoken) + "(of " +
                                 std::to_string(double(recording.size()) / kRate) + " s)";
        ASSERT_EQ(stored.size(), 2u) << both;
        ASSERT_EQ(spoken.size(), 2u) << both;
        for (std::size_t i = 0; i < stored.size(); ++i)
            EXPECT_NEAR(stored[i], spoken[i], 0.5) << "segment " << i + 1 << ": " << both;
        std::cout << "[ timeline ] " << both << std::endl;

        // The meeting begins with the recording's first frame and ends with its last one: its
        // length is the recording's, and its pause (when it had one) on top. The mix loop writes
        // the recording in blocks of 0.1 s, which is as close as the two can be.
        ASSERT_TRUE(meetings[0]->endedAt());
        const double meetingSeconds = static_cast<double>(meetings[0]->startedAt().msecsTo(*meetings[0]->endedAt())) / 1000.0;
        const double paused = meetings[0]->pausedSeconds().value_or(0);
        // Four seconds of pause at least, give or take the recording's blocks.
        if (pauseBetween) EXPECT_GT(paused, 3.7);
        else EXPECT_EQ(meetings[0]->pausedSeconds(), std::nullopt);
        EXPECT_NEAR(meetingSeconds - paused, double(recording.size()) / kRate, 0.15)
            << "meeting " << meetingSeconds << " s, paused " << paused << " s";
        std::cout << "[ timeline ] meeting " << meetingSeconds << " s, paused " << paused << " s" << std::endl;
    }

    QTemporaryDir dir;
    std::shared_ptr<StandInLog> log = std::make_shared<StandInLog>();
    std::chrono::milliseconds engineLateBy{0};
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ProductionServices> production;
    test::StoredHistory history;
    std::unique_ptr<AppState> state;
};

TEST_F(SegmentTimelineTest, SeparatedLanesStartWhereTheirSpeechIsInTheRecording) {
    recordAndCheck(STTEngineKind::whisper, false);
}

// The engines begin reading well after capture began (a slow start, a busy machine): the audio
// that waited for them is still theirs, so the times do not move.
TEST_F(SegmentTimelineTest, SeparatedLanesOfEnginesThatStartLateStartWhereTheirSpeechIsInTheRecording) {
    engineLateBy = 1500ms;
    recordAndCheck(STTEngineKind::whisper, false);
}

TEST_F(SegmentTimelineTest, SeparatedLanesAfterAPauseStartWhereTheirSpeechIsInTheRecording) {
    recordAndCheck(STTEngineKind::whisper, true);
}

TEST_F(SegmentTimelineTest, MixedLaneStartsWhereItsSpeechIsInTheRecording) {
    recordAndCheck(STTEngineKind::openAI, false);
}

TEST_F(SegmentTimelineTest, MixedLaneAfterAPauseStartsWhereItsSpeechIsInTheRecording) {
    recordAndCheck(STTEngineKind::openAI, true);
}

}  // namespace
}  // namespace velunt

