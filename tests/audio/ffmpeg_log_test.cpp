// What FFmpeg says while it reads a cut or damaged recording goes to the `velunt.ffmpeg` logging
// category, whole lines at a level below warnings, and nothing of it reaches the terminal unless
// that category is switched on.

#include "audio/meeting_audio_recorder.h"
#include "audio/recording_decoder.h"
#include "audio/recording_length.h"
#include "audio/recording_repair.h"
#include "recording_test_util.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/log.h>
}

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <latch>
#include <numbers>
#include <random>
#include <thread>
#include <unistd.h>

using namespace velunt;
using velunt::test::finishedRecording;
using velunt::test::writeFile;

namespace {

// Where the box of this type begins at the top level of an MPEG-4 file; -1 when there is none.
qsizetype boxOffset(const QByteArray& bytes, const char* type) {
    // Hops from box to box by their sizes: a first box of 28 bytes puts the next one at offset 28.
    // The walk ends when fewer than the 8 bytes of a box header are left.
    for (qsizetype offset = 0; offset + 8 <= bytes.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + offset);
        // The size is big-endian. The bytes are read as unsigned because a signed byte of 0x80 or
        // more would turn the sum negative.
        const qsizetype size = (qsizetype(p[0]) << 24) | (qsizetype(p[1]) << 16) | (qsizetype(p[2]) << 8) | qsizetype(p[3]);
        if (bytes.mid(offset + 4, 4) == type) return offset;
        // A box can't be smaller than its own header. Going on with a size of 0 would loop for
        // ever at the same offset.
        if (size < 8) break;
        offset += size;
    }
    return -1;
}

// A recording spoilt as a crash or a bad disk leaves it, and what FFmpeg says about it.
struct SpoiltRecording {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything; all they know
    // is the whole recording.
    QByteArray (*spoil)(const QByteArray& whole);
    // A piece of the expected message, used both ways: it must be missing from the terminal and
    // present in the log.
    const char* ffmpegSays;
};

const SpoiltRecording kSpoilt[] = {
    {"cut inside its sound", [](const QByteArray& whole) { return whole.left(whole.size() * 6 / 10); }, "partial file"},
    {"cut before its movie header",
     [](const QByteArray& whole) { return whole.left(boxOffset(whole, "moov")); }, "moov atom not found"},
    {"its first fragment's sound overwritten with noise",
     [](const QByteArray& whole) {
         // The copy shares its data with the whole recording until the first write, which detaches
         // it, so the recording used by the other cases stays intact.
         QByteArray bytes = whole;
         const qsizetype data = boxOffset(bytes, "mdat");
         const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + data);
         // Read before the loop below, as p points to the data from before the detaching write.
         const qsizetype size = (qsizetype(p[0]) << 24) | (qsizetype(p[1]) << 16) | (qsizetype(p[2]) << 8) | qsizetype(p[3]);
         // The fixed seed gives the same noise, and so the same decoder errors, in every run.
         std::mt19937 noise(7);
         // Starts after the size and type, so the box structure stays readable and the damage only
         // shows once the sound is decoded. A box at 1000 with size 500 is overwritten from 1008
         // to 1499.
         for (qsizetype i = data + 8; i < data + size; ++i) bytes[i] = static_cast<char>(noise() & 0xff);
         return bytes;
     },
     "[aac @ "},
};

// Everything that reads a recording, as the history, the player and the start-up repair do.
void readEveryWay(const QString& path) {
    (void)recordingLengthSeconds(path);
    (void)recordingDecodeError(path);
    // A spoilt file may make the decoder throw, which is fine here: only what is said on the way
    // counts. Repair runs last, so the readers before it see the damage as it was written.
    try {
        RecordingDecoder decoder(path);
        while (!decoder.read().empty()) {
        }
    } catch (const std::exception&) {
    }
    (void)repairRecording(path);
}

