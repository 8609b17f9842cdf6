#pragma once

// The microphone's fallback path: the activity gate with the level normaliser. A closed gate
// delivers silent buffers at the input's pace; only during the attack of a new utterance are
// buffers held back, then released together when the gate opens (or as silence when it does
// not).

#include "audio/audio_signal_statistics.h"
#include "audio/microphone_activity_gate.h"
#include "audio/microphone_level_normalizer.h"

#include <QDateTime>

#include <memory>
#include <optional>
#include <vector>

namespace velunt {

struct MicrophonePreprocessedOutput {
    std::shared_ptr<PcmBuffer> buffer;
    QDateTime capturedAt;
};

// Sets every sample of every channel to zero.
void zeroFill(PcmBuffer& buffer);

class MicrophonePreprocessor {
public:
    explicit MicrophonePreprocessor(std::unique_ptr<MicrophoneLevelNormalizer> normalizer = std::make_unique<MicrophoneLevelNormalizer>());

    // The buffers to deliver now, oldest first; `buffer` may be changed in place and kept.
    std::vector<MicrophonePreprocessedOutput> process(std::shared_ptr<PcmBuffer> buffer,
                                                      const std::optional<AudioSignalStatistics>& inputStatistics,
                                                      const QDateTime& capturedAt);

    const MicrophoneActivityGate& activityGate() const { return m_activityGate; }
    const MicrophoneLevelNormalizer* normalizer() const { return m_normalizer.get(); }
    std::size_t pendingCount() const { return m_pendingAttackOutputs.size(); }

private:
    struct PendingOutput {
        std::shared_ptr<PcmBuffer> buffer;
        QDateTime capturedAt;
        AudioSignalStatistics input;
    };

    MicrophoneActivityGate m_activityGate;
    std::unique_ptr<MicrophoneLevelNormalizer> m_normalizer;
    std::vector<PendingOutput> m_pendingAttackOutputs;
};

}  // namespace velunt
