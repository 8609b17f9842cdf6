// Streaming benchmark of the on-device Whisper engine. Ten minutes (by default) of espeak-ng
// speech with pauses, rendered at run time and brought to 16 kHz, are played in 100 ms chunks
// through the real WhisperSTTEngine: its feeder, the rolling-window decoder with the real voice
// detector, the runtime and the recognizer, exactly as a live lane runs them. The audio is paced
// on the engine's own clock: whenever the decoder loop sleeps, the bench hands it the audio that
// would have arrived in real time during its last step and its sleep, then wakes it at once. Each
// step therefore sees the chunking of a live session at the engine's own speed, yet the pauses
// are not waited out, so the run takes the compute time only. A random-weight model seldom says
// "end of text", so nearly every window decodes to the length cap; `--tokens N` caps each window at N
// tokens with one decode per window (no temperature fallback), as a trained model does on clean
// speech, which is the figure to watch. Reported: real-time factor, per-step encoder and
// decoder time (median, p90), peak and per-minute memory, and the first against the last minute
// (no growth over time). The figures are written to a JSON file and the next run prints its
// ratios against them.
//
//   bash bench/whisper_stream/run.sh [minutes] [tokens] [as-is minutes]   # both decode modes
//   whisper_stream_bench --model MODEL.bin [--minutes 10] [--tokens N] [--figures FILE.json]
//
// MODEL.bin: tools/whisper_make_model.py --like base --real-vocab --type f16 --out MODEL.bin
//
// The split of a step into log-mel, encoder and decoder time comes from link-time wrappers
// (ld --wrap, see CMakeLists.txt) around the recognizer's compute calls; the recognizer itself
// is unchanged. When those functions are renamed the split reads "n/a" and the rest still runs.

#include "audio/audio_format_converter.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/pcm_buffer.h"
#include "pipeline/audio_chunk.h"
#include "pipeline/stt_event.h"
#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_model.h"
#include "speech/whisper_model_folder.h"
#include "speech/whisper_runtime.h"
#include "speech/whisper_runtime_pool.h"
#include "speech/whisper_stt_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace velunt;
using WallClock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Time spent in the recognizer's compute calls, from wrappers the linker puts around them.

namespace {

// Nanoseconds and call counts that the link-time wrappers below add up while a step runs.
// PacingClock::recordStep() reads and zeroes them at the end of the step, so they hold the cost of
// the current step and not of the whole run.
struct ComputeCounters {
    // Atomic because the adding and the draining may happen on different threads: sleepUntil()
    // drains them on the thread that sleeps, while end() drains them on the main thread.
    std::atomic<long long> melNs{0}, encoderNs{0}, crossNs{0}, promptNs{0}, tokenNs{0};
    std::atomic<int> windows{0}, tokenFeeds{0}, promptFeeds{0};
};
// Global because the wrappers must keep the exact signatures of the functions they replace, which
// leaves no parameter through which a counter object could be passed.
ComputeCounters g_compute;

long long nsSince(WallClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(WallClock::now() - t).count();
}

}  // namespace

// The originals (weak: when a name no longer exists, nothing is wrapped and the split is "n/a").
whisper::LogMel realLogMel(const WhisperModel&, std::span<const float>, int) __asm__(
    "__real__ZN6velunt7whisper17logMelSpectrogramERKNS_12WhisperModelESt4spanIKfLm18446744073709551615EEi")
    __attribute__((weak));
// The symbol encodes namespace, name and parameter types, so a changed parameter breaks the match
// just as a new name does. The return type of a plain function is not part of the symbol: if that
// changes, the link still succeeds, and these declarations must be adapted by hand.
std::vector<float> realEncode(const WhisperModel&, const float*, int, whisper::Scratch&,
                              const whisper::StepCheck&) __asm__(
    "__real__ZN6velunt7whisper6encodeERKNS_12WhisperModelEPKfiRNS0_7ScratchERKNS0_9StepCheckE") __attribute__((weak));
// A constructor is reached here as a free function whose first parameter stands for "this". C1 in
// the symbol is the complete-object constructor, the one run when a Decoder is created as an
// object of its own.
void realDecoderConstruct(whisper::Decoder*, const WhisperModel&, const std::vector<float>&, int,
                          whisper::StepCheck) __asm__(
    "__real__ZN6velunt7whisper7DecoderC1ERKNS_12WhisperModelERKSt6vectorIfSaIfEEiNS0_9StepCheckE") __attribute__((weak));
std::vector<float> realDecoderFeed(whisper::Decoder*, std::span<const int>, std::span<const int>) __asm__(
    "__real__ZN6velunt7whisper7Decoder4feedESt4spanIKiLm18446744073709551615EES4_") __attribute__((weak));

// With ld --wrap, calls to the original symbol from other object files land on the __wrap_ name,
// and __real_ leads back to the original. Both strings must therefore carry the same mangled name,
// and the same name must be given to the linker.
whisper::LogMel wrappedLogMel(const WhisperModel&, std::span<const float>, int) __asm__(
    "__wrap__ZN6velunt7whisper17logMelSpectrogramERKNS_12WhisperModelESt4spanIKfLm18446744073709551615EEi");
std::vector<float> wrappedEncode(const WhisperModel&, const float*, int, whisper::Scratch&,
                                 const whisper::StepCheck&) __asm__(
    "__wrap__ZN6velunt7whisper6encodeERKNS_12WhisperModelEPKfiRNS0_7ScratchERKNS0_9StepCheckE");
void wrappedDecoderConstruct(whisper::Decoder*, const WhisperModel&, const std::vector<float>&, int,
                             whisper::StepCheck) __asm__(
    "__wrap__ZN6velunt7whisper7DecoderC1ERKNS_12WhisperModelERKSt6vectorIfSaIfEEiNS0_9StepCheckE");
std::vector<float> wrappedDecoderFeed(whisper::Decoder*, std::span<const int>, std::span<const int>) __asm__(
    "__wrap__ZN6velunt7whisper7Decoder4feedESt4spanIKiLm18446744073709551615EES4_");

whisper::LogMel wrappedLogMel(const WhisperModel& model, std::span<const float> samples, int padding) {
    const auto t = WallClock::now();
    whisper::LogMel mel = realLogMel(model, samples, padding);
    // Added only after the real call returns; a call that leaves by an exception adds nothing. The
    // same holds for the three wrappers below.
    g_compute.melNs += nsSince(t);
    return mel;
}