// What is written to the process's standard error (descriptor 2, where FFmpeg prints by itself)
// while it lives.
class StandardErrorCapture {
public:
    // Redirecting the descriptor itself catches text written through stdio as well as text written
    // straight to descriptor 2. The flush first sends words from before the capture to the old
    // target.
    StandardErrorCapture() {
        std::fflush(stderr);
        m_saved = ::dup(2);
        std::FILE* file = std::tmpfile();
        m_file = file;
        ::dup2(::fileno(file), 2);
    }
    // Puts descriptor 2 back even when a test leaves early without calling finish.
    ~StandardErrorCapture() { restore(); }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Restoring comes first because it flushes the last buffered words into the file. A second
    // call returns empty text, since the file is closed by then.
    QByteArray finish() {
        restore();
        QByteArray text;
        if (!m_file) return text;
        // The duplicated descriptor shares its position with this file, so after the writes it
        // stands at the end.
        std::rewind(m_file);
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, m_file)) text.append(buffer, static_cast<qsizetype>(n));
        std::fclose(m_file);
        m_file = nullptr;
        return text;
    }

private:
    // Runs from both finish and the destructor; the -1 set at the end makes the second run do
    // nothing. The flush must precede the switch back, or captured words would land on the
    // terminal.
    void restore() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }

    int m_saved = -1;
    std::FILE* m_file = nullptr;
};

// The messages of the `velunt.ffmpeg` category, switched on while this lives; none is printed.
class FfmpegMessages {
public:
    struct Message {
        QtMsgType type;
        QString text;
    };

    // The object is registered before the handler goes in and the category is switched on, so the
    // first message already finds it.
    FfmpegMessages() {
        QMutexLocker lock(&s_mutex);
        s_current = this;
        m_previous = qInstallMessageHandler(&FfmpegMessages::handle);
        QLoggingCategory::setFilterRules(QStringLiteral("velunt.ffmpeg*=true"));
    }
    // Undoes the constructor, with the pointer cleared last and under the lock: a message still
    // being handled on another thread finishes before this object goes away.
    ~FfmpegMessages() {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(m_previous);
        QMutexLocker lock(&s_mutex);
        s_current = nullptr;
    }
    FfmpegMessages(const FfmpegMessages&) = delete;
    FfmpegMessages& operator=(const FfmpegMessages&) = delete;

    // Returns a copy, so callers can go through it without the lock while other threads log.
    std::vector<Message> all() const {
        QMutexLocker lock(&s_mutex);
        return m_messages;
    }
    // Leaves the locking to all(); the mutex is not recursive, and taking it here as well would
    // deadlock.
    std::vector<Message> containing(const QString& part) const {
        std::vector<Message> found;
        for (const Message& m : all()) {
            if (m.text.contains(part)) found.push_back(m);
        }
        return found;
    }

private:
    // Qt takes a plain function here, so the object is reached through s_current. Messages of
    // other categories are dropped, not handed to the previous handler.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        QMutexLocker lock(&s_mutex);
        if (s_current && context.category && qstrcmp(context.category, "velunt.ffmpeg") == 0)
            s_current->m_messages.push_back({type, text});
    }

    static inline QBasicMutex s_mutex;
    static inline FfmpegMessages* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    std::vector<Message> m_messages;
};

// The intact recording is made once for the suite and only read after that; each test spoils
// copies of it in a directory of its own.
class FfmpegLog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QTemporaryDir dir;
        s_whole = new QByteArray(finishedRecording(dir.filePath(QStringLiteral("whole.m4a")), 35));  // 3.5 s
    }
    static void TearDownTestSuite() {
        delete s_whole;
        s_whole = nullptr;
    }

    QString spoiltCopy(const SpoiltRecording& spoilt) {
        const QString path = m_dir.filePath(QString::fromUtf8(spoilt.name) + QStringLiteral(".m4a"));
        writeFile(path, spoilt.spoil(*s_whole));
        return path;
    }

    static inline QByteArray* s_whole = nullptr;
    QTemporaryDir m_dir;
};

TEST_F(FfmpegLog, ASpoiltRecordingIsReadWithoutAWordOfFfmpegOnTheTerminal) {
    ASSERT_GT(s_whole->size(), 0);
    for (const SpoiltRecording& spoilt : kSpoilt) {
        SCOPED_TRACE(spoilt.name);
        const QString path = spoiltCopy(spoilt);
        StandardErrorCapture terminal;
        readEveryWay(path);
        // Ends the capture before the checks, so that their own output is not caught in it.
        const QByteArray printed = terminal.finish();
        EXPECT_FALSE(printed.contains(spoilt.ffmpegSays)) << printed.toStdString();
        EXPECT_FALSE(printed.contains(" @ 0x")) << printed.toStdString();  // the prefix of every FFmpeg object's words
    }
}

