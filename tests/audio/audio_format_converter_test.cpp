/*
 * Checks the conversion of audio buffers to the meeting format, which is mono float at 48 kHz. A
 * converter is created for a pair of formats and then fed buffer after buffer; it keeps its
 * resampler's state between calls, so the pieces of one stream must go through the same converter
 * in order. The tests cover the size of the output buffer, continuity across pieces, mixing to
 * mono, a change of input format on the way, and the input that yields no converter or no buffer.
 */
#include "audio/audio_format_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace velunt;

namespace {

// A tone starting at phase 0. Its peak is known, so level errors and jumps can be measured against
// it.
std::vector<float> sine(int count, double rate, double hz, float amplitude = 0.5f) {
    std::vector<float> v(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) v[static_cast<std::size_t>(i)] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
    return v;
}

// Copies the first plane, so the samples stay valid after the buffer is gone. The one-shot test
// relies on this, as its buffers are temporaries.
std::vector<float> floats(const PcmBuffer& b) {
    auto s = b.floatPlane(0);
    return {s.begin(), s.end()};
}

}  // namespace

// The frame count is scaled by the rates, rounded up, and 64 is added. 512 * 48000 / 44100 is
// about 557.3, so 558 + 64 = 622; 4800 * 16000 / 48000 is 1600, so 1664.
TEST(AudioFormatConverter, OutputCapacityIsProportionalPlusHeadroom) {
    EXPECT_EQ(AudioFormatConverter::outputCapacity(512, 44100, 48000), 622);
    EXPECT_EQ(AudioFormatConverter::outputCapacity(4800, 48000, 16000), 1664);
    EXPECT_EQ(AudioFormatConverter::outputCapacity(1000, 48000, 48000), 1064);
    EXPECT_EQ(AudioFormatConverter::outputCapacity(0, 48000, 48000), 64);
    // Scaled by 48 this would be 96,000,000,000 frames, more than a 32-bit integer holds. The
    // answer is 0 instead of a wrapped number.
    EXPECT_EQ(AudioFormatConverter::outputCapacity(2'000'000'000, 1000, 48000), 0);  // does not fit: refused
}

TEST(AudioFormatConverter, ConvertedBufferUsesTheCapacityRule) {
    auto converter = AudioFormatConverter::create(AudioFormat::floatMono(44100), AudioFormat::meeting());
    ASSERT_TRUE(converter);
    auto in = PcmBuffer::fromFloats(sine(512, 44100, 440), 44100);
    auto out = converter->convert(*in);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->frameCapacity(), 622);
    // The length is only bounded, not fixed: a resampler may keep some frames back for the next
    // call.
    EXPECT_LE(out->frameLength(), 622);
    EXPECT_GT(out->frameLength(), 0);
    EXPECT_EQ(out->format(), AudioFormat::meeting());
}

TEST(AudioFormatConverter, PieceByPieceEqualsOneShot) {
    // 2 s of a 440 Hz sine at 44.1 kHz, converted to 48 kHz once and in 512-frame pieces: the
    // resampler's state carries across pieces, so the outputs agree sample for sample.
    const auto signal = sine(88200, 44100, 440);
    auto whole = AudioFormatConverter::create(AudioFormat::floatMono(44100), AudioFormat::meeting());
    // A second converter is needed because each carries state; using the first again would start
    // the pieces with what the whole signal left behind.
    auto pieces = AudioFormatConverter::create(AudioFormat::floatMono(44100), AudioFormat::meeting());
    ASSERT_TRUE(whole && pieces);
    const auto oneShot = floats(*whole->convert(*PcmBuffer::fromFloats(signal, 44100)));
    std::vector<float> joined;
    for (std::size_t start = 0; start < signal.size(); start += 512) {
        // 88200 frames make 172 full pieces and a last one of 136, which the minimum takes care
        // of.
        const std::size_t n = std::min<std::size_t>(512, signal.size() - start);
        auto out = pieces->convert(*PcmBuffer::fromFloats(std::span(signal).subspan(start, n), 44100));
        // A piece that yields no buffer is skipped, not treated as an error, because its frames
        // may still be inside the resampler.
        if (out) {
            const auto f = floats(*out);
            joined.insert(joined.end(), f.begin(), f.end());
        }
    }
    // The two results may end at different points, so only their common part is compared. 2 s at
    // 48 kHz are 96000 frames, and the check below makes sure nearly all of them are covered.
    const std::size_t common = std::min(oneShot.size(), joined.size());
    ASSERT_GT(common, 95000u);
    float worst = 0;
    for (std::size_t i = 0; i < common; ++i) worst = std::max(worst, std::abs(oneShot[i] - joined[i]));
    EXPECT_LT(worst, 1e-5f);
    // No jump at the seams: consecutive samples of a 440 Hz sine at 48 kHz differ by at most
    // 2*pi*440/48000*0.5 (about 0.029).
    for (std::size_t i = 1; i < joined.size(); ++i) ASSERT_LT(std::abs(joined[i] - joined[i - 1]), 0.035f) << i;
}

TEST(AudioFormatConverter, EqualFormatsPassThrough) {
    auto converter = AudioFormatConverter::create(AudioFormat::meeting(), AudioFormat::meeting());
    ASSERT_TRUE(converter);
    const auto signal = sine(4800, 48000, 1000);
    auto out = converter->convert(*PcmBuffer::fromFloats(signal, 48000));
    ASSERT_TRUE(out);
    // The capacity rule holds without a rate change too: 4800 + 64 = 4864. The samples must come
    // out exactly equal, with no tolerance.
    EXPECT_EQ(out->frameCapacity(), 4864);
    EXPECT_EQ(floats(*out), signal);
}

TEST(AudioFormatConverter, EmptyBufferYieldsNothing) {
    auto converter = AudioFormatConverter::create(AudioFormat::floatMono(44100), AudioFormat::meeting());
    ASSERT_TRUE(converter);
    // Has room for 128 frames, but its length was never set, so it holds none.
    PcmBuffer empty(AudioFormat::floatMono(44100), 128);
    EXPECT_FALSE(converter->convert(empty));
}

TEST(AudioFormatConverter, StereoInterleavedAndInt16BecomeMonoFloat) {
    struct Case {
        AudioFormat format;
    };
    // The same tone in three layouts: two channels alternating in one plane, two channels in a
    // plane each, and 16-bit mono at another rate.
    const AudioFormat stereoInterleaved{SampleFormat::float32, 48000, 2, true};
    const AudioFormat stereoPlanar{SampleFormat::float32, 48000, 2, false};
    const AudioFormat int16Mono{SampleFormat::int16, 16000, 1, true};
    for (const AudioFormat& f : {stereoInterleaved, stereoPlanar, int16Mono}) {
        auto converter = AudioFormatConverter::create(f, AudioFormat::meeting());
        ASSERT_TRUE(converter);
        // A tenth of a second: 4800 frames at 48 kHz, 1600 at 16 kHz.
        const int frames = static_cast<int>(f.sampleRate / 10);
        PcmBuffer in(f, frames);
        // The constructor only sets the capacity. Without a length the buffer would count as empty
        // and convert to nothing.
        in.setFrameLength(frames);
        for (int i = 0; i < frames; ++i) {
            const float x = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 300 * i / f.sampleRate));
            if (f.sampleFormat == SampleFormat::int16) {
                // Scales from the float range to 16 bits; the peak of 0.4 becomes about 13106.
                in.int16Plane(0)[static_cast<std::size_t>(i)] = static_cast<int16_t>(x * 32767);
            } else if (f.interleaved) {
                // Frame i lies at 2i and 2i + 1, so frame 3 fills samples 6 and 7. The planar case
                // writes index i in both planes instead.
                in.floatPlane(0)[static_cast<std::size_t>(2 * i)] = x;
                in.floatPlane(0)[static_cast<std::size_t>(2 * i + 1)] = x;
            } else {
                in.floatPlane(0)[static_cast<std::size_t>(i)] = x;
                in.floatPlane(1)[static_cast<std::size_t>(i)] = x;
            }
        }
        auto out = converter->convert(in);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->format(), AudioFormat::meeting());
        float peak = 0;
        for (float x : out->floatPlane(0)) peak = std::max(peak, std::abs(x));
        // Both channels carry the same tone, so the mono mix keeps its amplitude.
        EXPECT_NEAR(peak, 0.4f, 0.05f);
    }
}