std::vector<float> wrappedEncode(const WhisperModel& model, const float* mel, int ctx, whisper::Scratch& scratch,
                                 const whisper::StepCheck& check) {
    const auto t = WallClock::now();
    std::vector<float> encoded = realEncode(model, mel, ctx, scratch, check);
    g_compute.encoderNs += nsSince(t);
    // One encoder call counts as one window. This count is the divisor for the encoder time per
    // window, and a count of zero over the whole run makes main() print the split as "n/a".
    ++g_compute.windows;
    return encoded;
}

// The decoder's constructor computes the cross-attention keys and values: decoder time.
void wrappedDecoderConstruct(whisper::Decoder* self, const WhisperModel& model, const std::vector<float>& encoded,
                             int ctx, whisper::StepCheck check) {
    const auto t = WallClock::now();
    // self points to storage in which no Decoder exists yet, so nothing may be read from it before
    // this call. The check arrives by value and is moved on, since it is not needed here
    // afterwards.
    realDecoderConstruct(self, model, encoded, ctx, std::move(check));
    g_compute.crossNs += nsSince(t);
}

std::vector<float> wrappedDecoderFeed(whisper::Decoder* self, std::span<const int> tokens, std::span<const int> rows) {
    const auto t = WallClock::now();
    std::vector<float> logits = realDecoderFeed(self, tokens, rows);
    // The kind of feed is told by its length alone. A feed of exactly one token is a decoding
    // step, and its time and count yield the mean time per token. Anything else is prompt time,
    // which is kept apart because one call covers several tokens and would distort that mean.
    if (tokens.size() == 1) {
        g_compute.tokenNs += nsSince(t);
        ++g_compute.tokenFeeds;
    } else {
        g_compute.promptNs += nsSince(t);
        ++g_compute.promptFeeds;
    }
    return logits;
}

namespace {

// A weak function that the linker did not find has a null address, so testing the four names tells
// whether the originals exist. One missing name is enough to give up the split, since a partial
// one would show zeros as if they were measurements.
bool computeSplitAvailable() { return realEncode && realDecoderFeed && realDecoderConstruct && realLogMel; }

// ---------------------------------------------------------------------------------------------
// Small helpers.

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    const double rank = p * double(values.size() - 1);
    const auto lo = std::size_t(std::floor(rank));
    // For p = 1, or for a single value, lo is already the last index; the limit keeps hi inside
    // the vector and the interpolation then adds nothing.
    const auto hi = std::min(values.size() - 1, lo + 1);
    return values[lo] + (values[hi] - values[lo]) * (rank - double(lo));
}

double mean(const std::vector<double>& values) {
    if (values.empty()) return std::nan("");
    double sum = 0;
    for (double v : values) sum += v;
    return sum / double(values.size());
}

// The high-water mark of this process over its whole life, including speech rendering and model
// load. It never falls, so it cannot show memory being given back; currentRssMiB() serves for
// that. Linux reports ru_maxrss in KiB, hence the single division. The espeak-ng child processes
// are not included under RUSAGE_SELF.
double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double currentRssMiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return std::nan("");
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2) return std::nan("");
    // The second field of statm is the resident set in pages, so it is multiplied by the page
    // size. With 4096-byte pages, 25600 pages are 100 MiB.
    return fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    const QList<QByteArray> fields = file.readAll().split(' ');
    // Keeps the 1, 5 and 15 minute averages and drops the process counts that follow. The text
    // goes into the output and the figures file as it is, so that a ratio between two runs can be
    // judged by how busy the machine was.
    return fields.size() >= 3 ? QString::fromLatin1(fields[0] + ' ' + fields[1] + ' ' + fields[2]) : QStringLiteral("?");
}

// Callers rely on this not returning: readWav16kFrom(), for example, goes on to index the bytes
// right after its checks, with no else branch.
[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "whisper_stream_bench: %s\n", qPrintable(message));
    std::exit(1);
}

// ---------------------------------------------------------------------------------------------
// The speech: espeak-ng sentences and paragraphs with pauses between them, at 16 kHz.

const char* const kSentences[] = {
    "Good morning, everyone. Let's get started.",
    "The quarterly review starts at ten, and everyone should bring the figures from last month.",
    "Can you hear me?",
    "We moved the release to the second week of March because the installer still fails on older machines.",
    "Thanks.",
    "Sales in the northern region grew by twelve percent, mostly from two new customers.",
    "I think we should wait for the test results before we decide anything.",
    "Right.",
    "The support queue has about forty open tickets, and half of them are about the same login problem.",
    "Could somebody share the slides again? My screen went blank for a moment.",
    "Let me summarise what we agreed so far.",
    "First, the budget stays as it is until the end of the year.",
    "Second, the design team gets two more weeks for the new overlay.",
    "Third, we meet again on Thursday afternoon to look at the numbers.",
    "Is there anything else?",
    "Yes, one small thing about the holiday schedule.",
    "Please put your days off into the shared calendar by Friday, so nobody is surprised in December.",
    "Okay, that's it for today. Thank you all, and see you on Thursday.",
};

// Long stretches without a pause (over 15 s), as when someone reads a report aloud.
const char* const kParagraphs[] = {
    "The migration of the old database went better than expected: we copied about two million rows in "
    "under an hour, checked every table against the original, found three small differences in the date "
    "columns, fixed them by hand and ran the comparison again, and this time everything matched, so the "
    "old server can be switched off at the end of the month once the backups have been moved.",
    "For the customer workshop next week we need a room for twenty people, a projector that works with "
    "the new laptops, coffee in the morning and lunch at half past twelve, and somebody who can show the "
    "live captions on the big screen while the speakers talk, because last time half of the guests could "
    "not follow the discussion at the back of the room.",
};

// Pauses after each utterance, in seconds: short breaths, sentence ends and long silences.
const double kPauses[] = {0.35, 1.2, 0.6, 2.5, 0.25, 0.9, 6.0, 0.5, 1.6, 0.3, 3.5, 0.8};

