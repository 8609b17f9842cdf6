/*
 * Feeds a meeting recorder with 0.1 s tone blocks and checks what it reports, returns and leaves
 * in the file. Behind it is a real file, an in-memory disk that can fill up and get room again, or
 * an output with a byte budget, so failures of opening, writing and closing can be provoked at
 * will. Results arrive in two ways: a callback with a file state during append, and the frames and
 * error returned by finish. Where a file must be playable, ffmpeg decodes it, and its length and
 * tone show whether audio is missing. The last tests cover file names, permissions and paths.
 */
#include "audio/meeting_audio_recorder.h"

#include "audio/pulse_test_util.h"
#include "recording_test_util.h"
#include "core/app_paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <numbers>

using namespace velunt;
using velunt::test::haveFfmpeg;

namespace {

// Makes 4800 frames of a sine, 0.1 s at 48 kHz. The caller's n counts samples across blocks, so
// the phase runs on from one block to the next at any frequency; 440 Hz happens to fit 44 whole
// cycles into a block. Use one n for each recording.
std::shared_ptr<PcmBuffer> toneBlock(long& n, double hz = 440, float amplitude = 0.5f) {
    PcmBuffer b(AudioFormat::meeting(), 4800);
    b.setFrameLength(4800);
    for (float& x : b.floatPlane(0)) x = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(n++) / 48000));
    return std::make_shared<PcmBuffer>(b);
}

// Returns ffprobe's key=value lines, such as codec_name=aac. If ffprobe cannot be run the string
// is empty, and the checks on its content fail.
QString probe(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("stream=codec_name,profile,sample_rate,channels:format=duration,format_name"),
                                        QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), path});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Decodes the file with ffmpeg into mono float samples at 48 kHz.
std::vector<float> decode(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-f"),
                                       QStringLiteral("f32le"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                                       QStringLiteral("48000"), QStringLiteral("-")});
    p.waitForFinished(60000);
    const QByteArray bytes = p.readAllStandardOutput();
    // The division drops an incomplete last sample, and no output gives an empty vector, which the
    // callers' length or frequency checks turn into a failure.
    std::vector<float> samples(static_cast<std::size_t>(bytes.size()) / 4);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 4);
    return samples;
}

// Frequency from the zero crossings of the middle of the signal.
double dominantFrequency(const std::vector<float>& s) {
    // Only the middle half counts, so the edges of the recording have no influence. One second of
    // 440 Hz leaves samples 12000 to 36000, which is 0.5 s with about 440 sign changes; two
    // changes make a cycle, so 440 / 2 / 0.5 = 440 Hz. An empty signal gives NaN, which fails
    // EXPECT_NEAR.
    const std::size_t from = s.size() / 4, to = s.size() * 3 / 4;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
    return crossings / 2.0 / (static_cast<double>(to - from) / 48000.0);
}

// A file in memory on a disk that can be made full: a full disk takes part of a write and fails
// it, as a real one does; cutting back works all the time.
class DiskOutput final : public RecordingOutput {
public:
    // Shared between the test and the output, so a test can fill the disk, read its bytes and
    // count the closes although the recorder owns the output.
    struct Disk {
        QByteArray bytes;
        bool full = false;
        int closes = 0;
    };
    explicit DiskOutput(std::shared_ptr<Disk> disk) : m_disk(std::move(disk)) {}
    bool write(const uint8_t* data, int size, QString& error) override {
        if (m_disk->full) {
            // Half of the data stays behind, so the file has a torn end until the recorder cuts it
            // back with truncate.
            m_disk->bytes.append(reinterpret_cast<const char*>(data), size / 2);
            error = QStringLiteral("No space left on device");
            return false;
        }
        m_disk->bytes.append(reinterpret_cast<const char*>(data), size);
        return true;
    }
    bool truncate(int64_t size, QString&) override {
        m_disk->bytes.truncate(static_cast<qsizetype>(size));
        return true;
    }
    bool close(QString&) override {
        ++m_disk->closes;
        return true;
    }

private:
    std::shared_ptr<Disk> m_disk;
};

// A recorder on a DiskOutput, with every file state it reports.
struct RecorderOnADisk {
    QTemporaryDir dir;
    std::shared_ptr<DiskOutput::Disk> disk = std::make_shared<DiskOutput::Disk>();
    std::vector<std::pair<MeetingAudioRecorder::FileState, QString>> reports;
    // Has to stay the last member: its initializer uses dir and disk and its callback writes to
    // reports, so these must be built before it and destroyed after it. The callback captures
    // this, so the struct must not be copied or moved.
    MeetingAudioRecorder recorder{dir.filePath(QStringLiteral("meeting.m4a")),
                                  [this](const QString&, MeetingAudioRecorder::FileState state, const QString& text) {
                                      reports.emplace_back(state, text);
                                  },
                                  std::make_unique<DiskOutput>(disk)};
};

