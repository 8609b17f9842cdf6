/*
 * Wraps a webrtc audio-processing instance in C functions that work on 10 ms mono frames. Creation
 * checks the rate, builds the module with its experimental options, configures it and only then
 * allocates the handle, so a caller gets a complete handle or null. Capture frames from both entry
 * points go through one helper, which sets the delay when it is needed. Render frames go into the
 * same module as the reference for echo cancellation.
 */
#include "audio/bridge/apm_bridge.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <memory>
#include <new>

// The fields are filled once at creation and only read afterwards; the state that changes from
// frame to frame lives in the module, which is freed with the handle.
struct apm_bridge {
    std::unique_ptr<webrtc::AudioProcessing> processing;
    webrtc::StreamConfig stream;
    int32_t samplesPerChunk = 0;
    bool echoCancellation = false;
};

namespace {

bool supportedRate(int32_t rate) { return rate == 16000 || rate == 32000 || rate == 48000; }

// Applies the fixed configuration; false when the module refuses any part of it.
bool configure(webrtc::AudioProcessing& apm, int32_t rate, bool echoCancellation) {
    // In order: capture input, capture output, render input, render output. All four share one
    // rate and one channel, so a frame keeps its shape on the way through.
    const webrtc::ProcessingConfig processing = {{
        webrtc::StreamConfig(rate, 1),
        webrtc::StreamConfig(rate, 1),
        webrtc::StreamConfig(rate, 1),
        webrtc::StreamConfig(rate, 1),
    }};
    if (apm.Initialize(processing) != webrtc::AudioProcessing::kNoError) return false;

    // Each later step is guarded by this flag: after the first refusal no further setting is
    // applied and the result stays false.
    bool ok = apm.high_pass_filter()->Enable(true) == 0;

    auto* aec = apm.echo_cancellation();
    if (echoCancellation) {
        // With drift compensation on, the module would expect a drift value with the capture
        // frames, and none is supplied here.
        ok = ok && aec->enable_drift_compensation(false) == 0;
        ok = ok && aec->set_suppression_level(webrtc::EchoCancellation::kHighSuppression) == 0;
    }
    ok = ok && aec->Enable(echoCancellation) == 0;
    ok = ok && apm.echo_control_mobile()->Enable(false) == 0;

    auto* ns = apm.noise_suppression();
    ok = ok && ns->set_level(webrtc::NoiseSuppression::kHigh) == 0;
    ok = ok && ns->Enable(true) == 0;

    // Adaptive digital gain: target -3 dBFS, 9 dB compression, limiter on.
    auto* agc = apm.gain_control();
    ok = ok && agc->set_mode(webrtc::GainControl::kAdaptiveDigital) == 0;
    ok = ok && agc->set_target_level_dbfs(3) == 0;
    ok = ok && agc->set_compression_gain_db(9) == 0;
    ok = ok && agc->enable_limiter(true) == 0;
    ok = ok && agc->Enable(true) == 0;

    ok = ok && apm.level_estimator()->Enable(false) == 0;
    ok = ok && apm.voice_detection()->Enable(false) == 0;
    return ok;
}

}  // namespace

extern "C" {

apm_bridge* apm_bridge_create(int32_t sample_rate, bool echo_cancellation) {
    if (!supportedRate(sample_rate)) return nullptr;

    webrtc::Config config;
    // Without this the adaptive digital mode silently becomes the analog one.
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    // Switches the transient suppressor on.
    config.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(true));
    // The capture and render times of desktop audio are only estimates: let the canceller find
    // the delay itself, with the longer filter that goes with it.
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(echo_cancellation));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(echo_cancellation));

    std::unique_ptr<webrtc::AudioProcessing> processing(webrtc::AudioProcessing::Create(config));
    if (!processing) return nullptr;
    if (!configure(*processing, sample_rate, echo_cancellation)) return nullptr;

    // A failed allocation becomes null instead of an exception crossing the C interface; the local
    // owner then frees the module.
    auto* bridge = new (std::nothrow) apm_bridge;
    if (!bridge) return nullptr;
    bridge->processing = std::move(processing);
    bridge->stream = webrtc::StreamConfig(sample_rate, 1);
    // A hundredth of a second: 48000 / 100 = 480 samples.
    bridge->samplesPerChunk = sample_rate / 100;
    bridge->echoCancellation = echo_cancellation;
    return bridge;
}

apm_bridge* apm_bridge_create_default(int32_t sample_rate) { return apm_bridge_create(sample_rate, false); }

void apm_bridge_destroy(apm_bridge* bridge) { delete bridge; }

int32_t apm_bridge_samples_per_chunk(const apm_bridge* bridge) { return bridge ? bridge->samplesPerChunk : 0; }

static int32_t processCapture(apm_bridge* bridge, float* samples, int64_t count, int32_t delayMs) {
    // The module is not told the count, only the stream's fixed frame length, so a shorter buffer
    // would be overrun. At 16 kHz only 160 passes.
    if (!bridge || !samples || count != bridge->samplesPerChunk) return APM_BRIDGE_BAD_ARGUMENT;
    if (bridge->echoCancellation) {
        // Must precede every capture frame while echo cancellation is on.
        bridge->processing->set_stream_delay_ms(std::clamp(delayMs, 0, 500));
    }
    float* channels[1] = {samples};
    return bridge->processing->ProcessStream(channels, bridge->stream, bridge->stream, channels);
}

int32_t apm_bridge_process_capture(apm_bridge* bridge, float* samples, int64_t count) {
    return processCapture(bridge, samples, count, 0);
}

int32_t apm_bridge_process_capture_with_delay(apm_bridge* bridge, float* samples, int64_t count, int32_t delay_ms) {
    return processCapture(bridge, samples, count, delay_ms);
}

int32_t apm_bridge_process_render(apm_bridge* bridge, float* samples, int64_t count) {
    if (!bridge || !samples || !bridge->echoCancellation || count != bridge->samplesPerChunk)
        return APM_BRIDGE_BAD_ARGUMENT;
    // The far-end samples are the destination as well, so the caller's buffer may be overwritten.
    float* channels[1] = {samples};
    return bridge->processing->ProcessReverseStream(channels, bridge->stream, bridge->stream, channels);
}

}  // extern "C"