// Walks the RIFF chunks until it has read the samples, keeps the first channel only, and converts
// the result to the engine's rate. Any input it cannot use ends the program through fail(), so the
// returned vector comes from a readable 16-bit PCM file with at least one sample.
std::vector<float> readWav16kFrom(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(QStringLiteral("cannot read %1").arg(path));
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") fail(QStringLiteral("%1 is not a WAV file").arg(path));
    // WAV numbers are little-endian and are put together byte by byte, which works at any
    // alignment. The casts to quint8 matter: a byte above 0x7F would otherwise be sign-extended
    // and spoil the upper bits. Bytes 0x22 0x56 give 0x5622 = 22050.
    auto u16 = [&](qsizetype at) { return quint16(quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8)); };
    auto u32 = [&](qsizetype at) { return quint32(u16(at)) | (quint32(u16(at + 2)) << 16); };
    int channels = 0, rate = 0, bits = 0;
    qsizetype at = 12;
    std::vector<float> samples;
    // Every chunk starts with a 4-byte name and a 4-byte size. The loop stops when fewer than
    // these 8 bytes remain, so the header reads stay inside the file.
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        qsizetype size = qsizetype(u32(at + 4));
        const qsizetype body = at + 8;
        size = std::min(size, bytes.size() - body);  // a streamed header may claim more than there is
        // The 16 bytes are the part of the format chunk read below: the last field sits at offset
        // 14 and is two bytes long. A shorter chunk is passed over, and the data chunk then fails
        // its check because bits is still 0.
        if (id == "fmt " && size >= 16) {
            if (u16(body) != 1) fail(QStringLiteral("%1: only PCM WAV is read").arg(path));
            channels = u16(body + 2);
            rate = int(u32(body + 4));
            bits = u16(body + 14);
        } else if (id == "data") {
            // Also catches a data chunk that comes before the format chunk, since the three values
            // are still zero then. It protects the division by channels just below.
            if (bits != 16 || channels < 1 || rate <= 0) fail(QStringLiteral("%1: expected 16-bit PCM").arg(path));
            // A frame is one 16-bit sample per channel. In a stereo file 1000 bytes make 250
            // frames, and the loop steps 4 bytes at a time, reading the first two. Dividing by
            // 32768 maps -32768 to -1.0 and keeps 32767 just below 1.0.
            const qsizetype frames = size / (2 * channels);
            samples.resize(std::size_t(frames));
            for (qsizetype i = 0; i < frames; ++i)
                samples[std::size_t(i)] = float(qint16(u16(body + i * 2 * channels))) / 32768.0f;
            break;
        }
        // Chunks are padded to an even length and the pad byte is not part of the size: after a
        // chunk of 5 bytes the next header starts 6 bytes further on.
        at = body + size + (size & 1);
    }
    if (samples.empty()) fail(QStringLiteral("%1 holds no samples").arg(path));
    // Brought to the engine's input rate by the project's own converter.
    const auto input = PcmBuffer::fromFloats(samples, rate);
    auto converter = AudioFormatConverter::create(input->format(), AudioFormat::floatMono(kWhisperSampleRate));
    if (!converter) fail(QStringLiteral("no converter from %1 Hz").arg(rate));
    const auto output = converter->convert(*input);
    if (!output) fail(QStringLiteral("%1: resampling failed").arg(path));
    // Only the first frameLength() values of the plane are taken, so the result follows the number
    // of frames the converter reports and not the size of the buffer behind it.
    const auto plane = output->floatPlane(0).first(std::size_t(output->frameLength()));
    return {plane.begin(), plane.end()};
}

// Renders one text to a WAV file and reads it back at 16 kHz. The arguments go to the program as a
// list, without a shell, so apostrophes and commas in the sentences need no quoting. A program
// that is missing, takes longer than 60 s, crashes or returns an error code ends the bench.
std::vector<float> speak(const QString& text, const QString& wavPath) {
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-s"),
                                               QStringLiteral("160"), QStringLiteral("-w"), wavPath, text});
    if (!espeak.waitForFinished(60000) || espeak.exitStatus() != QProcess::NormalExit || espeak.exitCode() != 0)
        fail(QStringLiteral("espeak-ng failed (is it installed? it is listed in scripts/packages.txt): %1")
                 .arg(QString::fromLocal8Bit(espeak.readAllStandardError()).trimmed()));
    return readWav16kFrom(wavPath);
}

// The whole run's audio, rendered before the engine starts so that synthesis costs no time during
// the measurement. voicedSeconds adds up the spoken clips without the pauses between them.
struct Speech {
    std::vector<float> samples;
    int utterances = 0;
    double voicedSeconds = 0;
};

// Renders each text once and then strings the clips together in a fixed order until the wanted
// length is reached. No choice is random, so two runs with the same length and the same espeak-ng
// output get the same audio, which the comparison between runs depends on.
Speech makeSpeech(double seconds, const QString& folder) {
    std::vector<std::vector<float>> sentences, paragraphs;
    // The counter runs on across both lists, giving s0 to s17 and then p18 and p19, so no file
    // overwrites another.
    int n = 0;
    for (const char* text : kSentences)
        sentences.push_back(speak(QString::fromUtf8(text), QStringLiteral("%1/s%2.wav").arg(folder).arg(n++)));
    for (const char* text : kParagraphs)
        paragraphs.push_back(speak(QString::fromUtf8(text), QStringLiteral("%1/p%2.wav").arg(folder).arg(n++)));

    Speech speech;
    // The length in samples: 10 minutes are 600 * 16000 = 9,600,000 samples, about 37 MiB as
    // floats.
    const auto total = std::size_t(seconds * kWhisperSampleRate);
    std::size_t next = 0, pause = 0;
    while (speech.samples.size() < total) {
        // Every ninth utterance is a paragraph read without pause.
        const bool paragraph = (speech.utterances % 9) == 8;
        // The next sentence is taken only when no paragraph is due, so a paragraph does not use up
        // a sentence. Utterances 8, 17 and 26 are paragraphs: 8 / 9 = 0 and 17 / 9 = 1 pick the
        // first and second, and 26 / 9 = 2 wraps to the first again.
        const auto& voice = paragraph ? paragraphs[std::size_t(speech.utterances / 9) % paragraphs.size()]
                                      : sentences[next++ % sentences.size()];
        speech.samples.insert(speech.samples.end(), voice.begin(), voice.end());
        speech.voicedSeconds += double(voice.size()) / kWhisperSampleRate;
        ++speech.utterances;
        // The pauses cycle on their own counter with a period of 12. As paragraphs come every
        // ninth utterance, they are followed by different pauses: the first by 1.6 s (index 8),
        // the second by 0.9 s (index 17 % 12 = 5).
        const auto gap = std::size_t(kPauses[pause++ % std::size(kPauses)] * kWhisperSampleRate);
        speech.samples.insert(speech.samples.end(), gap, 0.0f);
    }
    // The loop ends on a whole utterance and its pause, past the target; this cuts the audio to
    // the exact length that the per-minute accounting in main() works with.
    speech.samples.resize(total);
    // A faint, steady room noise (about -66 dBFS), so pauses are quiet but not digital zero.
    uint32_t state = 12345;
    // A linear congruential generator with a fixed seed, so the noise is the same in every run.
    // The upper 24 bits fit a float exactly and give a value from 0 to just under 1. Shifted and
    // scaled, the noise stays within ±0.0005, and 20 * log10(0.0005) is about -66 dB.
    for (float& s : speech.samples) {
        state = state * 1664525u + 1013904223u;
        s += (float(state >> 8) / float(1u << 24) - 0.5f) * 0.001f;
    }
    return speech;
}

