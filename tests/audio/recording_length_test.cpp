// The length of a recording read from its packets: a finished file, one cut short like a crash
// leaves it, and files that are no recording at all.

#include "audio/meeting_audio_recorder.h"
#include "audio/recording_length.h"
#include "recording_test_util.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <numbers>

using namespace velunt;

namespace {

// Appends `blocks` blocks of 4800 frames, 100 ms each at 48 kHz. The sample counter `n` runs on
// across blocks, so the sine has no phase jump at a block's edge; a second call would start again
// at phase zero.
void appendTone(MeetingAudioRecorder& recorder, int blocks) {
    long n = 0;
    for (int i = 0; i < blocks; ++i) {
        PcmBuffer b(AudioFormat::meeting(), 4800);
        b.setFrameLength(4800);
        for (float& x : b.floatPlane(0)) x = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 330.0 * static_cast<double>(n++) / 48000));
        recorder.append(b);
    }
}

}  // namespace

TEST(RecordingLength, FinishedAndCutShortRecordings) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) GTEST_SKIP() << "ffmpeg is needed";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("whole.m4a"));
    {
        MeetingAudioRecorder recorder(path);
        appendTone(recorder, 35);  // 3.5 s
        // Finished, and then destroyed at the end of this scope, before the file's length is read.
        ASSERT_FALSE(recorder.finish().error);
    }
    const auto whole = recordingLengthSeconds(path);
    ASSERT_TRUE(whole);
    // 35 blocks * 4800 frames / 48000 Hz = 3.5 s; the tolerance is half a block.
    EXPECT_NEAR(*whole, 3.5, 0.05);

    // The first 60 % of the bytes: what a process killed mid-write leaves behind.
    QFile source(path);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString cut = dir.filePath(QStringLiteral("cut.m4a"));
    QFile target(cut);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    // Multiplies before dividing: in integers, 6 / 10 alone would be 0 and the cut file empty.
    target.write(bytes.left(bytes.size() * 6 / 10));
    // Closing flushes buffered bytes, so the read by path below sees the whole cut.
    target.close();
    const auto partial = recordingLengthSeconds(cut);
    ASSERT_TRUE(partial);
    // Wide bounds, since bytes need not map evenly to time; the comparison with `decodedSeconds`
    // on the same file is the tight one.
    EXPECT_GT(*partial, 0.9);
    EXPECT_LT(*partial, 3.5);
    EXPECT_NEAR(*partial, test::decodedSeconds(cut), 0.1);
}

TEST(RecordingLength, NoRecordingGivesNothing) {
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.m4a"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not audio at all\n");
    file.close();
    // Content that is no recording and a path that was never created both give an empty result,
    // not a length of zero.
    EXPECT_FALSE(recordingLengthSeconds(text));
    EXPECT_FALSE(recordingLengthSeconds(dir.filePath(QStringLiteral("missing.m4a"))));
}
