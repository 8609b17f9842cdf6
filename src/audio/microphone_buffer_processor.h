#pragma once

// The per-buffer step of the microphone: the echo-cancelling processor when there is one and it
// takes the buffer, else the fallback gate and normaliser.

#include "audio/microphone_preprocessor.h"
#include "audio/webrtc_audio_processor.h"

#include <memory>

namespace velunt {

class MicrophoneBufferProcessor {
public:
    explicit MicrophoneBufferProcessor(std::shared_ptr<WebRTCAudioProcessor> webRTCProcessor);

    // Processes `buffer` in place; the buffers to deliver now (possibly none, possibly several).
    std::vector<MicrophonePreprocessedOutput> process(std::shared_ptr<PcmBuffer> buffer, const QDateTime& capturedAt,
                                                      const QDateTime& now = QDateTime::currentDateTimeUtc());

    const std::shared_ptr<WebRTCAudioProcessor>& webRTCProcessor() const { return m_webRTCProcessor; }
    MicrophonePreprocessor& fallbackPreprocessor() { return m_fallbackPreprocessor; }

private:
    std::shared_ptr<WebRTCAudioProcessor> m_webRTCProcessor;
    MicrophonePreprocessor m_fallbackPreprocessor;
};

}  // namespace velunt
