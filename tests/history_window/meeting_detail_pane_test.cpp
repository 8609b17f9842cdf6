/*
 * Opens the detail pane of one meeting on a test store and checks what its widgets show as the
 * meeting changes. A change is made on the model or through the history writer, the pane gathers
 * it for a quarter of a second, and advancing the manual clock lets the update through. Tests
 * therefore advance the clock before they read the pane. The same clock can drive both writer and
 * pane, while playback follows a script shared with the fixture, to be filled in before the pane
 * opens.
 */
#include "history_window/meeting_detail_pane.h"

#include "fake_recording_playback.h"
#include "history/history_writer.h"
#include "history_window/meeting_detail_widgets.h"
#include "meeting_detail_test_support.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using namespace std::chrono_literals;

// "## name" lines open a section, "- " lines are items; the first lines are the overview.
MeetingSummarySections parseSections(const QString& text) {
    // For example, "Overview.\n## questions\n- Who pays?" gives the overview "Overview." and one
    // question, "Who pays?". Other lines inside a section are dropped.
    MeetingSummarySections s;
    QString section;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("## "))) {
            section = line.mid(3).trimmed();
        } else if (line.startsWith(QStringLiteral("- "))) {
            // The last branch takes unknown section names as well, and items that come before the
            // first heading, so such an item lands in the questions.
            QStringList* list = section == QLatin1String("discussions") ? &s.discussions
                                : section == QLatin1String("decisions") ? &s.decisions
                                : section == QLatin1String("actions")   ? &s.actions
                                                                        : &s.questions;
            list->append(line.mid(2));
        } else if (section.isEmpty() && !line.trimmed().isEmpty()) {
            // Overview lines are joined with one space, and blank lines add nothing, so a text of
            // spaces leaves the overview empty.
            s.overview += (s.overview.isEmpty() ? QString() : QStringLiteral(" ")) + line.trimmed();
        }
    }
    return s;
}

// Panes are local to each test, so they are destroyed before the store, settings and clock that
// they are opened on.
class DetailPaneTest : public ::testing::Test {
protected:
    MeetingDetailPane::Services services() {
        // Each call returns a fresh set, but the clock and the playback script in it are shared,
        // so a test can steer a pane after opening it. Locale and time zone are fixed to keep
        // dates and texts the same on any machine.
        MeetingDetailPane::Services s{clock};
        s.parseSummary = parseSections;
        s.makePlayback = test::fakePlaybackFactory(script);
        s.revealFile = [](const QString&) {};
        s.locale = QLocale(QLocale::Korean, QLocale::SouthKorea);
        s.timeZone = QTimeZone("Asia/Seoul");
        return s;
    }
    std::unique_ptr<MeetingDetailPane> open(Meeting* meeting, QSize size = {900, 1400}) {
        // The pane gets the meeting's identifier, not the pointer, and looks the meeting up in the
        // context itself.
        auto pane = std::make_unique<MeetingDetailPane>(store.context(), *settings, meeting->persistentModelID(), services());
        pane->resize(size);
        pane->setAttribute(Qt::WA_DontShowOnScreen);
        pane->show();
        // Lets layout and other queued work finish, so sizes and visibility can be read straight
        // after opening.
        test::drainEvents();
        return pane;
    }
    // The whole document (not only the visible part), saved for people to look at.
    QImage screenshot(MeetingDetailPane& pane, const QString& name) {
        test::drainEvents();
        QWidget* content = pane.widget();
        // The content is sized to its own layout, and events are drained again because the resize
        // can queue further layout work.
        content->adjustSize();
        test::drainEvents();
        // The taller of content and pane is used, so a short document still fills a picture of the
        // pane's height.
        QImage image(QSize(pane.width(), std::max(content->height(), pane.height())), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(25, 28, 34));
        // Only the children are drawn, without the window background, so the colour filled in
        // above shows behind them.
        content->render(&image, {}, {}, QWidget::DrawChildren);
        image.save(QDir(test::screenshotDir()).filePath(name + QStringLiteral(".png")));
        return image;
    }
    static QList<QAbstractButton*> summaryButtons(MeetingDetailPane& pane) {
        // Looked up again on each call, because the button moves when a summary appears and an old
        // pointer might no longer be the one shown.
        return pane.findChildren<QAbstractButton*>(QStringLiteral("summaryButton"));
    }
    static QString labelText(MeetingDetailPane& pane, const char* name) {
        auto* label = pane.findChild<QLabel*>(QString::fromLatin1(name));
        // A hidden label reads as an empty string, just like a missing one. Visibility is asked
        // relative to the pane, so the pane's own state on the desktop does not matter.
        return label && label->isVisibleTo(&pane) ? label->text() : QString();
    }