// ---------------------------------------------------------------------------------------------
// The recognizer as the product builds it, with the decode length optionally capped.

struct TranscribeCounters {
    std::atomic<int> partialDecodes{0}, finalDecodes{0};
};

// Wraps the system backend, so the recognizer under test is the one that backend builds; added are
// only the counting and the optional cap. The counters are held by reference and must outlive the
// backend and every recognizer made from it, which main() ensures by declaring them first.
class BenchBackend final : public WhisperRecognizerBackend {
public:
    BenchBackend(int tokenCap, TranscribeCounters& counters) : m_tokenCap(tokenCap), m_counters(counters) {}

    class Transcriber final : public WhisperTranscriber {
    public:
        Transcriber(std::shared_ptr<WhisperTranscriber> inner, int tokenCap, TranscribeCounters& counters)
            : m_inner(std::move(inner)), m_tokenCap(tokenCap), m_counters(counters) {}
        std::vector<WhisperTranscriptionResult> transcribe(std::span<const float> samples,
                                                           const WhisperDecodingSettings& settings,
                                                           std::stop_token stop) override {
            // The decode kind is read from the settings: a request without timestamps counts as
            // final, one with timestamps as partial. Counting comes before the call, so a decode
            // that throws is counted too.
            ++(settings.withoutTimestamps ? m_counters.finalDecodes : m_counters.partialDecodes);
            // Zero or a negative cap passes the caller's settings through untouched, which is the
            // "as the product decodes" mode.
            if (m_tokenCap <= 0) return m_inner->transcribe(samples, settings, stop);
            // The settings arrive as a const reference, so a copy is changed. Zero fallbacks
            // matter as much as the length: a window that is decoded again at other temperatures
            // would cost several times the cap.
            WhisperDecodingSettings capped = settings;
            capped.sampleLength = m_tokenCap;
            capped.temperatureFallbackCount = 0;
            return m_inner->transcribe(samples, capped, stop);
        }

    private:
        std::shared_ptr<WhisperTranscriber> m_inner;
        int m_tokenCap;
        TranscribeCounters& m_counters;
    };

    std::shared_ptr<WhisperTranscriber> makeRecognizer(const QString& model, const QString& folder) override {
        return std::make_shared<Transcriber>(WhisperRecognizerBackend::system()->makeRecognizer(model, folder),
                                             m_tokenCap, m_counters);
    }
    // main() links the model into the engine's model folder beforehand, so no download is
    // expected. Throwing makes an attempt visible as an error instead of letting the network slip
    // into the timings.
    QString downloadModel(const QString&, const QString&, std::stop_token) override {
        throw Error(QStringLiteral("the benchmark does not download models"));
    }

private:
    int m_tokenCap;
    TranscribeCounters& m_counters;
};

// ---------------------------------------------------------------------------------------------
// The engine's clock: compute time is real, sleeps are skipped, audio follows the sum of both.

struct StepRecord {
    double audioSeconds = 0;  // audio delivered when the step started
    double computeMs = 0;
    // decoderMs already contains tokenMs, so the two must not be added together.
    double melMs = 0, encoderMs = 0, decoderMs = 0;  // decoder: cross keys/values, prompts and tokens
    double tokenMs = 0;                               // of which the tokens fed one at a time
    int windows = 0, tokens = 0, decodes = 0;
};

// Runs on two times: virtual time, which the engine sees through now(), and real time, which
// measures compute. Control alternates: the engine computes, calls sleepUntil(), and there the
// step is booked, virtual time jumps ahead and the audio due by then is sent. The mutex guards all
// changing members, since the engine's threads and the main thread both call in.
class PacingClock final : public Clock {
public:
    static constexpr int kChunkSamples = kWhisperSampleRate / 10;  // 100 ms, as the mix loop sends

    // The audio and the decode counters are kept by reference and must outlive the clock. The
    // sender is held by value, as this class alone sends the chunks and the end of the stream.
    PacingClock(const std::vector<float>& audio, Sender<AudioChunk> sink, TranscribeCounters& decodes)
        : m_audio(audio), m_sink(std::move(sink)), m_decodes(decodes) {}

    // Restarts the real-time measurement just before the engine starts, so that the time between
    // building the clock and starting is not booked as compute of the first step. Virtual time is
    // left at zero.
    void begin() {
        std::lock_guard lock(m_mutex);
        m_resumedAt = WallClock::now();
        m_started = m_resumedAt;
    }

    TimePoint now() const override {
        std::lock_guard lock(m_mutex);
        // While a step runs, virtual time moves on at real speed from the point where the last
        // sleep ended, so the engine sees its own computing take time.
        return m_virtual + (WallClock::now() - m_resumedAt);
    }
    QDateTime currentDateTime() const override { return QDateTime::currentDateTimeUtc(); }
    // Timers run on the system clock and wait out their delay in real time; they do not follow the
    // jumps of virtual time.
    TimerHandle schedule(Duration delay, std::function<void()> fn) override {
        return Clock::system()->schedule(delay, std::move(fn));
    }

    // Returns almost at once, whatever the deadline. The result is false when a stop was requested
    // and true when the deadline counts as reached.
    bool sleepUntil(TimePoint deadline, std::stop_token stop) override {
        {
            std::lock_guard lock(m_mutex);
            const auto entered = WallClock::now();
            // Must come before the delivery below: recordStep() uses the audio position from the
            // start of the step, and deliverUntil() overwrites it for the next one.
            recordStep(entered);
            // If the step ended early, time jumps to the deadline; if it overran, the deadline has
            // passed and the real duration counts. From 10.0 s with a deadline of 11.0 s, a step
            // of 0.3 s leads to 11.0 s and one of 1.4 s to 11.4 s. A slow engine thus finds more
            // audio waiting, as it would live.
            m_virtual = std::max(m_virtual + (entered - m_resumedAt), deadline);
            deliverUntil(std::chrono::duration<double>(m_virtual.time_since_epoch()).count());
        }
        // Gives the feeder thread a moment to queue what was just sent; not counted as compute.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lock(m_mutex);
        // Taken after the pause above, so neither the delivery nor the 2 ms wait is booked as
        // compute of the next step.
        m_resumedAt = WallClock::now();
        return !stop.stop_requested();
    }

