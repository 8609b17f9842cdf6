// The automatic export as the application runs it: the session controller over the real history
// store and recorder, with the exporter hook that the production services carry. A kept meeting
// is written into the export folder at stop, when recording is switched off and when a setting
// change restarts the session.

#include "app/app_state_fixture.h"

#include "app/history_meeting_writer.h"
#include "app/production_services.h"
#include "app/session_platform_services.h"
#include "audio/meeting_audio_recorder.h"
#include "export/history_exporter.h"
#include "export/session_export.h"
#include "history/history_writer.h"
#include "history/meeting.h"
#include "history/model_container.h"
#include "history/model_context.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <numbers>

using namespace velunt;
using namespace velunt::test;
using namespace std::chrono_literals;

namespace {

using Lane = MeetingAudioLane;

// Each test sets its settings, calls makeProductionExportApp and then startRunning. The session
// writes through meetingWriter into a store file in the test's own folder, so the results can be
// read back from container or over a second connection to storePath.
class SessionExportTest : public AppStateFixture {
protected:
    void SetUp() override {
        AppStateFixture::SetUp();
        // Emptied first, so that a recording left by an earlier test cannot be taken for one of
        // this test.
        QDir(MeetingAudioRecorder::recordingsDirectory()).removeRecursively();
        // The path is set but the folder is not made: the exporter has to create both levels, and
        // the test without an export can check that the folder is absent.
        exportFolder = dir.filePath(QStringLiteral("내보내기/회의록"));
        storePath = dir.filePath(QStringLiteral("history.store"));
        container = ModelContainer::open(storePath);
        historyWriter = std::make_unique<HistoryWriter>(container->mainContext(), clock);
        meetingWriter = std::make_unique<HistoryMeetingWriter>(*historyWriter);
    }

    void TearDown() override {
        AppStateFixture::TearDown();
        // The base fixture is taken down first, then the objects go in the reverse order of their
        // making. meetingWriter was built over historyWriter, and historyWriter over the
        // container's main context, so the container goes last.
        production.reset();
        meetingWriter.reset();
        historyWriter.reset();
        container.reset();
    }

    // The fake capture and engines, the real recorder factory and the production export hook.
    void makeProductionExportApp() {
        ProductionServicesOptions options;
        options.exportMeeting = exportKeptMeeting;
        production = makeProductionServices(options);
        ASSERT_TRUE(production->services.exportMeeting);

        AppServices services = makeServices();
        // The platform services are installed into an object of their own and just the recorder
        // factory is taken from it. Installing them into services directly could replace the fakes
        // that makeServices put there.
        AppServices platform;
        installSessionPlatformServices(platform);
        services.createRecorder = platform.createRecorder;
        services.exportMeeting = production->services.exportMeeting;
        ASSERT_TRUE(production->services.postExportFailed);
        // Production must bring a failure hook, which the line above checks, but here it is
        // replaced: failures are gathered in exportFailures, where a test can count them and read
        // their texts.
        services.postExportFailed = [this](const QVariant& id, const QString& title, const QString& message) {
            exportFailures.push_back({id, title, message});
        };
        // services is moved into the app, so the hooks have to be set before this line.
        app = std::make_unique<AppState>(*settings, std::move(services));
        app->setHistoryWriter(meetingWriter.get());
    }

    void finalAt(const QString& text, double start, double end) {
        // A new id for each call makes every final an utterance of its own, so a second one does
        // not stand for a correction of the first.
        send(Lane::system, STTFinal{QUuid::createUuid(), text, start, end, std::nullopt});
        advance(1500ms);
    }

