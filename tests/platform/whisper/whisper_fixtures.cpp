/*
 * Runs Python scripts that build test models, and makes, stores and reloads float data for tests.
 * makeWhisperModel only assembles arguments; runTool starts the interpreter, waits for it and
 * reports failure to the running test. The file helpers use bare 32-bit floats in the machine's
 * byte order with no header, so the length comes from the file size alone.
 */
#include "platform/whisper/whisper_fixtures.h"

#include "support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace velunt::test {

QString pythonWithNumpy() {
    if (QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("/usr/bin/python3");
    return QStringLiteral("python3");
}

bool runTool(const QString& script, const QStringList& args, QString* errors) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setProgram(pythonWithNumpy());
    p.setArguments(QStringList{sourcePath(QStringLiteral("tools/") + script)} + args);
    p.start();
    // Waits at most 300000 ms (five minutes); a process that never started also gives false.
    const bool finished = p.waitForFinished(300000);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    if (errors)
        *errors = err;
    // The exit code has meaning only after a normal exit, so a crash is ruled out first.
    const bool ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    EXPECT_TRUE(ok) << script.toStdString() << " failed: " << err.toStdString();
    return ok;
}

bool makeWhisperModel(const QString& path, const QString& type, const QStringList& extra) {
    return runTool(QStringLiteral("whisper_make_model.py"),
                   QStringList{QStringLiteral("--out"), path, QStringLiteral("--type"), type} + extra);
}

std::vector<float> testAudio(int samples, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.f, 0.05f);
    std::vector<float> out(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        const float t = float(i) / 16000.f;
        // The 220 Hz tone fades by a factor of e per second: its peak is 0.3 at first and about
        // 0.11 at sample 16000.
        out[size_t(i)] = 0.3f * std::sin(2.f * 3.14159265f * 220.f * t) * std::exp(-t) + noise(rng);
    }
    return out;
}

bool writeF32(const QString& path, const std::vector<float>& values) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    return f.write(reinterpret_cast<const char*>(values.data()), qint64(values.size() * sizeof(float))) ==
           qint64(values.size() * sizeof(float));
}

std::vector<float> readF32(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    // Integer division drops an incomplete last value: 10 bytes give 2 floats.
    std::vector<float> out(size_t(bytes.size()) / sizeof(float));
    std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
    return out;
}

}  // namespace velunt::test