    test::DetailStore store;
    std::unique_ptr<AppSettings> settings = test::makeDetailSettings();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::FakeRecordingPlayback::Script> script = std::make_shared<test::FakeRecordingPlayback::Script>();
};

// Builds a finished line of two seconds with an identifier of its own. The audio source follows
// the speaker: microphone for the user, system sound for the other side.
SubtitleSegment finalLine(const QString& text, double start, TranscriptSpeakerRole role = TranscriptSpeakerRole::remote) {
    SubtitleSegment s;
    s.id = QUuid::createUuid();
    s.originalText = text;
    s.start = start;
    s.end = start + 2;
    s.isFinal = true;
    s.speakerRole = role;
    s.audioSource = role == TranscriptSpeakerRole::me ? TranscriptAudioSource::microphone : TranscriptAudioSource::system;
    s.languageCode = QStringLiteral("en");
    return s;
}

TEST_F(DetailPaneTest, ASegmentSavedByTheHistoryWriterAppearsInAnOpenPane) {
    HistoryWriter writer(store.context(), clock);
    // The time is set before the writer starts, so the meeting does not begin at whatever the
    // clock held by default.
    clock->setCurrentDateTime(QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC));
    writer.start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::sourceSeparated);
    Meeting* meeting = writer.currentMeeting();
    auto pane = open(meeting);
    EXPECT_EQ(labelText(*pane, "transcriptCount"), QStringLiteral("0개 구간"));
    EXPECT_TRUE(pane->findChild<QLabel*>(QStringLiteral("emptyTranscript"))->isVisibleTo(pane.get()));
    EXPECT_FALSE(summaryButtons(*pane).front()->isEnabled()) << "nothing to summarize yet";

    const SubtitleSegment first = finalLine(QStringLiteral("Shall we start with the <b>budget</b>?"), 1.5);
    writer.record(first);
    // 249 ms stays just short of the 250 ms wait, and the next single millisecond completes it, so
    // the pair pins the delay from both sides.
    clock->advance(249ms);
    EXPECT_FALSE(pane->transcript()->toPlainText().contains(QStringLiteral("budget"))) << "changes are gathered for 0.25 s";
    clock->advance(1ms);
    EXPECT_TRUE(pane->transcript()->toPlainText().contains(QStringLiteral("Shall we start with the <b>budget</b>?")))
        << "stored text is shown as written, never as markup";
    EXPECT_EQ(labelText(*pane, "transcriptCount"), QStringLiteral("1개 구간"));
    EXPECT_FALSE(pane->findChild<QLabel*>(QStringLiteral("emptyTranscript"))->isVisibleTo(pane.get()));
    EXPECT_TRUE(summaryButtons(*pane).front()->isEnabled());

    // The translation is matched to the saved line by its identifier. It and the second line fall
    // into one wait, so a single advance shows both.
    writer.updateTranslation(first.id, QStringLiteral("예산부터 시작할까요?"));
    writer.record(finalLine(QStringLiteral("Yes, please."), 4, TranscriptSpeakerRole::me));
    clock->advance(250ms);
    const QString text = pane->transcript()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("예산부터 시작할까요?")));
    // The lines start at 1.5 s and 4 s, and the transcript has to keep that order.
    EXPECT_LT(text.indexOf(QStringLiteral("budget")), text.indexOf(QStringLiteral("Yes, please.")));
    EXPECT_EQ(labelText(*pane, "transcriptCount"), QStringLiteral("2개 구간 · 원문과 번역"));
    const auto& chips = pane->viewModel()->chips();
    // A meeting without an end time shows its range as still running; finishing it below has to
    // replace those words after the usual wait.
    EXPECT_TRUE(chips.front().text.endsWith(QStringLiteral(" ~ 진행 중")));

    writer.finish();
    clock->advance(250ms);
    EXPECT_FALSE(pane->viewModel()->chips().front().text.contains(QStringLiteral("진행 중")));
}

