// Recordings cut short by a crash are made whole: files of the real recorder, cut inside a
// fragment, exactly between two fragments, or by killing the writing process, are rewritten with
// their true length, which ffprobe then reads and the meeting closed at launch takes over. A
// finished recording is left alone, and so is every original the repair could not replace.

#include "audio/meeting_audio_recorder.h"
#include "audio/recording_length.h"
#include "audio/recording_repair.h"
#include "history/meeting.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history/open_meeting_repair.h"
#include "recording_test_util.h"
#include "support/own_disk.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "core/system_error_text.h"

using namespace velunt;
using velunt::test::contents;
using velunt::test::decodedSeconds;
using velunt::test::finishedRecording;
using velunt::test::haveFfmpeg;
using velunt::test::OwnDisk;
using velunt::test::writeFile;

namespace {

// The length ffprobe reads from the file's header.
double probedSeconds(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("format=duration"), QStringLiteral("-of"),
                                        QStringLiteral("default=noprint_wrappers=1:nokey=1"), path});
    p.waitForFinished(60000);
    bool ok = false;
    const double seconds = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? seconds : -1;
}

// Where the top-level boxes of this type begin.
QList<qsizetype> boxOffsets(const QByteArray& bytes, const char* type) {
    QList<qsizetype> offsets;
    for (qsizetype offset = 0; offset + 8 <= bytes.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + offset);
        const qsizetype size = (qsizetype(p[0]) << 24) | (qsizetype(p[1]) << 16) | (qsizetype(p[2]) << 8) | qsizetype(p[3]);
        if (bytes.mid(offset + 4, 4) == type) offsets << offset;
        if (size < 8) break;
        offset += size;
    }
    return offsets;
}

// The length the movie header gives, which is what a player shows and seeks by (zero in a
// fragmented file: its fragments carry the length); nothing without a movie header.
std::optional<double> movieHeaderSeconds(const QString& path) {
    const QByteArray bytes = contents(path);
    const auto movies = boxOffsets(bytes, "moov");
    if (movies.isEmpty()) return std::nullopt;
    const qsizetype header = bytes.indexOf("mvhd", movies.front());
    if (header < 0) return std::nullopt;
    const auto field = [&](qsizetype at, int size) {
        quint64 value = 0;
        for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
        return value;
    };
    const bool wide = bytes.at(header + 4) == 1;  // version 1: 64-bit times
    const qsizetype timescaleAt = header + 8 + (wide ? 16 : 8);
    const quint64 timescale = field(timescaleAt, 4);
    const quint64 duration = field(timescaleAt + 4, wide ? 8 : 4);
    return timescale ? static_cast<double>(duration) / static_cast<double>(timescale) : 0.0;
}

enum class Cut { insideTheAudio, insideAFragmentHeader, betweenFragments, killedWriter };

// A recording of the real recorder cut short as `cut` says, at `path`; `sound` is set to the
// seconds of sound that can be decoded up to the cut.
void makeCutRecording(Cut cut, const QString& path, double& sound) {
    if (cut == Cut::killedWriter) {
        test::killWriterAfter(path, 35);
        sound = decodedSeconds(path);
        return;
    }
    const QByteArray whole = finishedRecording(path, 45);
    const auto fragments = boxOffsets(whole, "moof");
    ASSERT_GE(fragments.size(), 4);
    // Halfway into the third fragment's audio, into the fourth fragment's header (which leaves a
    // file the demuxer refuses), or exactly where the fourth fragment begins.
    const qsizetype end = cut == Cut::insideTheAudio          ? (fragments[2] + fragments[3]) / 2
                          : cut == Cut::insideAFragmentHeader ? fragments[3] + 100
                                                              : fragments[3];
    // What a cut leaves of the fragment it falls in can be decoded up to the cut; a fragment
    // without all of its header cannot be read at all.
    writeFile(path, whole.left(cut == Cut::insideAFragmentHeader ? fragments[3] : end));
    sound = decodedSeconds(path);
    writeFile(path, whole.left(end));
}

const char* cutName(Cut cut) {
    switch (cut) {
    case Cut::insideTheAudio: return "inside a fragment's audio";
    case Cut::insideAFragmentHeader: return "inside a fragment's header";
    case Cut::betweenFragments: return "between fragments";
    case Cut::killedWriter: return "killed writer";
    }
    return "";
}



// Bytes the calling thread has read from files so far (the kernel's count, cache hits included).
qint64 bytesReadByThisThread() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    qint64 value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

}  // namespace

