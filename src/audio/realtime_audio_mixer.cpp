/*
 * Sums two sample queues into mono float blocks of fixed length and passes each block to a lane,
 * and to a recorder when there is one. runMixLoop() keeps the pace and calls mixOneBlock(), which
 * gets its block from mix() and serves the recorder first, because the block is moved away into
 * the lane at the end.
 */
#include "audio/realtime_audio_mixer.h"

#include <algorithm>

namespace velunt {

RealtimeAudioMixer::RealtimeAudioMixer(AudioFormat format, std::shared_ptr<SourceSampleBuffer> microphone, float microphoneGain)
    : m_format(format),
      m_system(std::make_shared<SourceSampleBuffer>()),
      m_microphone(std::move(microphone)),
      m_microphoneGain(microphoneGain) {
    // An empty buffer stands in for a missing microphone, so mix() can drain both sources
    // unchecked.
    if (!m_microphone) m_microphone = std::make_shared<SourceSampleBuffer>();
}

std::shared_ptr<PcmBuffer> RealtimeAudioMixer::mix(int frameCount) {
    const std::size_t n = frameCount > 0 ? static_cast<std::size_t>(frameCount) : 0;
    const auto s = m_system->drain(n);
    const auto m = m_microphone->drain(n);
    // Checked after the draining, so an unusable format still takes samples out of the queues.
    if (frameCount <= 0 || m_format.sampleFormat != SampleFormat::float32 || m_format.channelCount != 1) return nullptr;
    auto block = std::make_shared<PcmBuffer>(m_format, frameCount);
    block->setFrameLength(frameCount);
    auto out = block->floatPlane(0);
    for (std::size_t j = 0; j < n; ++j) {
        // With system 0.7, microphone 0.3 and gain 2 the sum is 1.3, written as 1.
        float v = (j < s.size() ? s[j] : 0.0f) + (j < m.size() ? m[j] * m_microphoneGain : 0.0f);
        out[j] = std::clamp(v, -1.0f, 1.0f);
    }
    return block;
}

void mixOneBlock(const MixLoopContext& context) {
    auto block = context.mixer->mix(RealtimeAudioMixer::blockFrames);
    if (!block) return;
    auto recorder = context.recordingSink ? context.recordingSink->get() : nullptr;
    if (!recorder) {
        // System audio kept for a recording that no longer runs is discarded.
        if (context.sideBuffer) context.sideBuffer->reset();
    } else if (context.separateSources) {
        const int frames = block->frameLength();
        // The side samples are added to a copy, because the block itself goes on to the lane
        // without them.
        PcmBuffer recording(block->format(), frames);
        recording.setFrameLength(frames);
        std::vector<float> side;
        {
            std::unique_lock<std::mutex> lock;
            // Held from the drain to the send, so that the system loop cannot slip samples in
            // between and displace the silence. With 4,800 frames and 4,000 drained samples, 800
            // zeros are sent.
            if (context.systemLaneLock) lock = std::unique_lock(*context.systemLaneLock);
            if (context.sideBuffer) side = context.sideBuffer->drain(static_cast<std::size_t>(frames));
            const int missing = frames - static_cast<int>(side.size());
            if (missing > 0 && context.systemLane) {
                auto gap = std::make_shared<PcmBuffer>(block->format(), missing);
                gap->setFrameLength(missing);
                std::fill(gap->floatPlane(0).begin(), gap->floatPlane(0).end(), 0.0f);
                const QDateTime now = context.clock ? context.clock->currentDateTime() : QDateTime::currentDateTimeUtc();
                context.systemLane->send(AudioChunk{std::move(gap), now});
            }
        }
        auto in = block->floatPlane(0);
        auto out = recording.floatPlane(0);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = std::clamp(in[i] + (i < side.size() ? side[i] : 0.0f), -1.0f, 1.0f);
        recorder->append(recording);
    } else {
        recorder->append(*block);
    }
    const QDateTime now = context.clock ? context.clock->currentDateTime() : QDateTime::currentDateTimeUtc();
    context.lane.send(AudioChunk{std::move(block), now});
}

void runMixLoop(const MixLoopContext& context, std::stop_token stop) {
    auto clock = context.clock ? context.clock : Clock::system();
    auto deadline = clock->now();
    while (!stop.stop_requested()) {
        mixOneBlock(context);
        // Counted from the previous deadline, not from now, so the work adds no drift: after a
        // turn of 30 ms, about 70 ms remain to sleep.
        deadline += std::chrono::milliseconds(100);
        clock->sleepUntil(deadline, stop);
    }
}

}  // namespace velunt