    // After the event stream ended: the flush at the end of the audio is the last step.
    void end() {
        std::lock_guard lock(m_mutex);
        recordStep(WallClock::now());
    }

    std::vector<StepRecord> steps() const {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }
    std::vector<double> rssPerMinute() const {
        std::lock_guard lock(m_mutex);
        return m_rssPerMinute;
    }

private:
    // Closes the current step. The caller must hold the mutex. Each compute counter is read and
    // zeroed in one atomic exchange, so an addition arriving at the same moment goes to this step
    // or the next and is not lost.
    void recordStep(WallClock::time_point entered) {
        StepRecord step;
        step.audioSeconds = m_stepStartAudio;
        step.computeMs = std::chrono::duration<double, std::milli>(entered - m_resumedAt).count();
        step.melMs = double(g_compute.melNs.exchange(0)) / 1e6;
        step.encoderMs = double(g_compute.encoderNs.exchange(0)) / 1e6;
        step.tokenMs = double(g_compute.tokenNs.exchange(0)) / 1e6;
        // Uses step.tokenMs, which the line above has just drained; reading the token counter a
        // second time here would give zero.
        step.decoderMs = double(g_compute.crossNs.exchange(0) + g_compute.promptNs.exchange(0)) / 1e6 + step.tokenMs;
        step.windows = g_compute.windows.exchange(0);
        step.tokens = g_compute.tokenFeeds.exchange(0);
        // The number of prompt feeds is not recorded, but it is cleared with the others so that
        // all counters start the next step at zero.
        g_compute.promptFeeds.exchange(0);
        const int decodes = m_decodes.partialDecodes.load() + m_decodes.finalDecodes.load();
        // The decode counters keep growing, so the step's share is the difference to the sum seen
        // at the previous step.
        step.decodes = decodes - m_decodesSeen;
        m_decodesSeen = decodes;
        m_steps.push_back(step);
    }

    // Sends every chunk that has fully arrived by the given virtual time. The caller must hold the
    // mutex. m_sent only grows, so no sample is sent twice or skipped.
    void deliverUntil(double virtualSeconds) {
        const auto target = std::size_t(std::max(0.0, virtualSeconds) * kWhisperSampleRate);
        while (m_sent < m_audio.size()) {
            const std::size_t end = std::min<std::size_t>(m_sent + kChunkSamples, m_audio.size());
            // A chunk goes out only when its last sample is due. At 0.25 s the target is sample
            // 4000: the chunks ending at 1600 and 3200 are sent, and the one ending at 4800 waits
            // for the next call.
            if (end > target) break;
            m_sink.send(AudioChunk{PcmBuffer::fromFloats(std::span(m_audio).subspan(m_sent, end - m_sent), kWhisperSampleRate),
                                   QDateTime::currentDateTimeUtc()});
            m_sent = end;
            // The memory at the end of every minute of audio (and at the end of a last, shorter one).
            const std::size_t minutesDone = m_sent / (60 * kWhisperSampleRate) + (m_sent == m_audio.size() && m_sent % (60 * kWhisperSampleRate) ? 1 : 0);
            while (m_rssPerMinute.size() < minutesDone) {
                m_rssPerMinute.push_back(currentRssMiB());
                const double wall = std::chrono::duration<double>(WallClock::now() - m_started).count();
                std::fprintf(stderr, "  audio %5.1f min, wall %6.1f s, RSS %.0f MiB, load %s\n",
                             double(m_sent) / kWhisperSampleRate / 60.0, wall, m_rssPerMinute.back(), qPrintable(loadAverage()));
            }
        }
        // The end of the stream is signalled once, however often the engine sleeps afterwards. It
        // follows the last chunk, and main() waits for the event stream to close in response.
        if (m_sent >= m_audio.size() && !m_finished) {
            m_finished = true;
            m_sink.finish();
        }
        // Kept for the next recordStep(), which needs to know how much audio the step had when it
        // began.
        m_stepStartAudio = double(m_sent) / kWhisperSampleRate;
    }

    const std::vector<float>& m_audio;
    Sender<AudioChunk> m_sink;
    TranscribeCounters& m_decodes;
    mutable std::mutex m_mutex;
    // Starts at the clock's epoch, so seconds since the epoch equal the position in the audio;
    // deliverUntil() relies on this.
    TimePoint m_virtual{};
    WallClock::time_point m_resumedAt = WallClock::now(), m_started = WallClock::now();
    std::size_t m_sent = 0;
    bool m_finished = false;
    double m_stepStartAudio = 0;
    int m_decodesSeen = 0;
    std::vector<StepRecord> m_steps;
    std::vector<double> m_rssPerMinute;
};

// ---------------------------------------------------------------------------------------------
// Figures, their file and the comparison with the previous run.

struct Figure {
    const char* key;
    const char* label;
    const char* unit;
    bool lowerIsBetter;
};

const Figure kCompared[] = {
    {"realTimeFactor", "real-time factor (compute / audio)", "", true},
    {"stepEncoderMsMedian", "encoder per busy step, median", "ms", true},
    {"stepEncoderMsP90", "encoder per busy step, p90", "ms", true},
    {"stepDecoderMsMedian", "decoder per busy step, median", "ms", true},
    {"stepDecoderMsP90", "decoder per busy step, p90", "ms", true},
    {"stepComputeMsMedian", "whole busy step, median", "ms", true},
    {"stepComputeMsP90", "whole busy step, p90", "ms", true},
    {"encoderMsPerWindow", "encoder per window, median", "ms", true},
    {"decoderMsPerTokenFed", "decoder per token, mean", "ms", true},
    {"peakRssMiB", "peak RSS", "MiB", true},
    {"loadSeconds", "model load", "s", true},
};

