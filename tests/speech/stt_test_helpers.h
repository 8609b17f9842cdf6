/*
 * Collects what an STTEventStream delivers and builds the audio that goes in. pump empties the
 * stream without waiting, and readToEnd repeats it until the stream ends. Both add to the same
 * CollectedEvents, so events taken earlier are kept across calls.
 */
#pragma once

// Helpers shared by the recognition-engine tests: reading an event stream to its end and making
// audio chunks.

#include "pipeline/engines.h"
#include "support/test_env.h"

#include <QDateTime>

#include <chrono>
#include <cmath>
#include <exception>
#include <vector>

namespace velunt::test {

// ended is set both by a normal end and by a failure; only error tells them apart.
struct CollectedEvents {
    std::vector<STTEvent> events;
    bool ended = false;
    std::exception_ptr error;

    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& e : events)
            if (const auto* v = std::get_if<T>(&e)) out.push_back(*v);
        return out;
    }
    int readyCount() const { return int(all<STTReady>().size()); }
    // Gives an empty string when there was no error, so it can be used in any failure message.
    QString errorText() const {
        if (!error) return {};
        return describeException(error);
    }
};

// Takes whatever the stream holds now; notes its end (and error).
inline void pump(STTEventStream& stream, CollectedEvents& collected) {
    // Once the end has been noted, further calls leave the stream alone.
    while (!collected.ended) {
        bool ended = false;
        try {
            // There are three outcomes: a value is stored and the loop goes on, an end is noted,
            // and an open stream with nothing ready leaves the loop until the next call.
            auto value = stream.tryReceive(&ended);
            if (value) {
                collected.events.push_back(std::move(*value));
                continue;
            }
            if (ended) collected.ended = true;
        } catch (...) {
            // A thrown error also ends the collection; the events received before it are kept.
            collected.error = std::current_exception();
            collected.ended = true;
        }
        break;
    }
}

// Spins the event loop until the stream ends (or the timeout passes).
inline bool readToEnd(STTEventStream& stream, CollectedEvents& collected,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    // Returns false on a timeout, with the events so far still in collected.
    return waitUntil([&] {
        pump(stream, collected);
        return collected.ended;
    }, timeout);
}

inline AudioChunk int16Chunk(const std::vector<int16_t>& samples, double sampleRate) {
    auto buffer = std::make_shared<PcmBuffer>(AudioFormat{SampleFormat::int16, sampleRate, 1, true}, int(samples.size()));
    buffer->setFrameLength(int(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->int16Plane(0).begin());
    return AudioChunk{buffer, QDateTime::currentDateTimeUtc()};
}

inline AudioChunk floatChunk(const std::vector<float>& samples, double sampleRate) {
    return AudioChunk{PcmBuffer::fromFloats(samples, sampleRate), QDateTime::currentDateTimeUtc()};
}

// offset continues the phase across chunks: after a chunk of 480 samples, passing 480 makes the
// next one join without a jump.
inline std::vector<float> sine(int count, double sampleRate, double frequency = 440, float amplitude = 0.3f,
                               int offset = 0) {
    std::vector<float> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out[std::size_t(i)] = amplitude * float(std::sin(2 * M_PI * frequency * (i + offset) / sampleRate));
    return out;
}

}  // namespace velunt::test