// An output that keeps no data and fails once a byte budget is used up, or on close if asked to.
// It does not override truncate, so after a failed write the recorder cannot cut the file back and
// stops instead of holding audio.
class FailingOutput final : public RecordingOutput {
public:
    explicit FailingOutput(int failAfterBytes, bool failClose = false, std::shared_ptr<int> closes = std::make_shared<int>(0))
        : closes(std::move(closes)), m_budget(failAfterBytes), m_failClose(failClose) {}
    bool write(const uint8_t*, int size, QString& error) override {
        // Writes that add up to exactly the budget still succeed. The first one beyond it fails,
        // and so do all later ones, because the budget stays negative.
        m_budget -= size;
        if (m_budget < 0) {
            error = QStringLiteral("No space left on device");
            return false;
        }
        return true;
    }
    bool close(QString& error) override {
        // Counted before the failure is decided, so a failed close is counted too.
        ++*closes;
        if (m_failClose) {
            error = QStringLiteral("Input/output error");
            return false;
        }
        return true;
    }
    std::shared_ptr<int> closes;  // outlives the output, which the recorder deletes

private:
    int m_budget;
    bool m_failClose;
};

}  // namespace

TEST(MeetingAudioRecorder, TenBlocksMakeOneSecondOfAacInMpeg4) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("meeting.m4a"));
    MeetingAudioRecorder recorder(path);
    long n = 0;
    for (int i = 0; i < 10; ++i) recorder.append(*toneBlock(n));
    const auto result = recorder.finish();
    // 10 blocks of 4800 frames.
    EXPECT_EQ(result.frames, 48000);
    EXPECT_FALSE(result.error);

    const QString info = probe(path);
    EXPECT_TRUE(info.contains(QStringLiteral("codec_name=aac"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("profile=LC"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("sample_rate=48000"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("channels=1"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("mp4"))) << info.toStdString();
    const auto at = info.indexOf(QStringLiteral("duration="));
    ASSERT_GE(at, 0);
    // Skips the 9 characters of "duration=" and reads up to the end of that line.
    const double duration = info.mid(at + 9).section(QLatin1Char('\n'), 0, 0).toDouble();
    EXPECT_NEAR(duration, 1.0, 0.1);

    const auto samples = decode(path);
    // The decoded length may differ by a little more than two AAC frames of 1024 samples, since
    // the codec works in whole frames.
    EXPECT_NEAR(static_cast<double>(samples.size()), 48000.0, 2100.0);
    EXPECT_NEAR(dominantFrequency(samples), 440.0, 5.0);

    // A second finish returns the same and closes nothing; later appends write nothing.
    recorder.append(*toneBlock(n));
    const auto again = recorder.finish();
    EXPECT_EQ(again.frames, 48000);
    EXPECT_FALSE(again.error);
}

TEST(MeetingAudioRecorder, FirstWriteFailureIsReportedOnceAndClosesTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.m4a"));
    auto closes = std::make_shared<int>(0);
    // The budget also has to cover the file header, which is written when the recorder is
    // constructed; with a budget of 0 the constructor throws instead.
    auto output = std::make_unique<FailingOutput>(2000, false, closes);
    int calls = 0;
    QString reportedUrl, reportedText;
    // Starts with a state the test does not expect, so the check below cannot pass unless the
    // callback has set it.
    MeetingAudioRecorder::FileState reportedState = MeetingAudioRecorder::FileState::writing;
    MeetingAudioRecorder recorder(
        path,
        [&](const QString& url, MeetingAudioRecorder::FileState state, const QString& text) {
            ++calls;
            reportedUrl = url;
            reportedState = state;
            reportedText = text;
        },
        std::move(output));
    long n = 0;
    int appended = 0;
    // About 12 kB of AAC a second: the 2 kB budget runs out within the first few seconds.
    for (int i = 0; i < 100 && calls == 0; ++i, ++appended) recorder.append(*toneBlock(n));
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(reportedUrl, path);
    // An output that cannot be cut back to its last whole fragment cannot hold audio for later.
    EXPECT_EQ(reportedState, MeetingAudioRecorder::FileState::stopped);
    // The text is Korean for "The recording was saved only from the beginning to 00:0x. Error:
    // ...", ending in the output's own message. The exact second is left open because it depends
    // on how much the encoder has written.
    EXPECT_TRUE(reportedText.endsWith(QStringLiteral("오류: No space left on device"))) << reportedText.toStdString();
    EXPECT_TRUE(reportedText.startsWith(QStringLiteral("녹음은 처음부터 00:0"))) << reportedText.toStdString();
    EXPECT_EQ(*closes, 1);  // closed at once
    recorder.append(*toneBlock(n));
    EXPECT_EQ(calls, 1);
    const auto result = recorder.finish();
    // Frames counts only audio that reached the file, so it is below what was appended.
    EXPECT_LT(result.frames, static_cast<int64_t>(appended) * 4800);
    EXPECT_EQ(result.error, reportedText);
}

TEST(MeetingAudioRecorder, AFullDiskKeepsAValidFileAndTheRecordingGoesOnOnceThereIsRoom) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    using S = MeetingAudioRecorder::FileState;
    RecorderOnADisk r;
    // The names are bound to the members of r, not to copies, so disk->full acts on the recorder's
    // output and reports grows as callbacks arrive.
    auto& [dir, disk, reports, recorder] = r;
    const QString snapshot = dir.filePath(QStringLiteral("snapshot.m4a"));
    // Copies the in-memory bytes to a real file for ffmpeg. It can run while the recorder is still
    // open, which shows the state a reader would find on the disk at that moment.
    auto writeSnapshot = [&] {
        QFile file(snapshot);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(disk->bytes);
    };
    long n = 0;
    for (int i = 0; i < 30; ++i) recorder.append(*toneBlock(n));
    ASSERT_TRUE(reports.empty());

    // The disk fills: the first fragment that does not fit is cut off again and held.
    disk->full = true;
    for (int i = 0; i < 30; ++i) recorder.append(*toneBlock(n));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, S::held);
    EXPECT_EQ(reports[0].second, QStringLiteral("No space left on device"));
    EXPECT_TRUE(recorder.isHolding());
    // While holding, the output stays open, because the held audio is to be written to it later.
    EXPECT_EQ(disk->closes, 0);
    writeSnapshot();
    const auto [errorsWhileFull, secondsWhileFull] = test::decodeWithFfmpeg(snapshot);
    EXPECT_EQ(errorsWhileFull, QString()) << "what reached the disk before it filled is a valid file";
    // 3 s were appended before the disk filled. The newest fragment of about a second may not have
    // been written by then, so 2 s are enough.
    EXPECT_GE(secondsWhileFull, 2.0);
    EXPECT_LE(secondsWhileFull, 3.5);

    // Room again: within a second of audio everything held is written, then writing goes on.
    disk->full = false;
    for (int i = 0; i < 10; ++i) recorder.append(*toneBlock(n));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].first, S::writing);
    EXPECT_FALSE(recorder.isHolding());
    for (int i = 0; i < 20; ++i) recorder.append(*toneBlock(n));
    const auto result = recorder.finish();
    EXPECT_FALSE(result.error) << result.error->toStdString();
    // 30 + 30 + 10 + 20 blocks, including those appended while the disk was full.
    EXPECT_EQ(result.frames, 90 * 4800);
    // Going on and finishing add no report: the callback tells changes of state, not each write.
    EXPECT_EQ(reports.size(), 2u);

    // The whole recording is there, without a gap.
    writeSnapshot();
    const auto [errors, seconds] = test::decodeWithFfmpeg(snapshot);
    EXPECT_EQ(errors, QString());
    // Losing a held fragment would make this about a second short.
    EXPECT_NEAR(seconds, 9.0, 0.1);
    const auto samples = decode(snapshot);
    EXPECT_NEAR(dominantFrequency(samples), 440.0, 5.0);
}