TEST(RecordingRepair, ACutRecordingIsRewrittenWithItsTrueLengthAndNothingOfItsSoundLost) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    for (const Cut cut : {Cut::insideTheAudio, Cut::insideAFragmentHeader, Cut::betweenFragments, Cut::killedWriter}) {
        SCOPED_TRACE(cutName(cut));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cut.m4a"));
        double soundBefore = 0;
        makeCutRecording(cut, path, soundBefore);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_FALSE(isWholeRecording(path));
        ASSERT_GT(soundBefore, 2.0);
        EXPECT_EQ(movieHeaderSeconds(path), 0.0);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

        const auto result = repairRecording(path);
        ASSERT_EQ(result.outcome, RecordingRepairResult::Outcome::repaired) << result.error.toStdString();
        ASSERT_TRUE(result.seconds);
        EXPECT_TRUE(isWholeRecording(path));
        // The header now holds the length of the sound, which is all there was.
        const double sound = decodedSeconds(path);
        EXPECT_NEAR(probedSeconds(path), sound, 0.1);
        EXPECT_NEAR(movieHeaderSeconds(path).value_or(-1), sound, 0.1);
        EXPECT_NEAR(*result.seconds, sound, 0.1);
        EXPECT_NEAR(sound, soundBefore, 0.03);
        // Only the recording is left, private as the recorder made it.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("cut.m4a")});
        EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions{});

        // A second launch finds it whole.
        const QByteArray repaired = contents(path);
        EXPECT_EQ(repairRecording(path).outcome, RecordingRepairResult::Outcome::whole);
        EXPECT_EQ(contents(path), repaired);
    }
}

TEST(RecordingRepair, AFinishedRecordingIsLeftAsItIs) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("whole.m4a"));
    const QByteArray bytes = finishedRecording(path, 25);
    ASSERT_TRUE(isWholeRecording(path));
    const auto modified = QFileInfo(path).lastModified();
    const auto result = repairRecording(path);
    EXPECT_EQ(result.outcome, RecordingRepairResult::Outcome::whole);
    ASSERT_TRUE(result.seconds);
    EXPECT_NEAR(*result.seconds, 2.5, 0.05);
    EXPECT_EQ(contents(path), bytes);
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
}

// What cannot be made whole, or must not be finished, keeps the original as it was and leaves no
// file of its own behind.
TEST(RecordingRepair, WhatCannotBeRepairedKeepsTheOriginal) {
    QTemporaryDir dir;
    const QByteArray whole = finishedRecording(dir.filePath(QStringLiteral("source.m4a")), 25);
    const auto fragments = boxOffsets(whole, "moof");
    ASSERT_GE(fragments.size(), 3);
    QFile::remove(dir.filePath(QStringLiteral("source.m4a")));
    struct Case {
        const char* name;
        QByteArray bytes;
        bool stopAtOnce;
        RecordingRepairResult::Outcome outcome;
    };
    const Case cases[] = {
        {"only the header", whole.left(fragments[0]), false, RecordingRepairResult::Outcome::failed},
        {"no recording at all", QByteArray("this is not audio at all\n"), false, RecordingRepairResult::Outcome::failed},
        {"stopped by the quit", whole.left((fragments[1] + fragments[2]) / 2), true, RecordingRepairResult::Outcome::stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("cut.m4a"));
        writeFile(path, c.bytes);
        std::stop_source stop;
        if (c.stopAtOnce) stop.request_stop();
        const auto result = repairRecording(path, stop.get_token());
        EXPECT_EQ(result.outcome, c.outcome) << result.error.toStdString();
        EXPECT_EQ(contents(path), c.bytes);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("cut.m4a")});
    }
}

// At launch: the meeting a crash left open gets the length of its repaired recording, which is
// the length ffprobe reads from the file.
TEST(RecordingRepair, TheMeetingLeftOpenEndsWithItsRepairedRecording) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    const QDateTime startedAt(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
    for (const Cut cut : {Cut::insideTheAudio, Cut::betweenFragments}) {
        SCOPED_TRACE(cutName(cut));
        QTemporaryDir dir;
        ASSERT_TRUE(QDir().mkpath(MeetingAudioRecorder::recordingsDirectory()));
        const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".m4a");
        const QString path = *MeetingAudioRecorder::recordingURL(name);
        double sound = 0;
        makeCutRecording(cut, path, sound);
        if (::testing::Test::HasFatalFailure()) return;
        const QString storePath = dir.filePath(QStringLiteral("history.store"));
        {
            auto container = ModelContainer::open(storePath);
            ModelContext context(container);
            Meeting* meeting = context.insert(Meeting::make(startedAt, QStringLiteral("cut"), QStringLiteral("whisper"),
                                                            QStringLiteral("mlx"), SpeakerMode::off));
            meeting->setRecordingFileName(name);
            context.save();
        }

        OpenMeetingRepair repair(ModelContainer::open(storePath),
                                 [](const QString& file, std::stop_token stop) { return repairRecording(file, stop).seconds; });
        ASSERT_TRUE(test::waitUntil([&] { return repair.openMeetings() == 0; }, std::chrono::seconds(60)));

        auto reader = ModelContainer::open(storePath);
        const auto meetings = reader->mainContext().fetchMeetings();
        ASSERT_EQ(meetings.size(), 1u);
        ASSERT_TRUE(meetings.front()->endedAt());
        const double stored = static_cast<double>(startedAt.msecsTo(*meetings.front()->endedAt())) / 1000.0;
        EXPECT_TRUE(isWholeRecording(path));
        EXPECT_NEAR(stored, probedSeconds(path), 0.1);
        EXPECT_NEAR(stored, movieHeaderSeconds(path).value_or(-1), 0.1);
        EXPECT_NEAR(stored, decodedSeconds(path), 0.1);
        QFile::remove(path);
    }
}