    void feedAudio(const MeetingAudioRecorderPtr& recorder, int blocks) {
        // A block holds 4800 frames, which is 0.1 s at the 48000 samples a second used for the
        // sine below. The 20 blocks of the recording test therefore make 2 s of a 440 Hz tone at
        // half amplitude.
        PcmBuffer block(AudioFormat::meeting(), 4800);
        block.setFrameLength(4800);
        for (int b = 0; b < blocks; ++b) {
            for (float& x : block.floatPlane(0))
                x = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(samples++) / 48000));
            recorder->append(block);
        }
    }

    QStringList markdownFiles() const {
        // A folder that does not exist gives an empty list, so this can be called before the first
        // export.
        return QDir(exportFolder).entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
    }

    static QString readText(const QString& path) {
        QFile file(path);
        // A file that cannot be opened reads as an empty string, which then fails the checks for
        // its content.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    struct ExportFailure {
        QVariant meetingID;
        QString title, message;
    };
    std::vector<ExportFailure> exportFailures;
    QString exportFolder;
    QString storePath;
    // Counts on across blocks and calls, so that the sine continues without a jump where one block
    // ends and the next begins.
    long samples = 0;
    std::unique_ptr<ProductionServices> production;
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<HistoryWriter> historyWriter;
    std::unique_ptr<HistoryMeetingWriter> meetingWriter;
};

}  // namespace

TEST_F(SessionExportTest, ARecordedSessionEndsWithItsMarkdownAndRecordingCopyInTheFolder) {
    settings->setSaveMeetingAudio(true);
    settings->setTranscriptFolderPath(exportFolder);
    makeProductionExportApp();
    startRunning(TranslationSessionMode::recording);
    // Held in a local variable because the recorder's url is still needed after the session has
    // stopped.
    auto recorder = app->audioRecorder();
    ASSERT_TRUE(recorder);
    feedAudio(recorder, 20);
    finalAt(QStringLiteral("Welcome to the weekly review."), 1, 3);
    finalAt(QStringLiteral("Let us look at the numbers."), 4, 6);
    EXPECT_TRUE(markdownFiles().isEmpty()) << "nothing is exported while the meeting runs";
    stopAndSettle();

    const QStringList files = markdownFiles();
    ASSERT_EQ(files.size(), 1);
    Meeting* meeting = container->mainContext().fetchMeetings().front();
    EXPECT_EQ(files.front(), HistoryExporter::fileTitle(meeting->title()) + QStringLiteral(".md"));
    const QString document = readText(QDir(exportFolder).filePath(files.front()));
    EXPECT_TRUE(document.startsWith(QStringLiteral("---\ntitle: \"")));
    EXPECT_TRUE(document.contains(QStringLiteral("status: completed\n")));
    // The "** " in front and the line end behind show that the words close their line, without
    // fixing the label that comes before them.
    EXPECT_TRUE(document.contains(QStringLiteral("** Welcome to the weekly review.\n")));
    EXPECT_TRUE(document.contains(QStringLiteral("** Let us look at the numbers.\n")));

    // The recording is copied beside the document and linked relatively.
    const QString recordingName = QFileInfo(recorder->url()).fileName();
    const QString copy = QDir(exportFolder).filePath(QStringLiteral("recordings/") + recordingName);
    ASSERT_TRUE(QFileInfo::exists(copy));
    // The original is still in the recordings directory after the export: it was copied, not
    // moved, and both sizes must agree.
    EXPECT_EQ(QFileInfo(copy).size(), QFileInfo(recorder->url()).size());
    // In Markdown the angle brackets around the target let a file name contain spaces.
    EXPECT_TRUE(document.contains(q("[회의 녹음 듣기](<recordings/") + recordingName + q(">)")));

    // The exporter stored the file name in the meeting, as another connection reads it.
    auto reader = ModelContainer::open(storePath);
    EXPECT_EQ(reader->mainContext().fetchMeetings().front()->markdownFileName(), files.front());
}

