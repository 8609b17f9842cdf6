#pragma once

// A recording made by the application's own recorder, for tests and benchmarks that play one.

#include <QString>

namespace velunt::test {

// A recording of `seconds` of a rising tone (amplitude `kRecordingToneAmplitude`) made by the
// application's own recorder, in the recordings folder, after `silentLead` seconds of silence;
// returns its file name (empty when the recorder failed). The tone's pitch tells where in the file
// a sound comes from: `t` seconds after the lead it is `recordingToneFrequency(t)`.
inline constexpr float kRecordingToneAmplitude = 0.3f;
QString writeRecording(double seconds, double silentLead = 0);
inline constexpr double recordingToneFrequency(double t) { return 300 + 40 * t; }
// Seconds after the lead at which the tone has the pitch `hz`.
inline constexpr double recordingTonePosition(double hz) { return (hz - 300) / 40; }

}  // namespace velunt::test
