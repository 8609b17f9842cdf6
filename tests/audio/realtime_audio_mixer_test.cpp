#include "audio/realtime_audio_mixer.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <mutex>
#include <thread>

using namespace velunt;

namespace {

std::shared_ptr<PcmBuffer> constant(int frames, float value) {
    return PcmBuffer::fromFloats(std::vector<float>(static_cast<std::size_t>(frames), value), 48000);
}

}  // namespace

TEST(SourceSampleBuffer, KeepsTheNewestThirtySeconds) {
    SourceSampleBuffer buffer;
    std::vector<float> samples(1'440'001);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    buffer.append(samples.data(), samples.size());
    EXPECT_EQ(buffer.size(), 1'440'000u);
    buffer.append(samples.data(), 10);  // 10 more: the 10 oldest go
    EXPECT_EQ(buffer.size(), 1'440'000u);
    EXPECT_EQ(buffer.drain(1).front(), 11.0f);
}

TEST(SourceSampleBuffer, AcceptsOnlyItsGeneration) {
    const QUuid g = QUuid::createUuid(), h = QUuid::createUuid();
    SourceSampleBuffer buffer;
    auto block = constant(10, 0.5f);
    buffer.append(*block, g);  // tagged into an untagged queue: refused
    EXPECT_EQ(buffer.size(), 0u);
    buffer.reset(g);
    buffer.append(*block, h);
    buffer.append(*block);
    EXPECT_EQ(buffer.size(), 0u);
    buffer.append(*block, g);
    EXPECT_EQ(buffer.size(), 10u);
    buffer.reset(h);
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(SourceSampleBuffer, DrainsUpToTheAskedCount) {
    SourceSampleBuffer buffer;
    buffer.append(*constant(5, 0.1f));
    EXPECT_TRUE(buffer.drain(0).empty());
    EXPECT_EQ(buffer.size(), 5u);
    EXPECT_EQ(buffer.drain(3).size(), 3u);
    EXPECT_EQ(buffer.drain(10).size(), 2u);
    EXPECT_TRUE(buffer.drain(10).empty());
}

TEST(RealtimeAudioMixer, MixesFixedBlocksWithGainAndClamp) {
    struct Case {
        int systemCount;
        float system;
        int micCount;
        float mic;
        float gain;
        float first;   // sample 0
        float after;   // sample 4799
    };
    for (const Case c : {Case{100, 0.3f, 0, 0, 1.15f, 0.3f, 0.0f}, Case{4800, 0.5f, 4800, 0.5f, 1.15f, 1.0f, 1.0f},
                         Case{4800, -0.7f, 4800, -0.5f, 1.0f, -1.0f, -1.0f}, Case{0, 0, 0, 0, 1.0f, 0.0f, 0.0f},
                         Case{4800, 0.2f, 4800, 0.1f, 1.15f, 0.315f, 0.315f}}) {
        auto mic = std::make_shared<SourceSampleBuffer>();
        RealtimeAudioMixer mixer(AudioFormat::meeting(), mic, c.gain);
        if (c.systemCount) mixer.system()->append(*constant(c.systemCount, c.system));
        if (c.micCount) mic->append(*constant(c.micCount, c.mic));
        auto block = mixer.mix(4800);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->frameLength(), 4800);
        EXPECT_NEAR(block->floatPlane(0)[0], c.first, 1e-6f);
        EXPECT_NEAR(block->floatPlane(0)[4799], c.after, 1e-6f);
        if (c.systemCount == 100) {
            EXPECT_FLOAT_EQ(block->floatPlane(0)[99], 0.3f);
            EXPECT_FLOAT_EQ(block->floatPlane(0)[100], 0.0f);
        }
        EXPECT_EQ(mixer.system()->size(), 0u);
        EXPECT_EQ(mic->size(), 0u);
    }
}

TEST(RealtimeAudioMixer, KeepsTheSurplusForTheNextBlock) {
    auto mic = std::make_shared<SourceSampleBuffer>();
    RealtimeAudioMixer mixer(AudioFormat::meeting(), mic, 1.0f);
    mixer.system()->append(*constant(6000, 0.1f));
    ASSERT_TRUE(mixer.mix(4800));
    EXPECT_EQ(mixer.system()->size(), 1200u);
}

namespace {

// Records what the mix loop hands the recorder.
class MemoryOutput final : public RecordingOutput {
public:
    bool write(const uint8_t*, int, QString&) override { return true; }
    bool close(QString&) override { return true; }
};

struct LoopFixture {
    std::shared_ptr<SourceSampleBuffer> mic = std::make_shared<SourceSampleBuffer>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    MixLoopContext context;
    Receiver<AudioChunk> lane;

    explicit LoopFixture(bool separate) {
        auto [tx, rx] = makeChannel<AudioChunk>(0);
        lane = std::move(rx);
        context.mixer = std::make_shared<RealtimeAudioMixer>(AudioFormat::meeting(), mic, separate ? 1.0f : 1.15f);
        context.recordingSink = std::make_shared<RecorderSlot>();
        context.separateSources = separate;
        context.sideBuffer = std::make_shared<SourceSampleBuffer>();
        context.lane = tx;
        context.clock = clock;
    }
};

}  // namespace

