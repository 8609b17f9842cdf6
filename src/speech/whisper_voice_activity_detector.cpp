/*
 * Turns samples into one voice flag per frame. voiceMask() asks the WebRTC detector for an answer
 * per sub-frame, and maskFromSubFrames() maps the voiced runs that are long enough onto the mask's
 * frames; if the detector fails at any point, its answers are discarded and energyMask() decides
 * over the same samples. Both ways give the same number of frames, a partial last frame counting
 * as one.
 */
#include "speech/whisper_voice_activity_detector.h"

#include "audio/bridge/webrtc_vad.h"
#include "platform/whisper/whisper_energy_vad.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace velunt {

namespace {

// Rounds up: 1601 samples at 1600 per frame give 2 frames, 0 samples give 0.
std::size_t frameCount(std::size_t samples, int frameLength) {
    return (samples + std::size_t(frameLength) - 1) / std::size_t(frameLength);
}

int16_t toInt16(float x) {
    if (!std::isfinite(x)) return 0;
    const double scaled = std::trunc(double(x) * 32768.0);
    // Clamping comes before the cast because converting an out-of-range double to int16_t is
    // undefined; 1.0 scales to 32768 and becomes 32767.
    return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

}  // namespace

std::vector<bool> WhisperVoiceActivityDetector::energyMask(std::span<const float> samples) const {
    const WhisperEnergyVAD detector(kSampleRate, 0.1f, 0.0f, 0.02f);
    std::vector<bool> mask = detector.voiceActivity(samples);
    mask.resize(frameCount(samples.size(), frameLengthSamples), false);
    return mask;
}

bool WhisperVoiceActivityDetector::webRtcSubFrames(std::span<const float> samples, std::vector<int>& results) {
    VadInst* vad = WebRtcVad_Create();
    if (!vad) return false;
    if (WebRtcVad_Init(vad) != 0 || WebRtcVad_set_mode(vad, 2) != 0) {
        WebRtcVad_Free(vad);
        return false;
    }
    std::vector<int16_t> pcm(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(), toInt16);
    // The detector is fed whole sub-frames, so the tail is filled with silence: 16,100 samples
    // become 51 sub-frames, or 16,320 samples.
    pcm.resize(frameCount(pcm.size(), kSubFrameSamples) * kSubFrameSamples, 0);
    results.clear();
    results.reserve(pcm.size() / kSubFrameSamples);
    bool ok = true;
    for (std::size_t offset = 0; offset < pcm.size(); offset += kSubFrameSamples) {
        const int result = WebRtcVad_Process(vad, kSampleRate, pcm.data() + offset, kSubFrameSamples);
        if (result < 0) {
            ok = false;
            break;
        }
        results.push_back(result);
    }
    WebRtcVad_Free(vad);
    return ok;
}

std::vector<bool> WhisperVoiceActivityDetector::voiceMask(std::span<const float> samples) const {
    if (samples.empty()) return {};
    std::vector<int> subFrames;
    if (!webRtcSubFrames(samples, subFrames)) return energyMask(samples);
    return maskFromSubFrames(subFrames, samples.size());
}

std::vector<bool> WhisperVoiceActivityDetector::maskFromSubFrames(const std::vector<int>& subFrames,
                                                                  std::size_t sampleCount) const {
    const std::size_t frames = frameCount(sampleCount, frameLengthSamples);
    if (frames == 0) return {};
    std::vector<bool> mask(frames, false);
    const auto markRun = [&](std::size_t first, std::size_t endExclusive) {
        if (endExclusive - first < 5) return;  // shorter than 100 ms
        // With 1600-sample frames, voiced sub-frames 3 to 7 (first 3, endExclusive 8) cover
        // samples 960 to 2559 and mark frames 0 and 1. The cap below keeps a run that reaches into
        // the padding inside the mask.
        const std::size_t from = first * kSubFrameSamples / std::size_t(frameLengthSamples);
        const std::size_t to =
            std::min((endExclusive * kSubFrameSamples - 1) / std::size_t(frameLengthSamples), frames - 1);
        for (std::size_t f = from; f <= to; ++f) mask[f] = true;
    };
    std::optional<std::size_t> runStart;
    for (std::size_t i = 0; i < subFrames.size(); ++i) {
        if (subFrames[i] == 1) {
            if (!runStart) runStart = i;
        } else if (runStart) {
            markRun(*runStart, i);
            runStart.reset();
        }
    }
    // A run that lasts to the end has no unvoiced sub-frame to close it.
    if (runStart) markRun(*runStart, subFrames.size());
    return mask;
}

}  // namespace velunt