TEST_F(DetailPaneTest, SummaryButtonsAskAndShowTheActionState) {
    Meeting* meeting = store.addMeeting(QStringLiteral("Weekly"));
    store.addSegment(meeting, {QStringLiteral("hello"), 1});
    store.save();
    auto pane = open(meeting);
    QSignalSpy asked(pane.get(), &MeetingDetailPane::summarizeRequested);
    ASSERT_EQ(summaryButtons(*pane).size(), 1);
    EXPECT_EQ(summaryButtons(*pane).front()->text(), QStringLiteral("요약 만들기"));
    EXPECT_TRUE(pane->findChild<QWidget*>(QStringLiteral("emptySummary"))->isVisibleTo(pane.get()));
    // The click only sends the request. The busy text appears when setIsSummarizing is called from
    // outside, so the pane does not start any work itself.
    summaryButtons(*pane).front()->click();
    EXPECT_EQ(asked.count(), 1);

    pane->setIsSummarizing(true);
    EXPECT_EQ(summaryButtons(*pane).front()->text(), QStringLiteral("요약 만드는 중"));
    EXPECT_FALSE(summaryButtons(*pane).front()->isEnabled());
    pane->setIsSummarizing(false);
    pane->setSummaryError(QStringLiteral("요약 실패: 요약할 트랜스크립트가 없습니다."));
    EXPECT_EQ(labelText(*pane, "summaryError"), QStringLiteral("요약 실패: 요약할 트랜스크립트가 없습니다."));

    // The summary is set on the meeting, not on the pane, so it reaches the widgets like any other
    // stored change, after 250 ms.
    meeting->setSummary(QStringLiteral("Overview.\n## questions\n- Who pays?"));
    clock->advance(250ms);
    ASSERT_EQ(summaryButtons(*pane).size(), 1) << "with a summary the button moves to the heading";
    EXPECT_EQ(summaryButtons(*pane).front()->text(), QStringLiteral("요약 다시 만들기"));
    EXPECT_EQ(pane->findChild<QWidget*>(QStringLiteral("emptySummary")), nullptr);
    auto* board = pane->findChild<QWidget*>(QStringLiteral("insightBoard"));
    ASSERT_NE(board, nullptr);
    // Only sections with items get a card: the text has one question and no actions.
    EXPECT_NE(board->findChild<QWidget*>(QStringLiteral("insight-questions")), nullptr);
    EXPECT_EQ(board->findChild<QWidget*>(QStringLiteral("insight-actions")), nullptr);
    summaryButtons(*pane).front()->click();
    EXPECT_EQ(asked.count(), 2);

    // Spaces bring back the empty state, yet the button keeps its "make again" wording, unlike the
    // first state, where no summary had been set.
    meeting->setSummary(QStringLiteral("   "));
    clock->advance(250ms);
    EXPECT_NE(pane->findChild<QWidget*>(QStringLiteral("emptySummary")), nullptr) << "a blank summary counts as none";
    EXPECT_EQ(summaryButtons(*pane).front()->text(), QStringLiteral("요약 다시 만들기"));
}

TEST_F(DetailPaneTest, StaleCountersDoNotHideTheTranscript) {
    Meeting* meeting = store.addMeeting(QStringLiteral("Weekly"));
    store.addSegment(meeting, {QStringLiteral("kept line"), 1});
    // The cached counters claim zero although one segment is stored, so the pane has to decide by
    // the segments themselves.
    meeting->setCachedCounters(MeetingCounters::zero());
    store.save();
    auto pane = open(meeting);
    EXPECT_TRUE(pane->transcript()->isVisibleTo(pane.get()));
    EXPECT_TRUE(pane->transcript()->toPlainText().contains(QStringLiteral("kept line")));
    EXPECT_TRUE(summaryButtons(*pane).front()->isEnabled());
}

TEST_F(DetailPaneTest, AnUnknownMeetingGivesAnEmptyPane) {
    Meeting* meeting = store.addMeeting(QStringLiteral("Weekly"));
    // Taken before the deletion, because the pointer must not be used afterwards. The pane is then
    // built directly, as open() needs a living meeting.
    const PersistentIdentifier id = meeting->persistentModelID();
    store.context().deleteModel(meeting);
    store.save();
    MeetingDetailPane pane(store.context(), *settings, id, services());
    EXPECT_EQ(pane.meeting(), nullptr);
    EXPECT_EQ(pane.titleField(), nullptr);
}

