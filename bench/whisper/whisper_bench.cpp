// Speed of the on-device Whisper recognizer on a model file: load time, log-mel, encoder time per
// 30 s window, decoder time per token (alone, and within the greedy decoding loop with its logit
// rules: "window ms/t") and the real-time factor of a whole transcription, for a
// list of thread counts, with the peak memory of the process and the load average (the figures
// of a busy machine are not those of a quiet one). For base- and small-sized models the figures
// are also printed as ratios to those measured before the decoder got its own kernels and to the
// reference engine's on the same kind of machine (below 1 is faster or smaller).
//
//   whisper_bench MODEL.bin [--threads 1,2,4,8] [--seconds 30] [--tokens 64] [--repeat 3]
//
// Models of the published shapes with random weights come from
//   tools/whisper_make_model.py --like tiny|base|small --real-vocab --type f16 --out MODEL.bin

#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_decoding.h"
#include "platform/whisper/whisper_model.h"
#include "platform/whisper/whisper_recognizer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <stop_token>

using namespace velunt;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readLine()).section(QLatin1Char(' '), 0, 2);
}

// Earlier figures on an 8-core AVX-512 machine (load 2–7), same random-weight models: this
// engine before its matrix-vector kernels read a range's rows one after another (decode; load and
// memory from before weights stayed in their file type), and the reference engine's CPU build.
struct Earlier {
    int state;
    double decode1, decode8;      // ms per token at 1 and 8 threads (0: not measured)
    double refDecode1, refDecode8;
    double loadMs, refLoadMs;     // 0: not measured
    double peakMiB, refPeakMiB;
};
const Earlier kEarlier[] = {
    {512, 9.39, 2.01, 6.7, 2.8, 0, 0, 431, 333},
    {768, 18.8, 5.4, 17.0, 6.9, 4300, 2100, 1401, 771},
};

void printRatio(const char* what, double now, double before, double reference) {
    std::printf("  %-28s %9.2f", what, now);
    if (before > 0)
        std::printf("   %5.2fx of before (%.2f)", now / before, before);
    if (reference > 0)
        std::printf("   %5.2fx of the reference (%.2f)", now / reference, reference);
    std::printf("\n");
}

std::vector<float> speechLikeAudio(int samples) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.f, 0.02f);
    std::vector<float> out(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        const float t = float(i) / 16000.f;
        const float envelope = 0.5f + 0.5f * std::sin(2.f * 3.14159265f * 3.f * t);
        out[size_t(i)] = envelope * 0.2f * std::sin(2.f * 3.14159265f * (180.f + 40.f * std::sin(t)) * t) + noise(rng);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: whisper_bench MODEL.bin [--threads 1,2,4,8] [--seconds 30] [--tokens 64] [--repeat 3]\n");
        return 2;
    }
    const QString path = args[1];
    QList<int> threads = {1, 2, 4, 8};
    int seconds = 30, tokens = 64, repeat = 3;
    for (int i = 2; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--threads")) {
            threads.clear();
            for (const QString& t : args[i + 1].split(QLatin1Char(',')))
                threads << t.toInt();
        } else if (args[i] == QLatin1String("--seconds")) {
            seconds = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--tokens")) {
            tokens = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--repeat")) {
            repeat = std::max(1, args[i + 1].toInt());
        }
    }

    std::printf("load average %s\n", qPrintable(loadAverage()));
    auto t0 = Clock::now();
    const WhisperModel model = WhisperModel::load(path);
    const double loadMs = msSince(t0);
    const auto& hp = model.hparams;
    std::printf("model %s: state %d, heads %d, layers %d/%d, vocab %d, mels %d; load %.0f ms, RSS after load %ld MiB\n",
                qPrintable(QFileInfo(path).fileName()), hp.nAudioState, hp.nAudioHead, hp.nAudioLayer, hp.nTextLayer,
                hp.nVocab, hp.nMels, loadMs, peakRssMiB());

    const std::vector<float> audio = speechLikeAudio(16000 * seconds);
    const int ctx = hp.nAudioCtx;
    std::printf("%7s %9s %12s %12s %14s %12s  %s\n", "threads", "mel ms", "encoder ms", "decode ms/t", "x real time",
                "window ms/t", "load average");
    std::map<int, double> decodeMs;
    whisper::Scratch scratch;  // kept from window to window, as the recognizer does
    for (int n : threads) {
        whisper::setComputeThreads(n);
        double melBest = 1e30, encBest = 1e30, decBest = 1e30, windowBest = 1e30;
        for (int r = 0; r < repeat; ++r) {
            t0 = Clock::now();
            const whisper::LogMel mel = whisper::logMelSpectrogram(model, audio, 2 * ctx * whisper::kHopLength);
            melBest = std::min(melBest, msSince(t0));

            t0 = Clock::now();
            const std::vector<float> encoded = whisper::encode(model, mel.data.data(), ctx, scratch);
            encBest = std::min(encBest, msSince(t0));

            whisper::Decoder decoder(model, encoded, ctx);
            std::vector<int> prompt = {model.special.sot};
            if (model.special.multilingual)
                prompt = {model.special.sot, model.special.firstLanguage, model.special.transcribe};
            const int last[1] = {int(prompt.size()) - 1};
            decoder.feed(prompt, last);
            t0 = Clock::now();
            int token = model.special.timestampBegin;
            for (int i = 0; i < tokens; ++i) {
                const int one[1] = {token};
                const int row[1] = {0};
                const auto logits = decoder.feed(one, row);
                token = int(std::max_element(logits.begin(), logits.begin() + model.special.eot) - logits.begin());
            }
            decBest = std::min(decBest, msSince(t0) / tokens);

            // The same through the greedy decoding loop: every token also goes through the
            // suppression and timestamp rules and the log-softmax over the vocabulary.
            WhisperDecodingSettings settings;
            settings.sampleLength = tokens;
            t0 = Clock::now();
            const whisper::WindowDecode window =
                whisper::decodeWindow(model, decoder, settings, prompt, 0, 0.0f, 1, std::stop_token());
            windowBest = std::min(windowBest, msSince(t0) / double(window.tokens.size() + 1));
        }
        // Real time factor of one window: mel + encoder + a typical 30 s caption of ~100 tokens.
        const double windowMs = melBest + encBest + 100 * decBest;
        std::printf("%7d %9.1f %12.1f %12.2f %14.1f %12.2f  %s\n", n, melBest, encBest, decBest,
                    seconds * 1000.0 / windowMs, windowBest, qPrintable(loadAverage()));
        decodeMs[n] = decBest;
    }
    const long peak = peakRssMiB();
    std::printf("peak RSS %ld MiB\n", peak);
    for (const Earlier& e : kEarlier) {
        if (e.state != hp.nAudioState || hp.ftype != 1)
            continue;
        std::printf("against earlier figures (F16 file):\n");
        if (decodeMs.count(1))
            printRatio("decode ms/token, 1 thread", decodeMs[1], e.decode1, e.refDecode1);
        if (decodeMs.count(8))
            printRatio("decode ms/token, 8 threads", decodeMs[8], e.decode8, e.refDecode8);
        printRatio("load ms", loadMs, e.loadMs, e.refLoadMs);
        printRatio("peak RSS MiB", double(peak), e.peakMiB, e.refPeakMiB);
    }
    return 0;
}
