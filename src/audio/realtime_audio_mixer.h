#pragma once

// The realtime mixer and the 100 ms mix loop: a fixed block of 4,800 frames leaves the source
// queues every 100 ms, goes to one lane and, while a recording runs, to the recorder.

#include "audio/locked_slot.h"
#include "audio/meeting_audio_recorder.h"
#include "audio/source_sample_buffer.h"
#include "core/clock.h"
#include "pipeline/audio_chunk.h"

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace velunt {

class RealtimeAudioMixer {
public:
    // 100 ms at 48,000 Hz.
    static constexpr int blockFrames = 4800;

    RealtimeAudioMixer(AudioFormat format, std::shared_ptr<SourceSampleBuffer> microphone, float microphoneGain);

    const AudioFormat& format() const { return m_format; }
    const std::shared_ptr<SourceSampleBuffer>& system() const { return m_system; }
    const std::shared_ptr<SourceSampleBuffer>& microphone() const { return m_microphone; }
    float microphoneGain() const { return m_microphoneGain; }

    // Exactly `frameCount` frames: system + gain x microphone, clamped to -1...1; a source that
    // delivered fewer samples is silent after them. Nothing when no block can be made (the
    // drained samples are lost).
    std::shared_ptr<PcmBuffer> mix(int frameCount);

private:
    AudioFormat m_format;
    std::shared_ptr<SourceSampleBuffer> m_system;
    std::shared_ptr<SourceSampleBuffer> m_microphone;
    float m_microphoneGain;
};

using RecorderSlot = LockedSlot<MeetingAudioRecorder>;

struct MixLoopContext {
    std::shared_ptr<RealtimeAudioMixer> mixer;
    std::shared_ptr<RecorderSlot> recordingSink;
    bool separateSources = false;
    // System audio kept for the recording in separated mode.
    std::shared_ptr<SourceSampleBuffer> sideBuffer;
    // Separated mode: the system lane, and the lock under which the system loop appends to
    // `sideBuffer` and sends the same samples on that lane. Where a recorded block finds too few
    // system samples it is filled with silence, and the same silence goes on the system lane at
    // the same place: the lane's sample count stays the recording's.
    std::optional<AudioSink> systemLane;
    std::shared_ptr<std::mutex> systemLaneLock;
    AudioSink lane;
    std::shared_ptr<Clock> clock;
};

// One block every 100 ms against an absolute deadline (late turns catch up back to back) until
// `stop` is requested. Runs on its own thread.
void runMixLoop(const MixLoopContext& context, std::stop_token stop);

// One turn without the waiting: mixes, records and yields a block.
void mixOneBlock(const MixLoopContext& context);

}  // namespace velunt