// A repair that cannot write its new file (a read-only folder, a full disk) fails with the
// system's own reason, keeps the original as it was and leaves nothing behind; once the folder
// takes writes again, the next attempt makes the file whole.
TEST(RecordingRepair, AFolderThatTakesNoWritesFailsWithItsReasonUntilItDoes) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    struct Case {
        const char* name;
        bool readOnly;  // else full
        int error;
    };
    for (const Case& c : {Case{"read-only folder", true, EROFS}, Case{"full disk", false, ENOSPC}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("disk"));
        OwnDisk disk(folder, "1m");
        if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
        const QString path = folder + QStringLiteral("/cut.m4a");
        double sound = 0;
        makeCutRecording(Cut::insideTheAudio, path, sound);
        if (::testing::Test::HasFatalFailure()) return;
        const QByteArray cut = contents(path);
        if (c.readOnly) ASSERT_TRUE(disk.setReadOnly(true));
        else disk.fill();

        const auto result = repairRecording(path);
        EXPECT_EQ(result.outcome, RecordingRepairResult::Outcome::failed);
        EXPECT_EQ(result.failure, RecordingRepairResult::Failure::notWritten);
        EXPECT_TRUE(result.error.contains(systemErrorText(c.error))) << result.error.toStdString();
        EXPECT_NE(result.error, systemErrorText(0)) << "the reason was read after another call";
        ASSERT_TRUE(result.seconds);
        EXPECT_NEAR(*result.seconds, sound, 0.1);
        EXPECT_EQ(contents(path), cut);
        QStringList expected{QStringLiteral("cut.m4a")};
        if (!c.readOnly) expected << QStringLiteral("filler");
        EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), expected);

        if (c.readOnly) ASSERT_TRUE(disk.setReadOnly(false));
        else disk.makeRoom();
        const auto again = repairRecording(path);
        EXPECT_EQ(again.outcome, RecordingRepairResult::Outcome::repaired) << again.error.toStdString();
        EXPECT_EQ(again.failure, RecordingRepairResult::Failure::none);
        EXPECT_TRUE(isWholeRecording(path));
        EXPECT_NEAR(decodedSeconds(path), sound, 0.03);
    }
}

// A recording killed before its first fragment was complete holds its header only: nothing was
// recorded, which is told apart from a file that cannot be read, also where nothing can be written.
TEST(RecordingRepair, AHeaderWithoutAudioIsNothingRecorded) {
    QTemporaryDir dir;
    const QByteArray whole = finishedRecording(dir.filePath(QStringLiteral("source.m4a")), 25);
    const auto fragments = boxOffsets(whole, "moof");
    ASSERT_GE(fragments.size(), 2);
    QFile::remove(dir.filePath(QStringLiteral("source.m4a")));
    struct Case {
        const char* name;
        QByteArray bytes;
        bool noAudio;
        RecordingRepairResult::Failure failure;
    };
    const Case cases[] = {
        {"only the header", whole.left(fragments[0]), true, RecordingRepairResult::Failure::nothingRecorded},
        {"cut inside the first fragment's header", whole.left(fragments[0] + 20), true,
         RecordingRepairResult::Failure::nothingRecorded},
        {"no recording at all", QByteArray("this is not audio at all\n"), false, RecordingRepairResult::Failure::damaged},
        {"empty file", QByteArray(), false, RecordingRepairResult::Failure::damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("cut.m4a"));
        writeFile(path, c.bytes);
        EXPECT_EQ(holdsNoAudio(path), c.noAudio);
        const auto result = repairRecording(path);
        EXPECT_EQ(result.outcome, RecordingRepairResult::Outcome::failed);
        EXPECT_EQ(result.failure, c.failure) << result.error.toStdString();
        EXPECT_EQ(contents(path), c.bytes);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("cut.m4a")});
    }
    // Recordings with audio, cut or whole, hold some.
    const QString path = dir.filePath(QStringLiteral("cut.m4a"));
    writeFile(path, whole.left(fragments[1] + 100));
    EXPECT_FALSE(holdsNoAudio(path));
    writeFile(path, whole);
    EXPECT_FALSE(holdsNoAudio(path));

    // Nothing to write means nothing to fail on a folder that takes no writes.
    const QString folder = dir.filePath(QStringLiteral("disk"));
    OwnDisk disk(folder, "1m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    writeFile(folder + QStringLiteral("/header.m4a"), whole.left(fragments[0]));
    ASSERT_TRUE(disk.setReadOnly(true));
    EXPECT_EQ(repairRecording(folder + QStringLiteral("/header.m4a")).failure, RecordingRepairResult::Failure::nothingRecorded);
}