TEST_F(FfmpegLog, WhatFfmpegSaysAboutASpoiltRecordingIsLoggedAsWholeLinesBelowWarnings) {
    ASSERT_GT(s_whole->size(), 0);
    for (const SpoiltRecording& spoilt : kSpoilt) {
        SCOPED_TRACE(spoilt.name);
        const QString path = spoiltCopy(spoilt);
        FfmpegMessages logged;
        StandardErrorCapture terminal;
        readEveryWay(path);
        const QByteArray printed = terminal.finish();
        EXPECT_FALSE(printed.contains(spoilt.ffmpegSays)) << printed.toStdString();
        // Shows that FFmpeg really did complain about this file; silence on the terminal alone
        // would also fit an FFmpeg that said nothing.
        EXPECT_FALSE(logged.containing(QString::fromUtf8(spoilt.ffmpegSays)).empty());
        for (const auto& m : logged.all()) {
            EXPECT_TRUE(m.type == QtInfoMsg || m.type == QtDebugMsg) << m.text.toStdString();
            EXPECT_FALSE(m.text.contains(QLatin1Char('\n'))) << m.text.toStdString();
            EXPECT_FALSE(m.text.isEmpty());
        }
    }
}

// Something that speaks through FFmpeg's log as its own objects do.
const AVClass kSpeakerClass = {
    .class_name = "speaker",
    .item_name = av_default_item_name,
    .option = nullptr,
    .version = LIBAVUTIL_VERSION_INT,
};
// av_log takes the start of an object to be a pointer to its AVClass, so this has to stay the
// first member.
struct Speaker {
    const AVClass* avClass = &kSpeakerClass;
};

// FFmpeg says one line in several calls; two threads that do so at once each get their own
// line, whole, at the level that fits what FFmpeg meant.
TEST_F(FfmpegLog, PiecesOfLinesFromTwoThreadsAtOnceComeOutAsWholeLines) {
    (void)recordingLengthSeconds(m_dir.filePath(QStringLiteral("missing.m4a")));  // FFmpeg in use: its log is ours
    FfmpegMessages logged;
    Speaker first;
    Speaker second;
    // The latches force the overlap: neither thread goes on before both have an unfinished line,
    // and neither ends its line before both have added the second piece.
    std::latch begun(2);
    std::latch halfway(2);
    // Only the last piece carries a newline, so the first two must be held back until it comes.
    auto speak = [&](Speaker* speaker, int level, const char* name) {
        av_log(speaker, level, "%s begins", name);
        begun.arrive_and_wait();
        av_log(speaker, level, " and goes on");
        halfway.arrive_and_wait();
        av_log(speaker, level, " to its end\n");
    };
    std::thread a(speak, &first, AV_LOG_ERROR, "the error");
    std::thread b(speak, &second, AV_LOG_WARNING, "the warning");
    a.join();
    b.join();
    av_log(&first, AV_LOG_FATAL, "the end of everything\n");
    // Not among the expected messages, so the exact count below fails if it is logged.
    av_log(&first, AV_LOG_VERBOSE, "a detail nobody asked for\n");

    struct Expected {
        QString text;
        QtMsgType type;
    };
    // Each level comes out milder than FFmpeg's own: an error as info, a warning as debug, and
    // only a fatal message as a warning.
    const Expected expected[] = {
        {QStringLiteral("the error begins and goes on to its end"), QtInfoMsg},
        {QStringLiteral("the warning begins and goes on to its end"), QtDebugMsg},
        {QStringLiteral("the end of everything"), QtWarningMsg},
    };
    const auto messages = logged.all();
    ASSERT_EQ(messages.size(), std::size(expected));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.text.toStdString());
        // Looked up by text, because the lines of the two threads may finish in either order.
        const auto found = logged.containing(e.text);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.front().type, e.type);
        // The prefix belongs at the start of the line, once. As the text must also end with the
        // joined pieces, a prefix repeated between them would fail.
        EXPECT_TRUE(found.front().text.startsWith(QStringLiteral("[speaker @ 0x"))) << found.front().text.toStdString();
        EXPECT_TRUE(found.front().text.endsWith(e.text)) << found.front().text.toStdString();
    }
}

}  // namespace