TEST(MixLoop, SeparatedRecordingAddsTheSideBuffer) {
    QTemporaryDir dir;
    LoopFixture f(true);
    f.mic->append(*constant(4800, 0.6f));
    f.context.sideBuffer->append(*constant(4800, 0.6f));
    auto recorder = std::make_shared<MeetingAudioRecorder>(dir.filePath("r.m4a"), nullptr, std::make_unique<MemoryOutput>());
    f.context.recordingSink->set(recorder);
    mixOneBlock(f.context);
    auto chunk = f.lane.tryReceive();
    ASSERT_TRUE(chunk);
    // The lane carries the microphone alone; the recording holds both, clamped.
    EXPECT_FLOAT_EQ(chunk->buffer->floatPlane(0)[0], 0.6f);
    EXPECT_EQ(f.context.sideBuffer->size(), 0u);
    EXPECT_EQ(recorder->finish().frames, 4800);

    // Without a recorder the side buffer is emptied every turn.
    f.context.recordingSink->clear();
    f.context.sideBuffer->append(*constant(300, 0.2f));
    mixOneBlock(f.context);
    EXPECT_EQ(f.context.sideBuffer->size(), 0u);
    EXPECT_EQ(f.clock->currentDateTime(), f.lane.tryReceive()->capturedAt);
}

// System audio that came too late for a recorded block leaves silence in the recording; the
// system lane gets the same silence after the samples it already had, so that a sample's place
// in that lane is its place in the recording.
TEST(MixLoop, SilenceForLateSystemAudioGoesOnTheSystemLaneToo) {
    QTemporaryDir dir;
    LoopFixture f(true);
    auto [systemTx, systemRx] = makeChannel<AudioChunk>(0);
    f.context.systemLane = systemTx;
    f.context.systemLaneLock = std::make_shared<std::mutex>();
    auto recorder = std::make_shared<MeetingAudioRecorder>(dir.filePath("r.m4a"), nullptr, std::make_unique<MemoryOutput>());
    f.context.recordingSink->set(recorder);

    // 1,000 samples queued (already on the lane): 3,800 frames of silence follow them there.
    f.context.sideBuffer->append(*constant(1000, 0.3f));
    mixOneBlock(f.context);
    auto gap = systemRx.tryReceive();
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->buffer->frameLength(), 3800);
    const auto silence = gap->buffer->floatPlane(0).first(3800);
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](float x) { return x == 0.0f; }));
    EXPECT_EQ(f.clock->currentDateTime(), gap->capturedAt);

    // A full block on time adds nothing to the lane; an empty queue makes a whole block of silence.
    f.context.sideBuffer->append(*constant(4800, 0.3f));
    mixOneBlock(f.context);
    EXPECT_FALSE(systemRx.tryReceive());
    mixOneBlock(f.context);
    gap = systemRx.tryReceive();
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->buffer->frameLength(), 4800);
    EXPECT_EQ(recorder->finish().frames, 3 * 4800);

    // Without a recording nothing is filled in: the lane carries the system audio as it came.
    f.context.recordingSink->clear();
    mixOneBlock(f.context);
    EXPECT_FALSE(systemRx.tryReceive());
}

TEST(MixLoop, OneBlockPerHundredMillisecondsWithCatchUpAfterAStall) {
    LoopFixture f(false);
    std::atomic<int> blocks = 0;
    std::jthread loop([&](std::stop_token stop) { runMixLoop(f.context, stop); });
    auto countReceived = [&] {
        while (auto chunk = f.lane.tryReceive()) {
            EXPECT_EQ(chunk->buffer->frameLength(), 4800);
            ++blocks;
        }
        return blocks.load();
    };
    auto waitForBlocks = [&](int n) {
        return test::waitUntil([&] { return countReceived() >= n && f.clock->blockedSleepers() == 1; }, std::chrono::seconds(20));
    };
    // The first block comes at once, then one per 100 ms of clock time.
    ASSERT_TRUE(waitForBlocks(1));
    f.clock->advance(100ms);
    ASSERT_TRUE(waitForBlocks(2));
    // A 350 ms stall: the three missed blocks follow back to back, the fourth waits.
    f.clock->advance(350ms);
    ASSERT_TRUE(waitForBlocks(5));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(countReceived(), 5);
    f.clock->advance(50ms);
    ASSERT_TRUE(waitForBlocks(6));

    // 60 s more give exactly 600 blocks: the deadline never drifts.
    const int before = countReceived();
    for (int i = 0; i < 600; ++i) {
        f.clock->advance(100ms);
        ASSERT_TRUE(waitForBlocks(before + i + 1));
    }
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(countReceived() - before, 600);
    loop.request_stop();
    loop.join();
}