// A quit during the repair of a long recording ends it where it stands: every pass over the
// whole file (the walk over its boxes, the copy, the checks of the new file) gives up at the stop.
// Counted in bytes read after the stop, against the tens of megabytes the passes read in all.
TEST(RecordingRepair, AStopEndsEveryPassOverTheFileAtOnce) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("long.m4a"));
    {
        // Ten minutes of quiet sound, cut inside its last fragments.
        MeetingAudioRecorder recorder(source);
        PcmBuffer block(AudioFormat::meeting(), 48000);
        block.setFrameLength(48000);
        long n = 0;
        for (int second = 0; second < 600; ++second) {
            for (float& x : block.floatPlane(0))
                x = 0.05f * static_cast<float>(std::sin(2 * std::numbers::pi * 220.0 * static_cast<double>(n++) / 48000));
            recorder.append(block);
        }
        recorder.finish();
    }
    const QByteArray whole = contents(source);
    const auto fragments = boxOffsets(whole, "moof");
    ASSERT_GE(fragments.size(), 500);
    const QByteArray cut = whole.left((fragments[fragments.size() - 2] + fragments.back()) / 2);
    const QString path = dir.filePath(QStringLiteral("cut.m4a"));

    // What a whole repair reads.
    writeFile(path, cut);
    qint64 total = 0;
    std::thread([&] {
        const qint64 before = bytesReadByThisThread();
        EXPECT_EQ(repairRecording(path).outcome, RecordingRepairResult::Outcome::repaired);
        total = bytesReadByThisThread() - before;
    }).join();
    ASSERT_GT(total, 3 * cut.size()) << "the repair reads the file several times over";

    // The stop comes when the repair has read a share of that: before it begins, in the walk, in
    // the copy, in the checks. What is read after it is bounded by a pass's step, not by the file.
    constexpr qint64 allowedAfterStop = 2 << 20;
    int stoppedCases = 0;
    for (const double share : {0.0, 0.1, 0.3, 0.5, 0.7, 0.9}) {
        SCOPED_TRACE(share);
        writeFile(path, cut);
        std::stop_source stop;
        if (share == 0.0) stop.request_stop();
        std::atomic<pid_t> tid{0};
        std::atomic<qint64> start{-1};
        std::atomic<qint64> end{-1};
        RecordingRepairResult result;
        std::thread repair([&] {
            start = bytesReadByThisThread();
            tid = static_cast<pid_t>(::gettid());
            result = repairRecording(path, stop.get_token());
            end = bytesReadByThisThread();
        });
        while (!tid) std::this_thread::yield();
        const std::string io = "/proc/self/task/" + std::to_string(tid.load()) + "/io";
        qint64 atStop = start;
        while (share > 0.0 && end < 0) {
            std::ifstream file(io);
            std::string key;
            qint64 value = 0;
            while (file >> key >> value)
                if (key == "rchar:") break;
            if (key == "rchar:" && value - start >= share * static_cast<double>(total)) {
                atStop = value;
                stop.request_stop();
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        repair.join();
        // A busy machine may let the repair end before the stop came: nothing to count then.
        if (result.outcome == RecordingRepairResult::Outcome::repaired) continue;
        ++stoppedCases;
        EXPECT_EQ(result.outcome, RecordingRepairResult::Outcome::stopped) << result.error.toStdString();
        EXPECT_LT(end - atStop, allowedAfterStop) << "of " << total << " bytes in a whole repair";
        EXPECT_EQ(contents(path), cut);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), (QStringList{QStringLiteral("cut.m4a"), QStringLiteral("long.m4a")}));
    }
    EXPECT_GE(stoppedCases, 3);
}