TEST_F(SessionExportTest, RecordOffAndASettingsRestartExportEachKeptMeeting) {
    settings->setSaveMeetingAudio(false);
    settings->setTranscriptFolderPath(exportFolder);
    makeProductionExportApp();
    startRunning(TranslationSessionMode::recording);
    finalAt(QStringLiteral("First meeting words."), 1, 2);

    // Recording off: the meeting is kept and exported; captions go on.
    overlay->actions.onToggleRecording();
    // Nothing is settled between the toggle and this check, so the file has to be there when the
    // toggle returns.
    ASSERT_EQ(markdownFiles().size(), 1);
    // With the saving of audio switched off there is nothing to copy, and the subfolder is not
    // created either.
    EXPECT_FALSE(QFileInfo::exists(QDir(exportFolder).filePath(QStringLiteral("recordings"))));
    EXPECT_TRUE(readText(QDir(exportFolder).filePath(markdownFiles().front())).contains(QStringLiteral("First meeting words.")));

    // On again, then a setting that restarts the session finishes (and exports) the second one.
    overlay->actions.onToggleRecording();
    finalAt(QStringLiteral("Second meeting words."), 10, 12);
    settings->setTargetLanguage(QStringLiteral("ja"));
    // The restart takes several steps. The files are counted once the old session is torn down and
    // the new one is translating; counting earlier could miss the second document.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !app->isTearingDown() && app->status().kind() == K::translating;
    }));
    const QStringList files = markdownFiles();
    ASSERT_EQ(files.size(), 2) << files.join(u", ").toStdString();
    // The list is sorted by name, which need not follow the order of the meetings, so the words
    // are looked for in both documents together.
    QString all;
    for (const QString& file : files) all += readText(QDir(exportFolder).filePath(file));
    EXPECT_TRUE(all.contains(QStringLiteral("Second meeting words.")));
    stopAndSettle();
}

TEST_F(SessionExportTest, WithoutAnExportFolderNothingIsWritten) {
    settings->setTranscriptFolderPath(QString());
    makeProductionExportApp();
    startRunning(TranslationSessionMode::recording);
    finalAt(QStringLiteral("Kept but not exported."), 1, 2);
    stopAndSettle();
    // Keeping a meeting does not depend on exporting it: the store has the meeting, while no
    // folder is made and no file name is recorded.
    EXPECT_EQ(container->mainContext().fetchMeetings().size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(exportFolder));
    EXPECT_FALSE(container->mainContext().fetchMeetings().front()->markdownFileName());
}

TEST_F(SessionExportTest, AnExportThatFailsIsNotifiedWithTheMeetingAndTheReason) {
    // The folder cannot be made: a plain file stands where one of its parents would be.
    QFile blocker(dir.filePath(QStringLiteral("막힘")));
    // Opening for writing creates the file, and its mere presence is enough to make the creation
    // of a folder below it fail.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    settings->setTranscriptFolderPath(dir.filePath(QStringLiteral("막힘/회의록")));
    makeProductionExportApp();
    startRunning(TranslationSessionMode::recording);
    finalAt(QStringLiteral("Words of a meeting that cannot be exported."), 1, 2);
    stopAndSettle();

    ASSERT_EQ(exportFailures.size(), 1u);
    Meeting* meeting = container->mainContext().fetchMeetings().front();
    EXPECT_EQ(exportFailures[0].title, meeting->title());
    // The id reaches the failure hook as the JSON text of the meeting's persistent id, which leads
    // back to the stored meeting.
    EXPECT_EQ(exportFailures[0].meetingID.toString(), QString::fromUtf8(meeting->persistentModelID().toJson()));
    // The blocking file's path is also the beginning of the export folder's path, so a message
    // that names either one passes.
    EXPECT_TRUE(exportFailures[0].message.contains(dir.filePath(QStringLiteral("막힘"))))
        << exportFailures[0].message.toStdString();
    EXPECT_FALSE(meeting->markdownFileName()) << "the meeting itself is kept";

    // A folder that works again exports the next meeting without a word.
    QFile::remove(dir.filePath(QStringLiteral("막힘")));
    // The same app goes on with the same folder setting, so one failed export must not switch off
    // the later ones.
    startRunning(TranslationSessionMode::recording);
    finalAt(QStringLiteral("This one is exported."), 1, 2);
    stopAndSettle();
    // Still the one failure from the first meeting.
    EXPECT_EQ(exportFailures.size(), 1u);
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("막힘/회의록"))).entryList({QStringLiteral("*.md")}, QDir::Files).size(), 1);
}
