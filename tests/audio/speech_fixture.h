/*
 * Runs external tools to turn text into float samples in memory, and writes such samples back out
 * as a playable file. Synthesis passes through two files in a temporary directory, a WAV and then
 * headerless floats, and a failure at any step gives an empty vector. The functions share no
 * state, so they can be called in any order.
 */
#pragma once

// Speech for audio tests, made at test time: espeak-ng speaks, sox turns it into raw 32-bit float
// mono at the wanted rate. Empty when either tool is missing.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstring>
#include <vector>

namespace velunt::test {

// Lets a caller tell missing tools from a failed synthesis, since speechSamples returns an empty
// vector for both.
inline bool haveSpeechTools() {
    return !QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty();
}

inline bool runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // The limit is 60 seconds; a program that could not be started also ends here with false.
    if (!process.waitForFinished(60000)) return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

inline std::vector<float> speechSamples(const QString& text, const QString& voice, int sampleRate) {
    // The directory and both files are deleted on return, so the samples must be in memory by
    // then.
    QTemporaryDir dir;
    if (!dir.isValid()) return {};
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    const QString raw = dir.filePath(QStringLiteral("speech.f32"));
    if (!runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voice, QStringLiteral("-w"), wav, text})) return {};
    if (!runTool(QStringLiteral("sox"), {wav, QStringLiteral("-r"), QString::number(sampleRate), QStringLiteral("-c"),
                                         QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("32"),
                                         QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-t"),
                                         QStringLiteral("raw"), raw}))
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // Integer division drops an incomplete trailing sample: 10 bytes give 2 floats, and 8 bytes
    // are copied.
    std::vector<float> samples(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// Writes mono float samples as a 16-bit WAV file (for paplay).
inline bool writeWav16(const QString& path, const std::vector<float>& samples, int sampleRate) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    auto u32 = [&](uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    file.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 100 samples make 200 data bytes, so 236 is
    // written.
    u32(36 + dataBytes);
    file.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<uint32_t>(sampleRate));
    u32(static_cast<uint32_t>(sampleRate * 2));
    u16(2);
    u16(16);
    file.write("data", 4);
    u32(dataBytes);
    for (float x : samples) {
        // Clamping keeps the scaled value within int16_t: 1.5 becomes 32767 instead of an
        // out-of-range 49150.
        const float c = x > 1 ? 1 : (x < -1 ? -1 : x);
        u16(static_cast<uint16_t>(static_cast<int16_t>(c * 32767.0f)));
    }
    return file.error() == QFileDevice::NoError;
}

}  // namespace velunt::test