// Lists the figures of both runs side by side. An encoder time of 400 ms before and 300 ms now
// prints a ratio of 0.75x.
void printComparison(const QJsonObject& now, const QJsonObject& previous) {
    std::printf("\nagainst the previous run (%s, load %s):\n", qPrintable(previous.value(QStringLiteral("when")).toString()),
                qPrintable(previous.value(QStringLiteral("loadAverageStart")).toString()));
    // A different token cap changes the work per window, and a different length changes the mix of
    // speech. Up to one second of difference is accepted as the same length.
    if (previous.value(QStringLiteral("tokenCap")).toInt() != now.value(QStringLiteral("tokenCap")).toInt() ||
        std::abs(previous.value(QStringLiteral("audioSeconds")).toDouble() - now.value(QStringLiteral("audioSeconds")).toDouble()) > 1)
        std::printf("  (that run used other settings: compare with care)\n");
    std::printf("  %-38s %12s %12s %8s\n", "figure", "previous", "now", "ratio");
    for (const Figure& f : kCompared) {
        const QJsonValue a = previous.value(QLatin1String(f.key)), b = now.value(QLatin1String(f.key));
        // Figures that one of the runs lacks are left out, such as the encoder and decoder times
        // of a run without the split. A NaN is saved as null in JSON and is therefore passed over
        // when it comes from the previous run.
        if (!a.isDouble() || !b.isDouble()) continue;
        const double ratio = a.toDouble() > 0 ? b.toDouble() / a.toDouble() : std::nan("");
        std::printf("  %-38s %12.3f %12.3f %7.2fx\n", f.label, a.toDouble(), b.toDouble(), ratio);
    }
    std::printf("  (ratio = now / previous; below 1 is faster or smaller)\n");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // in step with the progress lines on stderr
    const QStringList args = app.arguments();
    QString modelPath, figuresPath;
    double minutes = 10;
    int tokenCap = 0;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // An option given last without its value matches none of the branches below and so ends in
        // the usage text.
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--model") && hasValue) modelPath = args[++i];
        else if (a == QLatin1String("--minutes") && hasValue) minutes = args[++i].toDouble();
        else if (a == QLatin1String("--tokens") && hasValue) tokenCap = args[++i].toInt();
        else if (a == QLatin1String("--figures") && hasValue) figuresPath = args[++i];
        else {
            std::fprintf(stderr,
                         "usage: whisper_stream_bench --model MODEL.bin [--minutes 10] [--tokens N] [--figures FILE.json]\n"
                         "  --tokens N   at most N tokens and one decode per window (0: as the product decodes)\n"
                         "  --figures    compared with this file when it exists, then replaced by this run's figures\n");
            // Wrong usage returns 2, while failures during the run exit with 1 through fail(), so
            // a calling script can tell them apart.
            return 2;
        }
    }
    if (modelPath.isEmpty() || !QFileInfo(modelPath).isFile()) fail(QStringLiteral("--model MODEL.bin is needed"));
    if (!(minutes > 0)) fail(QStringLiteral("--minutes must be positive"));

    // A private data folder, so that the engine finds the model where the product keeps models.
    QTemporaryDir home;
    if (!home.isValid()) fail(QStringLiteral("no temporary folder"));
    // Must be set before the model folder is asked for just below; otherwise the link would be
    // made under the user's own data folder.
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    const QString modelName = QStringLiteral("bench-stream");
    const QString folder = whisperModelRepositoryURL() + QLatin1Char('/') + modelName;
    // The model is linked and not copied, which saves time and disk space. The target must be an
    // absolute path, since a relative one would be resolved from the folder that holds the link.
    if (!QDir().mkpath(folder) ||
        !QFile::link(QFileInfo(modelPath).absoluteFilePath(), folder + QStringLiteral("/model.bin")))
        fail(QStringLiteral("cannot prepare the model folder %1").arg(folder));

    // Read before the speech is rendered and the model loaded, so it shows how busy the machine
    // was without the bench's own work.
    const QString loadStart = loadAverage();
    std::printf("Whisper streaming benchmark: %.1f min of espeak-ng speech, model %s, decode %s\n", minutes,
                qPrintable(QFileInfo(modelPath).fileName()),
                tokenCap > 0 ? qPrintable(QStringLiteral("capped at %1 tokens per window, no fallback").arg(tokenCap))
                             : "as the product decodes (random weights run to the length cap)");
    std::printf("load average at start: %s (%u cores)\n", qPrintable(loadStart), std::thread::hardware_concurrency());

    auto t0 = WallClock::now();
    const Speech speech = makeSpeech(minutes * 60.0, home.path());
    std::printf("speech: %d utterances, %.0f s voiced of %.0f s, rendered in %.1f s (the bench holds it: %.0f MiB)\n",
                speech.utterances, speech.voicedSeconds, double(speech.samples.size()) / kWhisperSampleRate,
                std::chrono::duration<double>(WallClock::now() - t0).count(),
                double(speech.samples.size() * sizeof(float)) / (1024.0 * 1024.0));

    TranscribeCounters decodes;
    auto backend = std::make_shared<BenchBackend>(tokenCap, decodes);
    WhisperRuntimePool pool(backend);
    t0 = WallClock::now();
    // Loads the model before the engine starts, so the load gets a figure of its own and does not
    // inflate the first step. The engine is given the same pool and the same model name.
    pool.runtime(modelName)->prepare();
    const double loadSeconds = std::chrono::duration<double>(WallClock::now() - t0).count();
    // The rendered speech is already in memory at this point, so subtracting this value later
    // leaves the growth during decoding.
    const double rssAfterLoad = currentRssMiB();
    std::printf("model: %.0f MiB file, loaded in %.2f s, RSS %.0f MiB\n",
                double(QFileInfo(modelPath).size()) / (1024.0 * 1024.0), loadSeconds, rssAfterLoad);

    auto [sink, audio] = makeChannel<AudioChunk>();
    auto clock = std::make_shared<PacingClock>(speech.samples, sink, decodes);
    WhisperSTTEngine::Environment environment;
    environment.pool = &pool;
    environment.clock = clock;
    int partials = 0, finals = 0, notices = 0;
    QString lastFinal;
    std::exception_ptr failure;
    t0 = WallClock::now();
    {
        WhisperSTTEngine engine(modelName, WhisperLanguageConfiguration::fixed(QStringLiteral("en")),
                                WhisperDiagnosticsContext{QUuid::createUuid(), modelName, QStringLiteral("microphone")},
                                environment);
        // Comes after the engine is built and before it starts, so construction is not counted as
        // compute while everything from the start on is.
        clock->begin();
        auto events = engine.start(std::move(audio));
        try {
            // Blocks until the next event and ends when the stream closes, which happens after the
            // clock has signalled the end of the audio and the engine has flushed its last text.
            while (auto event = events.receive()) {
                if (std::holds_alternative<STTPartial>(*event)) ++partials;
                else if (const auto* f = std::get_if<STTFinal>(&*event)) ++finals, lastFinal = f->text;
                else if (std::holds_alternative<STTNotice>(*event)) ++notices;
            }
        } catch (...) {
            // Held back until the engine has left its scope, so the clock is closed and the engine
            // destroyed in the same order after success and failure.
            failure = std::current_exception();
        }
        clock->end();
    }
    const double wallSeconds = std::chrono::duration<double>(WallClock::now() - t0).count();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Error& e) {
            fail(QStringLiteral("the engine failed: %1").arg(e.description()));
        } catch (const std::exception& e) {
            fail(QStringLiteral("the engine failed: %1").arg(QString::fromLocal8Bit(e.what())));
        }
    }
    const QString loadEnd = loadAverage();

    // -- figures
    const double audioSeconds = double(speech.samples.size()) / kWhisperSampleRate;
    const std::vector<StepRecord> steps = clock->steps();
    double computeMs = 0;
    std::vector<double> busyCompute, busyEncoder, busyDecoder, busyMel, encoderPerWindow;
    double tokenFeedTotal = 0;
    long long tokens = 0;
    int windows = 0;
    // The small subtraction keeps a rounding error from adding an empty minute: 600 s give 10 and
    // not 11, while 90 s still give 2.
    const int minuteCount = int(std::ceil(audioSeconds / 60.0 - 1e-9));
    std::vector<double> computePerMinute(std::size_t(minuteCount), 0.0);
    std::vector<std::vector<double>> busyStepsPerMinute(static_cast<std::size_t>(minuteCount));
    std::vector<double> tokensPerMinute(std::size_t(minuteCount), 0.0);
    std::vector<double> encoderPerMinute(std::size_t(minuteCount), 0.0), decoderPerMinute(std::size_t(minuteCount), 0.0);
    std::vector<int> windowsPerMinute(std::size_t(minuteCount), 0);
    for (const StepRecord& s : steps) {
        computeMs += s.computeMs;
        // The final flush begins with all audio delivered: 600 / 60 = 10 lies one past the last
        // index, and the clamp books it to minute 9, the last one.
        const auto minute = std::size_t(std::clamp(int(s.audioSeconds / 60.0), 0, minuteCount - 1));
        computePerMinute[minute] += s.computeMs;
        // The sums above take in idle steps, because the engine pays for them as well. Below this
        // line only steps that decoded count; the many short idle ones would pull the medians
        // towards zero.
        if (s.decodes == 0) continue;
        busyCompute.push_back(s.computeMs);
        busyEncoder.push_back(s.encoderMs);
        busyDecoder.push_back(s.decoderMs);
        busyMel.push_back(s.melMs);
        busyStepsPerMinute[minute].push_back(s.computeMs);
        tokensPerMinute[minute] += s.tokens;
        encoderPerMinute[minute] += s.encoderMs;
        // Holds only the time of tokens fed one at a time, not the whole decoder time, because it
        // is later divided by the count of exactly those tokens.
        decoderPerMinute[minute] += s.tokenMs;
        windowsPerMinute[minute] += s.windows;
        if (s.windows > 0) encoderPerWindow.push_back(s.encoderMs / s.windows);
        tokenFeedTotal += s.tokenMs;
        tokens += s.tokens;
        windows += s.windows;
    }
    // The functions can exist and still not pass through the wrappers, since --wrap redirects only
    // references between object files. Requiring at least one counted window keeps columns of
    // zeros from being shown as results.
    const bool split = computeSplitAvailable() && windows > 0;
    // For example, 240 s of compute for 600 s of audio give 0.4. Skipped sleeps and the bench's
    // own delivery do not count.
    const double rtf = computeMs / 1000.0 / audioSeconds;
    const std::vector<double> rss = clock->rssPerMinute();

    std::printf("\nrun: wall %.1f s for %.1f s of audio, load average at end: %s\n", wallSeconds, audioSeconds,
                qPrintable(loadEnd));
    std::printf("events: %d partials, %d finals, %d notices; decodes: %d partial, %d final\n", partials, finals, notices,
                decodes.partialDecodes.load(), decodes.finalDecodes.load());
    std::printf("steps: %zu, of which %zu decoded (busy); windows encoded %d, tokens fed one at a time %lld\n", steps.size(),
                busyCompute.size(), windows, tokens);
    std::printf("\n%-40s %10s %10s\n", "per busy step (ms)", "median", "p90");
    std::printf("%-40s %10.1f %10.1f\n", "whole step (compute)", percentile(busyCompute, 0.5), percentile(busyCompute, 0.9));
    if (split) {
        std::printf("%-40s %10.1f %10.1f\n", "encoder", percentile(busyEncoder, 0.5), percentile(busyEncoder, 0.9));
        std::printf("%-40s %10.1f %10.1f\n", "decoder (cross K/V, prompts, tokens)", percentile(busyDecoder, 0.5),
                    percentile(busyDecoder, 0.9));
        std::printf("%-40s %10.1f %10.1f\n", "log-mel", percentile(busyMel, 0.5), percentile(busyMel, 0.9));
        std::printf("encoder per window: median %.1f ms; decoder per token fed one at a time: mean %.2f ms\n",
                    percentile(encoderPerWindow, 0.5), tokens > 0 ? tokenFeedTotal / double(tokens) : std::nan(""));
    } else {
        std::printf("encoder / decoder split: n/a (the recognizer's compute functions were not found at link time)\n");
    }
    std::printf("\nreal-time factor: %.3f (compute %.1f s for %.1f s of audio; below 1 keeps up)\n", rtf,
                computeMs / 1000.0, audioSeconds);
    std::printf("memory: RSS after load %.0f MiB, peak RSS %.0f MiB\n", rssAfterLoad, peakRssMiB());

    // Encoder time per window and decoder time per token do not depend on how the audio fell into
    // steps, so they show growth more plainly than the step means.
    auto encoderMsPerWindowIn = [&](std::size_t m) {
        return windowsPerMinute[m] > 0 ? encoderPerMinute[m] / windowsPerMinute[m] : std::nan("");
    };
    auto decoderMsPerTokenIn = [&](std::size_t m) {
        return tokensPerMinute[m] > 0 ? decoderPerMinute[m] / tokensPerMinute[m] : std::nan("");
    };
    std::printf("\n%6s %10s %6s %9s %8s %12s %10s %8s\n", "minute", "compute s", "steps", "step ms", "tokens",
                "enc ms/win", "dec ms/tok", "RSS MiB");
    for (int m = 0; m < minuteCount; ++m) {
        const auto i = std::size_t(m);
        std::printf("%6d %10.1f %6zu %9.1f %8.0f %12.1f %10.2f %8.0f\n", m + 1, computePerMinute[i] / 1000.0,
                    busyStepsPerMinute[i].size(), mean(busyStepsPerMinute[i]), tokensPerMinute[i],
                    encoderMsPerWindowIn(i), decoderMsPerTokenIn(i), i < rss.size() ? rss[i] : std::nan(""));
    }
    // With a single minute of audio, front and back are the same entry, and the comparison below
    // shows ratios of 1 and no growth.
    const double firstStep = mean(busyStepsPerMinute.front()), lastStep = mean(busyStepsPerMinute.back());
    const double firstRss = rss.empty() ? std::nan("") : rss.front(), lastRss = rss.empty() ? std::nan("") : rss.back();
    const std::size_t lastMinute = std::size_t(minuteCount - 1);
    // A last minute that is shorter than 60 s holds less audio, so its total compute is not on the
    // same footing as the first. The figures per window and per token are not affected by that.
    std::printf("last minute against the first: compute %.2fx, mean busy step %.2fx, encoder per window %.2fx, "
                "decoder per token %.2fx, RSS %+.0f MiB (%.2fx)\n",
                computePerMinute.back() / computePerMinute.front(), lastStep / firstStep,
                encoderMsPerWindowIn(lastMinute) / encoderMsPerWindowIn(0), decoderMsPerTokenIn(lastMinute) / decoderMsPerTokenIn(0),
                lastRss - firstRss, lastRss / firstRss);
    std::printf("RSS beyond the loaded model: first minute %+.0f MiB, last minute %+.0f MiB\n", firstRss - rssAfterLoad,
                lastRss - rssAfterLoad);
    if (!lastFinal.isEmpty()) std::printf("last final (random weights, not meant to be read): %.60s…\n", qPrintable(lastFinal));

    QJsonObject figures;
    figures[QStringLiteral("when")] = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    figures[QStringLiteral("model")] = QFileInfo(modelPath).fileName();
    figures[QStringLiteral("tokenCap")] = tokenCap;
    figures[QStringLiteral("audioSeconds")] = audioSeconds;
    figures[QStringLiteral("loadAverageStart")] = loadStart;
    figures[QStringLiteral("loadAverageEnd")] = loadEnd;
    figures[QStringLiteral("realTimeFactor")] = rtf;
    figures[QStringLiteral("stepComputeMsMedian")] = percentile(busyCompute, 0.5);
    figures[QStringLiteral("stepComputeMsP90")] = percentile(busyCompute, 0.9);
    // Without the split these keys are left out of the file, not written as zero, so a later run
    // does not compare itself with figures that were never measured.
    if (split) {
        figures[QStringLiteral("stepEncoderMsMedian")] = percentile(busyEncoder, 0.5);
        figures[QStringLiteral("stepEncoderMsP90")] = percentile(busyEncoder, 0.9);
        figures[QStringLiteral("stepDecoderMsMedian")] = percentile(busyDecoder, 0.5);
        figures[QStringLiteral("stepDecoderMsP90")] = percentile(busyDecoder, 0.9);
        figures[QStringLiteral("encoderMsPerWindow")] = percentile(encoderPerWindow, 0.5);
        if (tokens > 0) figures[QStringLiteral("decoderMsPerTokenFed")] = tokenFeedTotal / double(tokens);
    }
    figures[QStringLiteral("peakRssMiB")] = peakRssMiB();
    figures[QStringLiteral("loadSeconds")] = loadSeconds;
    figures[QStringLiteral("busySteps")] = int(busyCompute.size());
    figures[QStringLiteral("windows")] = windows;
    figures[QStringLiteral("tokens")] = double(tokens);
    figures[QStringLiteral("firstMinuteStepMs")] = firstStep;
    figures[QStringLiteral("lastMinuteStepMs")] = lastStep;
    figures[QStringLiteral("firstMinuteRssMiB")] = firstRss;
    if (split) {
        figures[QStringLiteral("firstMinuteEncoderMsPerWindow")] = encoderMsPerWindowIn(0);
        figures[QStringLiteral("lastMinuteEncoderMsPerWindow")] = encoderMsPerWindowIn(lastMinute);
        figures[QStringLiteral("firstMinuteDecoderMsPerToken")] = decoderMsPerTokenIn(0);
        figures[QStringLiteral("lastMinuteDecoderMsPerToken")] = decoderMsPerTokenIn(lastMinute);
    }
    figures[QStringLiteral("lastMinuteRssMiB")] = lastRss;
    QJsonArray perMinute;
    // A minute without a memory sample is stored as 0 here, where the table above prints "nan".
    for (int m = 0; m < minuteCount; ++m)
        perMinute.append(QJsonObject{{QStringLiteral("computeSeconds"), computePerMinute[std::size_t(m)] / 1000.0},
                                     {QStringLiteral("tokens"), tokensPerMinute[std::size_t(m)]},
                                     {QStringLiteral("windows"), windowsPerMinute[std::size_t(m)]},
                                     {QStringLiteral("rssMiB"), std::size_t(m) < rss.size() ? rss[std::size_t(m)] : 0.0}});
    figures[QStringLiteral("minutes")] = perMinute;

    if (!figuresPath.isEmpty()) {
        QFile previousFile(figuresPath);
        // The old figures are read, compared and closed before the same path is opened for writing
        // below, because that opening empties the file.
        if (previousFile.open(QIODevice::ReadOnly)) {
            const QJsonDocument previous = QJsonDocument::fromJson(previousFile.readAll());
            previousFile.close();
            // Text that is not valid JSON gives an empty document, which is no object; the run
            // then says so and goes on to replace the file.
            if (previous.isObject()) printComparison(figures, previous.object());
            else std::printf("\n%s holds no figures; nothing to compare with\n", qPrintable(figuresPath));
        } else {
            std::printf("\nno previous figures in %s; this run's become the reference\n", qPrintable(figuresPath));
        }
        QFile out(figuresPath);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(QJsonDocument(figures).toJson()) < 0)
            fail(QStringLiteral("cannot write %1").arg(figuresPath));
        std::printf("figures written to %s\n", qPrintable(figuresPath));
    }
    return 0;
}