TEST(MeetingAudioRecorder, HoldingMoreThanItsLimitStopsWithAValidFileThatSaysWhereItEnds) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    using S = MeetingAudioRecorder::FileState;
    RecorderOnADisk r;
    auto& [dir, disk, reports, recorder] = r;
    recorder.setMaxHeldBytes(30'000);  // about 2.5 s of audio
    long n = 0;
    for (int i = 0; i < 20; ++i) recorder.append(*toneBlock(n));
    disk->full = true;
    // Appends until the recorder gives up. At about 12 kB a second the limit is passed after
    // roughly 25 to 40 blocks, so 100 blocks only bound the loop in case the stop never comes.
    for (int i = 0; i < 100 && (reports.empty() || reports.back().first != S::stopped); ++i) recorder.append(*toneBlock(n));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].first, S::held);
    EXPECT_EQ(reports[1].first, S::stopped);
    // Unlike holding, stopping closes the output, once, and finish below must cope with that.
    EXPECT_EQ(disk->closes, 1);
    // Says up to where the file holds the meeting (a fragment is about a second).
    const QString& text = reports[1].second;
    // 2 s were appended before the disk filled, but the second fragment may not have been written
    // yet, so either time is right. The sentence says that the recording was saved only from the
    // beginning up to that time.
    EXPECT_TRUE(text == QStringLiteral("녹음은 처음부터 00:01까지만 저장되었습니다. 오류: No space left on device") ||
                text == QStringLiteral("녹음은 처음부터 00:02까지만 저장되었습니다. 오류: No space left on device"))
        << text.toStdString();

    // Room again changes nothing: the recorder has given up, and says so at the end.
    disk->full = false;
    for (int i = 0; i < 20; ++i) recorder.append(*toneBlock(n));
    const auto result = recorder.finish();
    EXPECT_EQ(result.error, text);
    EXPECT_GT(result.frames, 0);
    // Only the 20 blocks from before the disk filled can count; held audio that was given up does
    // not.
    EXPECT_LE(result.frames, 20 * 4800);
    QFile file(dir.filePath(QStringLiteral("cut.m4a")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(disk->bytes);
    file.close();
    const auto [errors, seconds] = test::decodeWithFfmpeg(file.fileName());
    EXPECT_EQ(errors, QString());
    EXPECT_GE(seconds, 1.0);
    EXPECT_LE(seconds, 2.2);
}

TEST(MeetingAudioRecorder, FailureOnTheFirstAppendKeepsNoFrames) {
    QTemporaryDir dir;
    int calls = 0;
    QString text;
    MeetingAudioRecorder recorder(dir.filePath(QStringLiteral("x.m4a")),
                                  [&](const QString&, MeetingAudioRecorder::FileState, const QString& t) {
                                      ++calls;
                                      text = t;
                                  });
    // A buffer the file cannot take (not the meeting format) fails the write.
    auto wrong = PcmBuffer::fromFloats(std::vector<float>(441, 0.1f), 44100);
    recorder.append(*wrong);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(text.isEmpty());
    long n = 0;
    // After the failure a good block is ignored as well: no second report, and frames stays 0.
    recorder.append(*toneBlock(n));
    EXPECT_EQ(calls, 1);
    const auto result = recorder.finish();
    EXPECT_EQ(result.frames, 0);
    EXPECT_EQ(result.error, text);
}

TEST(MeetingAudioRecorder, HeaderWriteFailureFailsTheOpening) {
    QTemporaryDir dir;
    // The budget of 0 makes the very first write fail, and the constructor already writes. A null
    // callback is accepted here, since the failure comes as an exception.
    EXPECT_THROW(MeetingAudioRecorder(dir.filePath(QStringLiteral("z.m4a")), nullptr, std::make_unique<FailingOutput>(0)),
                 RecordingError);
}

TEST(MeetingAudioRecorder, FailedTrailerOrCloseIsAnError) {
    QTemporaryDir dir;
    int calls = 0;
    MeetingAudioRecorder recorder(dir.filePath(QStringLiteral("y.m4a")),
                                  [&](const QString&, MeetingAudioRecorder::FileState, const QString&) { ++calls; },
                                  std::make_unique<FailingOutput>(1 << 30, true));
    long n = 0;
    for (int i = 0; i < 5; ++i) recorder.append(*toneBlock(n));
    const auto result = recorder.finish();
    EXPECT_EQ(result.frames, 24000);
    // An error that first appears in finish is returned as the output's plain message, without the
    // sentence about the saved time, and does not go through the callback. The frames still count
    // in full.
    EXPECT_EQ(result.error, QStringLiteral("Input/output error"));
    EXPECT_EQ(calls, 0);
}

TEST(MeetingAudioRecorder, KilledWriterLeavesADecodableFileUpToItsLastFragment) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("crash.m4a"));
    // Killed once 4.5 s of audio are written.
    test::killWriterAfter(path, 45);
    // A failed ASSERT inside the helper returns only from the helper, so the test has to end
    // itself here.
    if (HasFatalFailure()) return;

    const auto samples = decode(path);
    // Fragments of one second: at least three complete ones are in the file.
    EXPECT_GE(samples.size(), 48000u * 3) << samples.size();
    EXPECT_NEAR(dominantFrequency(samples), 440.0, 5.0);
}

