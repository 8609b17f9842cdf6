/*
 * Synthesises a tone and feeds it block by block to the meeting recorder, then returns the name of
 * the file the recorder made.
 */
#include "support/tone_recording.h"

#include "audio/meeting_audio_recorder.h"
#include "core/pcm_buffer.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velunt::test {

QString writeRecording(double seconds, double silentLead) {
    auto recorder = MeetingAudioRecorder::create();
    long n = 0;
    const long lead = std::lround(silentLead * 48000);
    const long total = lead + std::lround(seconds * 48000);
    while (n < total) {
        // Blocks hold 100 ms; the last one takes what is left.
        const int frames = static_cast<int>(std::min<long>(4800, total - n));
        PcmBuffer block(AudioFormat::meeting(), frames);
        block.setFrameLength(frames);
        for (float& x : block.floatPlane(0)) {
            const long i = n++ - lead;
            // The phase of a pitch rising from 300 Hz by 40 Hz a second.
            const double t = static_cast<double>(i) / 48000;
            // The pitch is the derivative of the phase: 300 t + 20 t² gives 300 + 40 t, so 380 Hz
            // at t = 2. Negative `i` is the silent lead.
            x = i < 0 ? 0.0f : kRecordingToneAmplitude * static_cast<float>(std::sin(2 * std::numbers::pi * (300 * t + 20 * t * t)));
        }
        recorder->append(block);
    }
    const auto result = recorder->finish();
    if (result.error) return {};
    return QFileInfo(recorder->url()).fileName();
}

}  // namespace velunt::test