TEST_F(DetailPaneTest, ScreenshotOfAMeetingWithSummaryTranscriptAndPlayer) {
    Meeting* meeting = store.addMeeting(QStringLiteral("제품 로드맵 주간 회의"), SpeakerMode::sourceSeparated);
    auto* me = store.addParticipant(meeting, QStringLiteral("나"), QStringLiteral("me"));
    auto* remote = store.addParticipant(meeting, QStringLiteral("상대방"), QStringLiteral("remote"));
    // The last line starts beyond an hour, 3725.9 s being 1:02:05, and its translation is only
    // spaces, so the picture covers a long time stamp and a blank translation.
    const struct {
        const char* text;
        double start;
        const char* translation;
        bool mine;
    } lines[] = {
        {"Thanks for joining. Let's go through the roadmap for the next quarter.", 2.4,
         "참여해 주셔서 감사합니다. 다음 분기 로드맵을 살펴보겠습니다.", false},
        {"Sure. I'd like to start with the export feature, since customers keep asking for it.", 9.8,
         "네. 고객들이 계속 요청하고 있으니 내보내기 기능부터 시작하고 싶어요.", true},
        {"Agreed. Can we ship Markdown first and plain text right after?", 18.1,
         "동의합니다. 마크다운을 먼저 내고 바로 뒤에 일반 텍스트를 낼 수 있을까요?", false},
        {"That works. <i>Tags</i> & symbols in titles must stay as typed.", 3725.9, "  ", true},
    };
    for (const auto& l : lines)
        store.addSegment(meeting, {QString::fromUtf8(l.text), l.start, QString::fromUtf8(l.translation),
                                   l.mine ? TranscriptSpeakerRole::me : TranscriptSpeakerRole::remote,
                                   l.mine ? me->id() : remote->id()});
    meeting->setSummary(QStringLiteral(
        "다음 분기에는 내보내기 기능을 우선하고, 마크다운 형식을 먼저 출시하기로 했습니다.\n"
        "## discussions\n- 고객 요청이 가장 많은 기능은 내보내기입니다.\n- 일반 텍스트 형식은 마크다운 직후에 제공합니다.\n"
        "## decisions\n- 마크다운 내보내기를 먼저 출시한다.\n"
        "## actions\n- 내보내기 파일 이름 규칙 정리 (민지)\n- 출시 일정 공유 (다음 주 월요일)\n"
        "## questions\n- 녹음 파일도 함께 복사할지 결정이 필요합니다."));
    // A new unique name keeps this recording apart from others in the same folder.
    meeting->setRecordingFileName(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".m4a"));
    QDir().mkpath(QFileInfo(meeting->recordingURL()->toLocalFile()).absolutePath());
    // An empty file is enough, since the playback is a fake; the temporary object closes it at the
    // end of the statement.
    QFile(meeting->recordingURL()->toLocalFile()).open(QIODevice::WriteOnly);
    // Set before the pane opens, so the player has a duration when it gets ready.
    script->duration = 3725;
    store.save();

    auto pane = open(meeting, {900, 1000});
    ASSERT_EQ(pane->recordingPlayer()->state(), MeetingRecordingPlayer::State::ready);
    EXPECT_EQ(pane->viewModel()->chips().size(), 5u);
    const QImage wide = screenshot(*pane, QStringLiteral("meeting-detail-full"));
    EXPECT_FALSE(wide.isNull());

    // The same pane is made narrower instead of opening a new one, so the second picture also
    // shows that the layout adapts to a resize.
    pane->resize(520, 1000);
    const QImage narrow = screenshot(*pane, QStringLiteral("meeting-detail-narrow"));
    EXPECT_FALSE(narrow.isNull());
}

TEST_F(DetailPaneTest, LongUnbrokenWordsNeverWidenThePane) {
    // A local model's runaway output, a long address in an item, a transcript line without spaces.
    Meeting* meeting = store.addMeeting(QStringLiteral("긴 단어"), SpeakerMode::sourceSeparated);
    auto* remote = store.addParticipant(meeting, QStringLiteral("상대방"), QStringLiteral("remote"));
    // Neither this text nor the address offers a space to break at, so a label that wraps only at
    // words would ask for its full width.
    const QString runaway = QString(400, QLatin1Char('O'));
    const QString address = QStringLiteral("https://example.com/") + QString(300, QLatin1Char('x'));
    store.addSegment(meeting, {QString(300, QLatin1Char('w')), 1.0, QString(), TranscriptSpeakerRole::remote, remote->id()});
    meeting->setSummary(runaway + QStringLiteral("\n## actions\n- ") + address);
    store.save();

    auto pane = open(meeting, {700, 1000});
    QWidget* content = pane->widget();
    EXPECT_LE(content->width(), pane->viewport()->width()) << "nothing scrolls sideways";
    for (auto* label : content->findChildren<QLabel*>()) {
        // Hidden labels may keep a size that was never laid out, so they are left out.
        if (!label->isVisibleTo(content)) continue;
        // Positions are mapped into the content, because a label's own coordinates are relative to
        // its parent card or row.
        const QRect inContent(label->mapTo(content, QPoint(0, 0)), label->size());
        EXPECT_LE(inContent.right(), pane->viewport()->width()) << label->text().left(40).toStdString();
    }
    screenshot(*pane, QStringLiteral("meeting-detail-long-words"));
}

TEST_F(DetailPaneTest, ScreenshotOfAMeetingStillBeingRecorded) {
    Meeting* meeting = store.addMeeting(QStringLiteral("진행 중인 회의"));
    // Without an end time the meeting counts as running. The player has to report that state even
    // though a recording name and an error are set and the test creates no audio file.
    meeting->setEndedAt(std::nullopt);
    meeting->setRecordingFileName(QStringLiteral("recording.m4a"));
    meeting->setRecordingError(QStringLiteral("No space left on device"));
    store.save();
    auto pane = open(meeting, {900, 800});
    EXPECT_EQ(pane->recordingPlayer()->state(), MeetingRecordingPlayer::State::recordingInProgress);
    screenshot(*pane, QStringLiteral("meeting-detail-recording"));
}

}  // namespace
}  // namespace velunt