TEST(MeetingAudioRecorder, CreateNamesFilesByUuidInTheRecordingsFolder) {
    auto a = MeetingAudioRecorder::create();
    auto b = MeetingAudioRecorder::create();
    ASSERT_TRUE(a && b);
    const QFileInfo fa(a->url()), fb(b->url());
    EXPECT_NE(fa.fileName(), fb.fileName());
    EXPECT_EQ(fa.absolutePath(), QDir(appDataDir()).filePath(QStringLiteral("Recordings")));
    EXPECT_EQ(fa.absolutePath(), fb.absolutePath());
    // 36 characters of a UUID with hyphens plus the 4 of ".m4a".
    EXPECT_EQ(fa.fileName().size(), 40);
    EXPECT_TRUE(fa.fileName().endsWith(QStringLiteral(".m4a")));
    // Upper-casing the whole name and then restoring the extension gives the name back only if the
    // UUID part is in capitals already.
    EXPECT_EQ(fa.fileName(), fa.fileName().toUpper().replace(QStringLiteral(".M4A"), QStringLiteral(".m4a")));
    // The bare file name is enough to find the recording again, so the resolver and create must
    // agree on the folder.
    EXPECT_EQ(MeetingAudioRecorder::recordingURL(fa.fileName()), a->url());
    // Recordings are private: the file is the user's alone, and so is a folder made for them.
    const auto groupOrOther = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                              QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(a->url()) & groupOrOther, QFileDevice::Permissions{});
    a->finish();
    b->finish();
    // Checked again after finish, since completing the file must not widen its permissions.
    EXPECT_EQ(QFile::permissions(a->url()) & groupOrOther, QFileDevice::Permissions{});
}

