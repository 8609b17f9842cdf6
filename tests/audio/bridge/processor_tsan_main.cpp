// Built with ThreadSanitizer: the echo-cancelling processor fed from two threads at once, capture
// on one and render on the other, as the microphone and the system-audio loop do. Any data race
// makes ThreadSanitizer fail the run.

#include "audio/webrtc_audio_processor.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

using velunt::PcmBuffer;

int main() {
    auto processor = velunt::WebRTCAudioProcessor::create(48000, true);
    if (!processor) return 1;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    std::vector<float> tone(4800);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 300 * static_cast<double>(i) / 48000));

    std::atomic<int> failures = 0;
    std::thread render([&] {
        for (int i = 0; i < 200; ++i) {
            auto block = PcmBuffer::fromFloats(tone, 48000);
            if (!processor->processRender(*block, start.addMSecs(i * 100), start.addMSecs(i * 100 + 4))) ++failures;
        }
    });
    std::thread capture([&] {
        for (int i = 0; i < 470; ++i) {
            auto block = PcmBuffer::fromFloats(std::span(tone).first(2048), 48000);
            if (!processor->processCapture(*block, start.addMSecs(i * 43), start.addMSecs(i * 43 + 6))) ++failures;
        }
    });
    // A third thread reads the timing and queue figures meanwhile.
    std::thread observer([&] {
        for (int i = 0; i < 2000; ++i) {
            (void)processor->renderLeadMilliseconds();
            (void)processor->queuedCaptureSamples();
            (void)processor->queuedRenderSamples();
        }
    });
    render.join();
    capture.join();
    observer.join();
    std::printf("failures: %d\n", failures.load());
    return failures == 0 ? 0 : 1;
}
