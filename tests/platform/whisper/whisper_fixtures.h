#pragma once

// Tiny random-weight Whisper models and the numpy reference, through the tools/ scripts.

#include <QString>
#include <QStringList>

#include <vector>

namespace velunt::test {

// Debian's python3 (it has numpy); the first python3 on PATH otherwise.
QString pythonWithNumpy();
// Runs a tools/ script; fails the current test (and returns false) when it does not succeed.
bool runTool(const QString& script, const QStringList& args, QString* errors = nullptr);
// Writes a model with tools/whisper_make_model.py (type f32, f16, q4_0, ...).
bool makeWhisperModel(const QString& path, const QString& type, const QStringList& extra = {});

// Deterministic test audio: a decaying tone with a little noise.
std::vector<float> testAudio(int samples, unsigned seed = 1);
bool writeF32(const QString& path, const std::vector<float>& values);
std::vector<float> readF32(const QString& path);

}  // namespace velunt::test
