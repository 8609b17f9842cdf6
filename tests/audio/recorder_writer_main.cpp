// Writes a 440 Hz tone into a recording until it is killed; prints the number of blocks written
// after each one. Used by the recorder tests to cut a recording off mid-way.

#include "audio/meeting_audio_recorder.h"

#include <QString>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    velunt::MeetingAudioRecorder recorder(QString::fromLocal8Bit(argv[1]));
    long n = 0;
    for (int block = 0;; ++block) {
        velunt::PcmBuffer buffer(velunt::AudioFormat::meeting(), 4800);
        buffer.setFrameLength(4800);
        for (float& x : buffer.floatPlane(0)) x = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(n++) / 48000));
        recorder.append(buffer);
        std::printf("%d\n", block + 1);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
