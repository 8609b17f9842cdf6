/*
 * Runs each buffer through the activity gate and delivers it amplified, holds it, or delivers it
 * as silence. Buffers are held while the gate collects attack time, so the start of speech is not
 * lost; once it decides, they leave in capture order ahead of the current one.
 */
#include "audio/microphone_preprocessor.h"

#include <cstring>

namespace velunt {

void zeroFill(PcmBuffer& buffer) {
    // Covers the full capacity, not just the frames in use.
    const std::size_t bytes = static_cast<std::size_t>(buffer.frameCapacity()) *
                              static_cast<std::size_t>(buffer.samplesPerFrameInPlane() * buffer.format().bytesPerSample());
    if (bytes == 0) return;
    for (int p = 0; p < buffer.format().planeCount(); ++p) std::memset(buffer.plane(p), 0, bytes);
}

MicrophonePreprocessor::MicrophonePreprocessor(std::unique_ptr<MicrophoneLevelNormalizer> normalizer)
    : m_normalizer(std::move(normalizer)) {}

std::vector<MicrophonePreprocessedOutput> MicrophonePreprocessor::process(std::shared_ptr<PcmBuffer> buffer,
                                                                          const std::optional<AudioSignalStatistics>& inputStatistics,
                                                                          const QDateTime& capturedAt) {
    std::vector<MicrophonePreprocessedOutput> outputs;
    if (!buffer) return outputs;
    const AudioSignalStatistics own = AudioSignalStatistics::measure(*buffer);
    // The gate prefers the caller's statistics, while the normaliser gets `own`, measured on the
    // samples it will scale.
    const AudioSignalStatistics& gateInput = inputStatistics ? *inputStatistics : own;
    const double rate = buffer->format().sampleRate;
    const double duration = rate > 0 ? buffer->frameLength() / rate : 0.0;
    const MicrophoneActivityDecision decision = m_activityGate.update(gateInput.peak, gateInput.rms, duration);

    if (decision.isSpeechActive) {
        outputs.reserve(m_pendingAttackOutputs.size() + 1);
        // Oldest first, because each apply() moves the smoothed gain that the next one starts
        // from.
        for (auto& held : m_pendingAttackOutputs) {
            if (m_normalizer) m_normalizer->apply(*held.buffer, held.input);
            outputs.push_back({std::move(held.buffer), held.capturedAt});
        }
        m_pendingAttackOutputs.clear();
        if (m_normalizer) m_normalizer->apply(*buffer, own);
        outputs.push_back({std::move(buffer), capturedAt});
        return outputs;
    }
    // With 30 ms buffers the first two are held and return nothing; the third opens the gate and
    // returns all three.
    if (decision.isAttackPending) {
        m_pendingAttackOutputs.push_back({std::move(buffer), capturedAt, own});
        return outputs;
    }
    // The energy ended before the gate opened, so the held buffers go out as silence instead of
    // being dropped, which leaves no gap in the stream.
    outputs.reserve(m_pendingAttackOutputs.size() + 1);
    for (auto& held : m_pendingAttackOutputs) {
        zeroFill(*held.buffer);
        outputs.push_back({std::move(held.buffer), held.capturedAt});
    }
    m_pendingAttackOutputs.clear();
    // A change at this point can only be a closing; the next speech then starts from its own gain,
    // not the last speaker level.
    if (decision.didChange && m_normalizer) m_normalizer->reset();
    zeroFill(*buffer);
    outputs.push_back({std::move(buffer), capturedAt});
    return outputs;
}

}  // namespace velunt