TEST(MeetingAudioRecorder, TheRecordingsFolderIsMadePrivate) {
    // Removes the folder and everything in it, so that create has to make it anew; a folder left
    // from before would say nothing about how create makes one.
    QDir(MeetingAudioRecorder::recordingsDirectory()).removeRecursively();
    auto recorder = MeetingAudioRecorder::create();
    ASSERT_TRUE(recorder);
    const auto groupOrOther = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                              QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(MeetingAudioRecorder::recordingsDirectory()) & groupOrOther, QFileDevice::Permissions{});
    recorder->finish();
}

TEST(MeetingAudioRecorder, ResolverRefusesAnythingButABareM4aName) {
    EXPECT_EQ(MeetingAudioRecorder::recordingURL(QStringLiteral("A.m4a")),
              QDir(MeetingAudioRecorder::recordingsDirectory()).filePath(QStringLiteral("A.m4a")));
    // The extension is matched with its case, and a slash or two dots in a row are refused
    // wherever they stand, so a name cannot lead out of the recordings folder.
    for (const char* bad : {"", "A.M4A", "A.wav", "A..m4a", "..m4a", "x/A.m4a", "/A.m4a", "A.m4a/", "../A.m4a", "a..b.m4a"})
        EXPECT_FALSE(MeetingAudioRecorder::recordingURL(QString::fromUtf8(bad))) << bad;
    // The limit is 255 bytes for the whole name: 251 + 4 fits, 252 + 4 does not.
    EXPECT_TRUE(MeetingAudioRecorder::recordingURL(QString(251, QLatin1Char('A')) + QStringLiteral(".m4a")));
    EXPECT_FALSE(MeetingAudioRecorder::recordingURL(QString(252, QLatin1Char('A')) + QStringLiteral(".m4a")))
        << "longer than a file name can be";
    // Only 88 characters, but each 가 takes 3 bytes in UTF-8: 84 * 3 + 4 = 256. Counting characters
    // would let it through.
    EXPECT_FALSE(MeetingAudioRecorder::recordingURL(QString(84, QChar(u'가')) + QStringLiteral(".m4a")))
        << "256 bytes once encoded";
    // Stands apart from the list above because a char pointer ends at the first NUL. System calls
    // would end the path there too and open "A" instead of the name that was checked.
    EXPECT_FALSE(MeetingAudioRecorder::recordingURL(QStringLiteral("A") + QChar(u'\0') + QStringLiteral("B.m4a")));
}

TEST(MeetingAudioRecorder, OpeningAnUnwritablePathThrows) {
    // The constructor does not create a missing parent folder; it throws.
    EXPECT_THROW(MeetingAudioRecorder(QStringLiteral("/nonexistent-folder/x.m4a")), RecordingError);
}
