/*
 * Offers each buffer to the echo-cancelling processor first; one it declines, or any buffer when
 * there is no processor, goes through the fallback gate, which may hold it back.
 */
#include "audio/microphone_buffer_processor.h"

namespace velunt {

MicrophoneBufferProcessor::MicrophoneBufferProcessor(std::shared_ptr<WebRTCAudioProcessor> webRTCProcessor)
    : m_webRTCProcessor(std::move(webRTCProcessor)) {}

std::vector<MicrophonePreprocessedOutput> MicrophoneBufferProcessor::process(std::shared_ptr<PcmBuffer> buffer,
                                                                             const QDateTime& capturedAt, const QDateTime& now) {
    if (!buffer) return {};
    // Measured before processCapture gets the samples, so the fallback gate judges the sound as it
    // came in.
    const AudioSignalStatistics input = AudioSignalStatistics::measure(*buffer);
    if (m_webRTCProcessor && m_webRTCProcessor->processCapture(*buffer, capturedAt, now))
        return {MicrophonePreprocessedOutput{std::move(buffer), capturedAt}};
    return m_fallbackPreprocessor.process(std::move(buffer), input, capturedAt);
}

}  // namespace velunt
