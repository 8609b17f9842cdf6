#pragma once

// Recordings for the recorder's tests: a finished one, one cut off by killing the process that
// writes it, the seconds of sound ffmpeg decodes from a file (tests that read files with ffmpeg skip
// without it), and a file's bytes read and written whole.

#include "audio/meeting_audio_recorder.h"
#include "core/pcm_buffer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <numbers>

namespace velunt::test {

inline bool haveFfmpeg() {
    return !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

// Seconds of audio ffmpeg decodes from the file (mono, 48 kHz).
inline double decodedSeconds(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-i"), path, QStringLiteral("-f"),
                                       QStringLiteral("f32le"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                                       QStringLiteral("48000"), QStringLiteral("-")});
    p.waitForFinished(60000);
    return static_cast<double>(p.readAllStandardOutput().size()) / 4.0 / 48000.0;
}

inline QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A finished recording of the real recorder: a tone of `blocks` tenths of a second.
inline QByteArray finishedRecording(const QString& path, int blocks) {
    {
        MeetingAudioRecorder recorder(path);
        long n = 0;
        for (int i = 0; i < blocks; ++i) {
            PcmBuffer b(AudioFormat::meeting(), 4800);
            b.setFrameLength(4800);
            for (float& x : b.floatPlane(0))
                x = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 330.0 * static_cast<double>(n++) / 48000));
            recorder.append(b);
        }
        EXPECT_FALSE(recorder.finish().error);
    }
    return contents(path);
}

// Lets the recorder in a process of its own write a 440 Hz tone into `path` until it has taken
// `blocks` tenths of a second, then kills it without warning, as a crash would end it.
inline void killWriterAfter(const QString& path, int blocks) {
    const QString writer = QCoreApplication::applicationDirPath() + QStringLiteral("/audio_recorder_writer");
    ASSERT_TRUE(QFileInfo::exists(writer));
    QProcess process;
    process.start(writer, {path});
    ASSERT_TRUE(process.waitForStarted());
    int written = 0;
    while (written < blocks && process.waitForReadyRead(30000)) {
        while (process.canReadLine()) written = process.readLine().trimmed().toInt();
    }
    ASSERT_GE(written, blocks);
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    process.waitForFinished(30000);
}

}  // namespace velunt::test