TEST(AudioFormatConverter, NoticesAChangedInputFormatAndStartsOver) {
    // Made for mono 44.1 kHz; a stereo 48 kHz buffer arrives. Reading it as mono 44.1 kHz would
    // misread the samples; the converter rebuilds for the new format instead.
    auto converter = AudioFormatConverter::create(AudioFormat::floatMono(44100), AudioFormat::meeting());
    ASSERT_TRUE(converter);
    // One buffer in the original format goes through first, so the change meets a converter
    // already in use.
    ASSERT_TRUE(converter->convert(*PcmBuffer::fromFloats(sine(441, 44100, 440), 44100)));

    const AudioFormat stereo{SampleFormat::float32, 48000, 2, false};
    PcmBuffer in(stereo, 4800);
    in.setFrameLength(4800);
    for (int i = 0; i < 4800; ++i) {
        // A constant level makes the expected mix the same at each frame: two channels of 0.25
        // give 0.25. The sample checked below is in the middle, away from both ends.
        in.floatPlane(0)[static_cast<std::size_t>(i)] = 0.25f;
        in.floatPlane(1)[static_cast<std::size_t>(i)] = 0.25f;
    }
    auto out = converter->convert(in);
    ASSERT_TRUE(out);
    EXPECT_EQ(converter->inputFormat(), stereo);
    // Both sides now run at 48 kHz, so 4800 frames must give 4800. Read as 44.1 kHz, they would
    // have given about 5224.
    EXPECT_EQ(out->frameLength(), 4800);
    EXPECT_NEAR(out->floatPlane(0)[2400], 0.25f, 1e-3f);
}

TEST(AudioFormatConverter, RefusesFormatsWithoutAConverter) {
    // Creation yields nothing for a rate of 0, for no channels, and for a rate that is not a whole
    // number, whichever side the bad format is on.
    EXPECT_FALSE(AudioFormatConverter::create(AudioFormat{SampleFormat::float32, 0, 1, false}, AudioFormat::meeting()));
    EXPECT_FALSE(AudioFormatConverter::create(AudioFormat::meeting(), AudioFormat{SampleFormat::float32, 48000, 0, false}));
    EXPECT_FALSE(AudioFormatConverter::create(AudioFormat::floatMono(44100.5), AudioFormat::meeting()));
    // A buffer in a format that cannot be converted is dropped; the next good one goes through.
    auto converter = AudioFormatConverter::create(AudioFormat::floatMono(44100), AudioFormat::meeting());
    ASSERT_TRUE(converter);
    PcmBuffer bad(AudioFormat{SampleFormat::float32, 0, 1, false}, 16);
    bad.setFrameLength(16);
    // The length is set to 16, so the buffer is refused for its format and not for being empty.
    EXPECT_FALSE(converter->convert(bad));
    EXPECT_TRUE(converter->convert(*PcmBuffer::fromFloats(sine(441, 44100, 440), 44100)));
}
