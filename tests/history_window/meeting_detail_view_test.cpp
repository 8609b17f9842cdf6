#include "history_window/meeting_detail_view.h"

#include "fake_recording_playback.h"
#include "history/history_writer.h"
#include "history_window/meeting_detail_widgets.h"
#include "meeting_detail_test_support.h"
#include "overlay/overlay_icon.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace velunt {
namespace {

using namespace std::chrono_literals;

// "## name" lines open a section, "- " lines are items; the first lines are the overview.
MeetingSummarySections parseSections(const QString& text) {
    MeetingSummarySections s;
    QString section;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("## "))) {
            section = line.mid(3).trimmed();
        } else if (line.startsWith(QStringLiteral("- "))) {
            QStringList* list = section == QLatin1String("discussions") ? &s.discussions
                                : section == QLatin1String("decisions") ? &s.decisions
                                : section == QLatin1String("actions")   ? &s.actions
                                                                        : &s.questions;
            list->append(line.mid(2));
        } else if (section.isEmpty() && !line.trimmed().isEmpty()) {
            s.overview += (s.overview.isEmpty() ? QString() : QStringLiteral(" ")) + line.trimmed();
        }
    }
    return s;
}

class DetailViewTest : public ::testing::Test {
protected:
    MeetingDetailView::Services services() {
        MeetingDetailView::Services s{clock};
        s.parseSummary = parseSections;
        s.makePlayback = test::fakePlaybackFactory(script);
        s.revealFile = [](const QString&) {};
        s.locale = QLocale(QLocale::Korean, QLocale::SouthKorea);
        s.timeZone = QTimeZone("Asia/Seoul");
        return s;
    }
    std::unique_ptr<MeetingDetailView> open(Meeting* meeting, QSize size = {900, 1400}) {
        auto pane = std::make_unique<MeetingDetailView>(store.context(), *settings, meeting->persistentModelID(), services());
        pane->resize(size);
        pane->setAttribute(Qt::WA_DontShowOnScreen);
        pane->show();
        test::drainEvents();
        return pane;
    }
    // The whole document (not only the visible part), saved for people to look at.
    QImage screenshot(MeetingDetailView& pane, const QString& name) {
        test::drainEvents();
        QWidget* content = pane.widget();
        content->adjustSize();
        test::drainEvents();
        QImage image(QSize(pane.width(), std::max(content->height(), pane.height())), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(25, 28, 34));
        content->render(&image, {}, {}, QWidget::DrawChildren);
        image.save(QDir(test::screenshotDir()).filePath(name + QStringLiteral(".png")));
        return image;
    }
    // The blocks of the document follow one another top to bottom, inside the column's width, and
    // nothing shown runs past the right edge of the pane.
    static void checkLayout(MeetingDetailView& pane, const QImage& image) {
        QWidget* content = pane.widget();
        std::vector<int> tops;
        for (const char* name : {"detailHeader", "summarySection", "transcriptSection"}) {
            auto* block = content->findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(block, nullptr) << name;
            tops.push_back(block->mapTo(content, QPoint(0, 0)).y());
            EXPECT_LE(block->mapTo(content, QPoint(block->width(), 0)).x(), std::min(36 + 780, pane.viewport()->width() - 36)) << name;
        }
        EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()));
        if (auto* player = pane.recordingPlayer()) {
            const int top = player->mapTo(content, QPoint(0, 0)).y();
            EXPECT_GT(top, tops[0]);
            EXPECT_LT(top, tops[1]);
        }
        for (auto* block : content->findChildren<PlainTextBlock*>()) {
            if (!block->isVisibleTo(content)) continue;
            const QRect inContent(block->mapTo(content, QPoint(0, 0)), block->size());
            EXPECT_LE(inContent.right(), pane.viewport()->width()) << block->toPlainText().left(40).toStdString();
            EXPECT_GE(block->height(), block->heightForWidth(block->width())) << "a block shows all its lines";
        }
        EXPECT_EQ(image.height() >= content->height(), true);
    }
    static QList<QAbstractButton*> summaryButtons(MeetingDetailView& pane) {
        return pane.findChildren<QAbstractButton*>(QStringLiteral("summaryButton"));
    }
    // The text of a label or a text block, when it is shown.
    static QString labelText(MeetingDetailView& pane, const char* name) {
        auto* widget = pane.findChild<QWidget*>(QString::fromLatin1(name));
        if (!widget || !widget->isVisibleTo(&pane)) return {};
        if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
        if (auto* block = qobject_cast<PlainTextBlock*>(widget)) return block->toPlainText();
        return {};
    }

    test::DetailStore store;
    std::unique_ptr<AppSettings> settings = test::makeDetailSettings();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<test::FakeRecordingPlayback::Script> script = std::make_shared<test::FakeRecordingPlayback::Script>();
};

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

TEST_F(DetailViewTest, ASegmentSavedByTheHistoryWriterAppearsInAnOpenPane) {
    HistoryWriter writer(store.context(), clock);
    clock->setCurrentDateTime(QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC));
    writer.start(QStringLiteral("whisper"), QStringLiteral("mlx"), SpeakerMode::sourceSeparated);
    Meeting* meeting = writer.currentMeeting();
    auto pane = open(meeting);
    EXPECT_EQ(labelText(*pane, "transcriptCount"), QStringLiteral("0개 구간"));
    EXPECT_TRUE(pane->findChild<QLabel*>(QStringLiteral("emptyTranscript"))->isVisibleTo(pane.get()));
    EXPECT_FALSE(summaryButtons(*pane).front()->isEnabled()) << "nothing to summarize yet";

    const SubtitleSegment first = finalLine(QStringLiteral("Shall we start with the <b>budget</b>?"), 1.5);
    writer.record(first);
    clock->advance(249ms);
    EXPECT_FALSE(pane->transcript()->toPlainText().contains(QStringLiteral("budget"))) << "changes are gathered for 0.25 s";
    clock->advance(1ms);
    EXPECT_TRUE(pane->transcript()->toPlainText().contains(QStringLiteral("Shall we start with the <b>budget</b>?")))
        << "stored text is shown as written, never as markup";
    EXPECT_EQ(labelText(*pane, "transcriptCount"), QStringLiteral("1개 구간"));
    EXPECT_FALSE(pane->findChild<QLabel*>(QStringLiteral("emptyTranscript"))->isVisibleTo(pane.get()));
    EXPECT_TRUE(summaryButtons(*pane).front()->isEnabled());

    writer.updateTranslation(first.id, QStringLiteral("예산부터 시작할까요?"));
    writer.record(finalLine(QStringLiteral("Yes, please."), 4, TranscriptSpeakerRole::me));
    clock->advance(250ms);
    const QString text = pane->transcript()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("예산부터 시작할까요?")));
    EXPECT_LT(text.indexOf(QStringLiteral("budget")), text.indexOf(QStringLiteral("Yes, please.")));
    EXPECT_EQ(labelText(*pane, "transcriptCount"), QStringLiteral("2개 구간 · 원문과 번역"));
    const auto& chips = pane->viewModel()->chips();
    EXPECT_TRUE(chips.front().text.endsWith(QStringLiteral(" ~ 진행 중")));

    writer.finish();
    clock->advance(250ms);
    EXPECT_FALSE(pane->viewModel()->chips().front().text.contains(QStringLiteral("진행 중")));
}

TEST_F(DetailViewTest, SummaryButtonsAskAndShowTheActionState) {
    Meeting* meeting = store.addMeeting(QStringLiteral("Weekly"));
    store.addSegment(meeting, {QStringLiteral("hello"), 1});
    store.save();
    auto pane = open(meeting);
    QSignalSpy asked(pane.get(), &MeetingDetailView::summarizeRequested);
    ASSERT_EQ(summaryButtons(*pane).size(), 1);
    EXPECT_EQ(summaryButtons(*pane).front()->text(), QStringLiteral("요약 만들기"));
    EXPECT_TRUE(pane->findChild<QWidget*>(QStringLiteral("emptySummary"))->isVisibleTo(pane.get()));
    summaryButtons(*pane).front()->click();
    EXPECT_EQ(asked.count(), 1);

    EXPECT_EQ(summaryButtons(*pane).front()->property("symbol").toString(), QStringLiteral("sparkles"));
    EXPECT_FALSE(summaryButtons(*pane).front()->property("busy").toBool());

    pane->setIsSummarizing(true);
    EXPECT_EQ(summaryButtons(*pane).front()->text(), QStringLiteral("요약 만드는 중"));
    EXPECT_FALSE(summaryButtons(*pane).front()->isEnabled());
    // The progress indicator turns while the summary is made.
    QAbstractButton* busy = summaryButtons(*pane).front();
    EXPECT_TRUE(busy->property("busy").toBool());
    clock->advance(80ms);
    const int step = busy->property("spinnerStep").toInt();
    clock->advance(80ms);
    EXPECT_EQ(busy->property("spinnerStep").toInt(), (step + 1) % 12);
    screenshot(*pane, QStringLiteral("meeting-detail-summarizing"));
    pane->setIsSummarizing(false);
    pane->setSummaryError(QStringLiteral("요약 실패: 요약할 트랜스크립트가 없습니다."));
    EXPECT_EQ(labelText(*pane, "summaryError"), QStringLiteral("요약 실패: 요약할 트랜스크립트가 없습니다."));

    meeting->setSummary(QStringLiteral("Overview.\n## questions\n- Who pays?"));
    clock->advance(250ms);
    ASSERT_EQ(summaryButtons(*pane).size(), 1) << "with a summary the button moves to the heading";
    EXPECT_EQ(summaryButtons(*pane).front()->text(), QStringLiteral("요약 다시 만들기"));
    EXPECT_EQ(pane->findChild<QWidget*>(QStringLiteral("emptySummary")), nullptr);
    auto* board = pane->findChild<QWidget*>(QStringLiteral("insightBoard"));
    ASSERT_NE(board, nullptr);
    EXPECT_NE(board->findChild<QWidget*>(QStringLiteral("insight-questions")), nullptr);
    EXPECT_EQ(board->findChild<QWidget*>(QStringLiteral("insight-actions")), nullptr);
    summaryButtons(*pane).front()->click();
    EXPECT_EQ(asked.count(), 2);

    meeting->setSummary(QStringLiteral("   "));
    clock->advance(250ms);
    EXPECT_NE(pane->findChild<QWidget*>(QStringLiteral("emptySummary")), nullptr) << "a blank summary counts as none";
    EXPECT_EQ(summaryButtons(*pane).front()->text(), QStringLiteral("요약 다시 만들기"));
}

// The text of a meeting without a summary names where the summary would be made, and follows the
// summary engine as it is changed in the settings.
TEST_F(DetailViewTest, TheEmptySummaryNamesTheServiceThatWouldMakeIt) {
    Meeting* meeting = store.addMeeting(QStringLiteral("Weekly"));
    store.addSegment(meeting, {QStringLiteral("hello"), 1});
    store.save();
    settings->setSummaryEngine(SummaryEngineKind::mlx);
    auto pane = open(meeting);
    const auto emptyText = [&] {
        auto* block = pane->findChild<QTextEdit*>(QStringLiteral("emptySummary"));
        return block ? block->toPlainText() : QString();
    };
    EXPECT_TRUE(emptyText().contains(QStringLiteral("이 컴퓨터의 로컬 AI로 정리해"))) << emptyText().toStdString();
    settings->setSummaryEngine(SummaryEngineKind::openAIAPI);
    test::drainEvents();
    EXPECT_TRUE(emptyText().contains(QStringLiteral("회의 기록을 OpenAI에 보내 정리해"))) << emptyText().toStdString();
    EXPECT_FALSE(emptyText().contains(QStringLiteral("로컬")));
    screenshot(*pane, QStringLiteral("meeting-detail-empty-summary-online"));
    settings->setSummaryEngine(SummaryEngineKind::claudeCode);
    test::drainEvents();
    EXPECT_TRUE(emptyText().contains(QStringLiteral("회의 기록을 Anthropic에 보내 정리해"))) << emptyText().toStdString();
    settings->setSummaryEngine(SummaryEngineKind::mlx);
    test::drainEvents();
    EXPECT_TRUE(emptyText().contains(QStringLiteral("이 컴퓨터의 로컬 AI로 정리해"))) << emptyText().toStdString();
}

TEST_F(DetailViewTest, StoredCountersOfZeroShowNoTranscript) {
    // Stored counters decide, also when they say 0 while segments exist.
    Meeting* meeting = store.addMeeting(QStringLiteral("Weekly"));
    store.addSegment(meeting, {QStringLiteral("kept line"), 1});
    meeting->setCachedCounters(MeetingCounters::zero());
    store.save();
    auto pane = open(meeting);
    EXPECT_EQ(labelText(*pane, "transcriptCount"), QStringLiteral("0개 구간"));
    EXPECT_FALSE(pane->transcript()->isVisibleTo(pane.get()));
    EXPECT_EQ(labelText(*pane, "emptyTranscript"), QStringLiteral("저장된 트랜스크립트가 없습니다."));
    EXPECT_FALSE(summaryButtons(*pane).front()->isEnabled());

    // Incomplete counters: the segments are counted.
    meeting->setCachedCounters(std::nullopt);
    clock->advance(250ms);
    EXPECT_EQ(labelText(*pane, "transcriptCount"), QStringLiteral("1개 구간"));
    EXPECT_TRUE(pane->transcript()->toPlainText().contains(QStringLiteral("kept line")));
    EXPECT_TRUE(summaryButtons(*pane).front()->isEnabled());
}

TEST_F(DetailViewTest, AMeetingWithAHugeStoredSummaryOpensWithItsBeginning) {
    Meeting* meeting = store.addMeeting(QStringLiteral("긴 요약"));
    store.addSegment(meeting, {QStringLiteral("hello"), 1});
    QString summary = QStringLiteral("The overview of a tool's runaway output. ").repeated(4);
    summary += QStringLiteral("\n## actions\n");
    while (summary.size() < 4'000'000) summary += QStringLiteral("- again and again and again\n");
    meeting->setSummary(summary);
    store.save();

    auto pane = open(meeting, {900, 900});
    EXPECT_EQ(labelText(*pane, "summaryCut"), QStringLiteral("저장된 요약이 너무 길어 앞부분만 표시합니다."));
    auto* board = pane->findChild<QWidget*>(QStringLiteral("insightBoard"));
    ASSERT_NE(board, nullptr);
    EXPECT_LE(board->findChildren<PlainTextBlock*>().size(), MeetingDetailViewModel::kShownSummaryItemLimit);
    screenshot(*pane, QStringLiteral("meeting-detail-huge-summary"));
}

TEST_F(DetailViewTest, AnUnknownMeetingGivesAnEmptyPane) {
    Meeting* meeting = store.addMeeting(QStringLiteral("Weekly"));
    const PersistentIdentifier id = meeting->persistentModelID();
    store.context().deleteModel(meeting);
    store.save();
    MeetingDetailView pane(store.context(), *settings, id, services());
    EXPECT_EQ(pane.meeting(), nullptr);
    EXPECT_EQ(pane.titleField(), nullptr);
}

TEST_F(DetailViewTest, ScreenshotOfAMeetingWithSummaryTranscriptAndPlayer) {
    Meeting* meeting = store.addMeeting(QStringLiteral("제품 로드맵 주간 회의"), SpeakerMode::sourceSeparated);
    auto* me = store.addParticipant(meeting, QStringLiteral("나"), QStringLiteral("me"));
    auto* remote = store.addParticipant(meeting, QStringLiteral("상대방"), QStringLiteral("remote"));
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
    meeting->setRecordingFileName(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".m4a"));
    QDir().mkpath(QFileInfo(meeting->recordingURL()->toLocalFile()).absolutePath());
    QFile(meeting->recordingURL()->toLocalFile()).open(QIODevice::WriteOnly);
    script->duration = 3725;
    store.save();

    auto pane = open(meeting, {900, 1000});
    ASSERT_EQ(pane->recordingPlayer()->state(), MeetingRecordingPlayer::State::ready);
    EXPECT_EQ(pane->viewModel()->chips().size(), 5u);
    const QImage wide = screenshot(*pane, QStringLiteral("meeting-detail-full"));
    ASSERT_FALSE(wide.isNull());
    checkLayout(*pane, wide);
    // Five chips in one row at this width, the date first.
    auto* chipRow = pane->findChild<QWidget*>(QStringLiteral("chipRow"));
    ASSERT_NE(chipRow, nullptr);
    const auto chipViews = chipRow->findChildren<MetadataChipView*>();
    ASSERT_EQ(chipViews.size(), 5);
    for (auto* chip : chipViews) EXPECT_EQ(chip->y(), chipViews.front()->y());
    EXPECT_EQ(chipViews.front()->chip().text, QStringLiteral("2025년 3월 14일 오후 6:00 ~ 오후 6:45"));
    // The board lists its kinds in their fixed order whatever the summary's order.
    auto* board = pane->findChild<QWidget*>(QStringLiteral("insightBoard"));
    ASSERT_NE(board, nullptr);
    const int actions = board->findChild<QWidget*>(QStringLiteral("insight-actions"))->y();
    const int decisions = board->findChild<QWidget*>(QStringLiteral("insight-decisions"))->y();
    const int questions = board->findChild<QWidget*>(QStringLiteral("insight-questions"))->y();
    EXPECT_LT(actions, decisions);
    EXPECT_LT(decisions, questions);
    EXPECT_TRUE(pane->transcript()->toPlainText().contains(QStringLiteral("62:05")));
    // The background of the document and the board's own fill are where they belong.
    EXPECT_EQ(wide.pixelColor(4, 4), QColor(25, 28, 34));

    pane->resize(520, 1000);
    const QImage narrow = screenshot(*pane, QStringLiteral("meeting-detail-narrow"));
    ASSERT_FALSE(narrow.isNull());
    checkLayout(*pane, narrow);
    // At this width the chips need more than one row.
    int rows = 0;
    int lastY = -1;
    for (auto* chip : chipRow->findChildren<MetadataChipView*>()) {
        if (chip->y() != lastY) ++rows;
        lastY = chip->y();
    }
    EXPECT_GT(rows, 1);
}

TEST_F(DetailViewTest, LongUnbrokenWordsNeverWidenThePane) {
    // A local model's runaway output, a long address in an item, a transcript line without spaces.
    Meeting* meeting = store.addMeeting(QStringLiteral("긴 단어"), SpeakerMode::sourceSeparated);
    auto* remote = store.addParticipant(meeting, QStringLiteral("상대방"), QStringLiteral("remote"));
    const QString runaway = QString(400, QLatin1Char('O'));
    const QString address = QStringLiteral("https://example.com/") + QString(300, QLatin1Char('x'));
    store.addSegment(meeting, {QString(300, QLatin1Char('w')), 1.0, QString(), TranscriptSpeakerRole::remote, remote->id()});
    meeting->setSummary(runaway + QStringLiteral("\n## actions\n- ") + address);
    store.save();

    auto pane = open(meeting, {700, 1000});
    QWidget* content = pane->widget();
    EXPECT_LE(content->width(), pane->viewport()->width()) << "nothing scrolls sideways";
    for (auto* label : content->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(content)) continue;
        const QRect inContent(label->mapTo(content, QPoint(0, 0)), label->size());
        EXPECT_LE(inContent.right(), pane->viewport()->width()) << label->text().left(40).toStdString();
    }
    // Every long word is broken at the column: each text block is several lines high and its
    // document is no wider than the block.
    const QStringList words{runaway, address, QString(300, QLatin1Char('w'))};
    for (const QString& word : words) {
        PlainTextBlock* holder = nullptr;
        for (auto* block : content->findChildren<PlainTextBlock*>())
            if (block->isVisibleTo(content) && block->toPlainText().contains(word)) holder = block;
        ASSERT_NE(holder, nullptr) << word.left(20).toStdString();
        const QRect inContent(holder->mapTo(content, QPoint(0, 0)), holder->size());
        EXPECT_LE(inContent.right(), pane->viewport()->width());
        EXPECT_LE(holder->document()->size().width(), holder->width() + 1);
        EXPECT_GT(holder->height(), 2 * QFontMetrics(holder->document()->defaultFont()).height()) << word.left(20).toStdString();
    }
    screenshot(*pane, QStringLiteral("meeting-detail-long-words"));
}

// Counts the layout requests and paints that reach a widget tree.
class RepaintCounter : public QObject {
public:
    explicit RepaintCounter(QWidget* root) : m_root(root) { qApp->installEventFilter(this); }
    ~RepaintCounter() override { qApp->removeEventFilter(this); }
    int layouts = 0;
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::LayoutRequest && event->type() != QEvent::Paint) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || (widget != m_root && !m_root->isAncestorOf(widget))) return false;
        ++(event->type() == QEvent::Paint ? paints : layouts);
        return false;
    }

private:
    QWidget* m_root;
};

// The timers that `root`, the objects in it and its window have running: each would wake it.
int runningTimers(QWidget* root) {
    QList<QObject*> objects = root->findChildren<QObject*>();
    objects << root;
    if (QWindow* window = root->windowHandle()) objects << window;
    int timers = 0;
    for (QObject* object : std::as_const(objects)) timers += QAbstractEventDispatcher::instance()->registeredTimers(object).size();
    return timers;
}

// One turn of the event loop: the events posted so far, then what else is due.
void oneTurn() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Runs the event loop until the pane has settled: its whole transcript is written and laid out,
// nothing in it has a timer running, and a turn of the event loop brings it no layout request and
// no paint. What is counted is work, not time: a busy machine only takes longer (a generous
// deadline), and a pane that lays itself out or paints for ever never settles.
bool settles(MeetingDetailView& pane) {
    return test::waitUntil(
        [&] {
            if (!pane.isTranscriptComplete()) return false;
            RepaintCounter counter(&pane);
            oneTurn();
            return counter.layouts == 0 && counter.paints == 0 && runningTimers(&pane) == 0;
        },
        std::chrono::seconds(120));
}

// After it has settled, turns of the event loop bring the pane nothing, and nothing is left to
// wake it.
void expectIdle(MeetingDetailView& pane) {
    RepaintCounter counter(&pane);
    for (int i = 0; i < 20; ++i) oneTurn();
    EXPECT_EQ(counter.layouts, 0) << "layout requests without a change";
    EXPECT_EQ(counter.paints, 0) << "paints without a change";
    EXPECT_EQ(runningTimers(&pane), 0) << "a timer keeps running";
}

TEST_F(DetailViewTest, APaneThatHasShownGoesIdle) {
    // A long transcript with translations and a summary with every section: everything that wraps.
    Meeting* meeting = store.addMeeting(QStringLiteral("긴 회의"), SpeakerMode::sourceSeparated);
    for (int i = 0; i < 300; ++i)
        store.addSegment(meeting, {QStringLiteral("Line %1 of a long meeting, with enough words to wrap across the column "
                                                  "at the pane's width, said by someone.").arg(i),
                                   i * 4.0, QStringLiteral("긴 회의의 %1번째 줄입니다. 번역도 여러 줄에 걸쳐 감싸질 만큼 깁니다.").arg(i),
                                   i % 2 ? TranscriptSpeakerRole::me : TranscriptSpeakerRole::remote});
    QString summary = QStringLiteral("An overview that runs over several lines of the pane. ").repeated(12);
    for (const char* section : {"discussions", "decisions", "actions", "questions"}) {
        summary += QStringLiteral("\n## %1\n").arg(QString::fromLatin1(section));
        for (int i = 0; i < 6; ++i) summary += QStringLiteral("- An item long enough to wrap at least once in the column, number %1.\n").arg(i);
    }
    meeting->setSummary(summary);
    store.save();

    for (const QSize size : {QSize(900, 1000), QSize(430, 700)}) {
        SCOPED_TRACE(size.width());
        auto pane = std::make_unique<MeetingDetailView>(store.context(), *settings, meeting->persistentModelID(), services());
        pane->resize(size);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        // As after a click in the index: no editor of the pane has the keyboard, so no caret blinks.
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        ASSERT_TRUE(settles(*pane)) << "the pane keeps laying itself out or painting";
        expectIdle(*pane);

        // Scrolling paints, and then it is quiet again.
        {
            RepaintCounter counter(pane.get());
            pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum() / 2);
            EXPECT_TRUE(test::waitUntil([&] { return counter.paints > 0; }, std::chrono::seconds(60)));
        }
        ASSERT_TRUE(settles(*pane)) << "the pane keeps laying itself out or painting after a scroll";
        expectIdle(*pane);
    }
}

// The transcript as the pane should show it, worked out from the store: by start then order,
// the participant's name (else the role's label), the time, the original and a translation that is
// not blank, one paragraph each.
QString expectedTranscript(Meeting& meeting) {
    std::vector<MeetingSegment*> segments = meeting.segments();
    std::stable_sort(segments.begin(), segments.end(), [](const MeetingSegment* a, const MeetingSegment* b) {
        return a->start() != b->start() ? a->start() < b->start() : a->order() < b->order();
    });
    QStringList paragraphs;
    for (const MeetingSegment* segment : segments) {
        QString speaker = segment->speakerRole() == TranscriptSpeakerRole::me ? QStringLiteral("나") : QStringLiteral("상대방");
        for (const MeetingParticipant* participant : meeting.participants())
            if (segment->speakerID() == participant->id()) speaker = participant->displayName();
        const int seconds = static_cast<int>(segment->start());
        paragraphs << speaker + QStringLiteral("\u2002\u2002") +
                          QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
        paragraphs << segment->originalText();
        if (const auto translated = segment->translatedText(); translated && !translated->trimmed().isEmpty())
            paragraphs << *translated;
    }
    return paragraphs.join(QLatin1Char('\n'));
}

// Runs the event loop until the pane has written its whole transcript (a generous deadline: a
// busy machine only takes longer).
bool waitUntilComplete(MeetingDetailView& pane) {
    QElapsedTimer timer;
    timer.start();
    while (!pane.isTranscriptComplete() && timer.elapsed() < 120'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pane.isTranscriptComplete();
}

// A meeting of `count` lines, stored out of order, most of them translated (some only with blanks),
// said in turns by two named participants.
Meeting* addLongMeeting(test::DetailStore& store, const QString& title, int count, const QString& marker) {
    Meeting* meeting = store.addMeeting(title, SpeakerMode::sourceSeparated);
    auto* me = store.addParticipant(meeting, QStringLiteral("민지"), QStringLiteral("me"));
    auto* remote = store.addParticipant(meeting, QStringLiteral("Alex"), QStringLiteral("remote"));
    for (int n = 0; n < count; ++n) {
        const int i = (n * 7919) % count;  // every line once, not in order
        const bool mine = i % 3 == 0;
        std::optional<QString> translation;
        if (i % 5 == 1) translation = QStringLiteral("  ");
        else if (i % 5 != 0) translation = QStringLiteral("%1 번역 %2: 회의의 한 줄입니다.").arg(marker).arg(i);
        store.addSegment(meeting, {QStringLiteral("%1 line %2, long enough to wrap once or twice across the transcript "
                                                  "column of the pane when it is narrow.").arg(marker).arg(i),
                                   i * 2.5, translation, mine ? TranscriptSpeakerRole::me : TranscriptSpeakerRole::remote,
                                   mine ? me->id() : remote->id()});
    }
    store.save();
    return meeting;
}

TEST_F(DetailViewTest, ALongTranscriptShowsItsFirstLinesAtOnceAndFillsInWithoutHoldingTheWindow) {
    constexpr int count = 2500;
    Meeting* meeting = addLongMeeting(store, QStringLiteral("두 시간 회의"), count, QStringLiteral("L"));
    const QString expected = expectedTranscript(*meeting);

    auto pane = std::make_unique<MeetingDetailView>(store.context(), *settings, meeting->persistentModelID(), services());
    pane->resize(900, 1000);
    pane->setAttribute(Qt::WA_DontShowOnScreen);
    pane->show();
    // Before the event loop has run once: the header, the count and the first lines are there.
    EXPECT_EQ(labelText(*pane, "transcriptCount"), QStringLiteral("2,500개 구간 · 원문과 번역"));
    const QString first = pane->transcript()->toPlainText();
    EXPECT_TRUE(first.startsWith(QStringLiteral("민지\u2002\u200200:00\nL line 0, long enough")));
    EXPECT_TRUE(expected.startsWith(first + QLatin1Char('\n')));
    EXPECT_LE(first.count(QStringLiteral("\u2002\u2002")), int(MeetingDetailView::kFirstTranscriptLines));
    EXPECT_FALSE(first.contains(QStringLiteral("L line %1,").arg(count - 1)));
    EXPECT_FALSE(pane->isTranscriptComplete());

    // The window's events go on while the rest is written.
    bool completeAtNextTurn = true;
    QTimer::singleShot(0, pane.get(), [&] { completeAtNextTurn = pane->isTranscriptComplete(); });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(completeAtNextTurn) << "the whole transcript was written in one go";
    EXPECT_GT(pane->transcript()->toPlainText().size(), first.size()) << "it fills in";

    ASSERT_TRUE(waitUntilComplete(*pane));
    EXPECT_EQ(pane->transcript()->toPlainText(), expected);
    // Each line's speaker paragraph has its colour and the space above it, all the way down.
    QTextBlock block = pane->transcript()->document()->begin();
    int line = 0;
    for (; block.isValid(); block = block.next()) {
        if (!block.text().contains(QStringLiteral("\u2002\u2002"))) continue;
        EXPECT_EQ(block.blockFormat().topMargin(), line == 0 ? 0.0 : 18.0) << line;
        const QColor color = block.begin().fragment().charFormat().foreground().color();
        EXPECT_EQ(color, block.text().startsWith(QStringLiteral("민지")) ? QColor(120, 164, 255) : QColor(214, 218, 225))
            << line;
        ++line;
    }
    EXPECT_EQ(line, count);

    // Every line can be scrolled to: the end of the pane shows the last one.
    ASSERT_TRUE(settles(*pane));
    QScrollBar* bar = pane->verticalScrollBar();
    bar->setValue(bar->maximum());
    test::drainEvents();
    PlainTextBlock* transcript = pane->transcript();
    EXPECT_GE(transcript->height(), transcript->heightForWidth(transcript->width())) << "the block shows all its lines";
    const QTextBlock last = transcript->document()->lastBlock();
    const QRectF lastRect = transcript->document()->documentLayout()->blockBoundingRect(last);
    const QPoint lastInViewport = transcript->viewport()->mapTo(pane->viewport(), lastRect.bottomLeft().toPoint());
    EXPECT_LE(lastInViewport.y(), pane->viewport()->height());
    EXPECT_GE(lastInViewport.y(), 0);
    pane->grab().save(QDir(test::screenshotDir()).filePath(QStringLiteral("meeting-detail-long-end.png")));
    bar->setValue(0);
    test::drainEvents();
    pane->grab().save(QDir(test::screenshotDir()).filePath(QStringLiteral("meeting-detail-long-top.png")));
}

// The transcript's paragraphs, laid out at the width it is shown at: every one is as high as its
// lines, and the block as high as all of them.
void expectShowsAllItsLines(PlainTextBlock& transcript) {
    EXPECT_EQ(transcript.document()->textWidth(), transcript.viewport()->width());
    EXPECT_EQ(transcript.height(), static_cast<int>(std::ceil(transcript.document()->size().height())));
}

TEST_F(DetailViewTest, ALongTranscriptInANarrowPaneIsLaidOutOnlyAtTheWidthItIsShownAt) {
    // In a pane narrower than its column the transcript follows the pane's width, and the pane's
    // layout asks its height at every width a scroll bar may leave it. A part written or a new
    // window width lays out only the shown text: no copy of the transcript is laid out for the
    // other widths, however long it is (laying out a copy at each width after each part made a
    // long fill cost the square of its length). At a new width the transcript is laid out in
    // parts, not all at once.
    constexpr int count = 1500;
    Meeting* meeting = addLongMeeting(store, QStringLiteral("좁은 창의 긴 회의"), count, QStringLiteral("N"));
    auto pane = std::make_unique<MeetingDetailView>(store.context(), *settings, meeting->persistentModelID(), services());
    pane->resize(600, 900);
    pane->setAttribute(Qt::WA_DontShowOnScreen);
    pane->show();
    // A new width while it fills in: the rest follows once it is laid out there.
    while (!pane->isTranscriptComplete() && pane->transcript()->document()->characterCount() <= PlainTextBlock::kMeasuredCharacters)
        QCoreApplication::processEvents();
    ASSERT_FALSE(pane->isTranscriptComplete());
    pane->resize(640, 900);
    ASSERT_TRUE(waitUntilComplete(*pane));
    ASSERT_TRUE(settles(*pane));
    PlainTextBlock* transcript = pane->transcript();
    ASSERT_LT(transcript->width(), 720) << "the transcript follows the pane's width";
    EXPECT_EQ(transcript->toPlainText(), expectedTranscript(*meeting));
    // At most the first lines, laid out once before the transcript was shown.
    EXPECT_LE(transcript->measuredParagraphs(), 3 * int(MeetingDetailView::kFirstTranscriptLines));
    expectShowsAllItsLines(*transcript);

    // Narrower, wider (past the widths it had an estimate for), and back.
    for (const int width : {560, 700, 640}) {
        SCOPED_TRACE(width);
        const qint64 before = transcript->measuredParagraphs();
        pane->resize(width, 900);
        // The new width reached the transcript, which lays itself out there in parts, from the
        // top, while the window's events go on.
        ASSERT_EQ(transcript->document()->textWidth(), pane->viewport()->width() - 72);
        EXPECT_TRUE(transcript->isLayingOut());
        EXPECT_EQ(transcript->document()->lastBlock().layout()->lineCount(), 0) << "all of it was laid out at once";
        ASSERT_TRUE(settles(*pane));
        EXPECT_FALSE(transcript->isLayingOut());
        EXPECT_EQ(transcript->measuredParagraphs(), before) << "a copy of the transcript was laid out";
        EXPECT_EQ(transcript->width(), pane->viewport()->width() - 72);
        expectShowsAllItsLines(*transcript);
        // The end of the pane shows the last line.
        QScrollBar* bar = pane->verticalScrollBar();
        bar->setValue(bar->maximum());
        test::drainEvents();
        const QRectF last = transcript->document()->documentLayout()->blockBoundingRect(transcript->document()->lastBlock());
        const QPoint lastBottom = transcript->viewport()->mapTo(pane->viewport(), last.bottomLeft().toPoint());
        EXPECT_GE(lastBottom.y(), 0);
        EXPECT_LE(lastBottom.y(), pane->viewport()->height());
    }
}

namespace {

// Where paragraph `paragraph` of the transcript is drawn in the pane's viewport: its top, or none
// while it is not laid out at the transcript's present width (it is not drawn then).
std::optional<int> drawnTop(MeetingDetailView& pane, int paragraph) {
    PlainTextBlock* transcript = pane.transcript();
    if (paragraph >= transcript->laidOutParagraphs()) return std::nullopt;
    const QTextBlock block = transcript->document()->findBlockByNumber(paragraph);
    QTextLayout* layout = block.layout();
    EXPECT_GT(layout->lineCount(), 0);
    EXPECT_EQ(layout->lineAt(0).width(), transcript->document()->textWidth()) << "painted where it is not laid out";
    const QRectF rect = transcript->document()->documentLayout()->blockBoundingRect(block);
    return transcript->viewport()->mapTo(pane.viewport(), QPoint(0, qRound(rect.top()))).y();
}

}  // namespace

TEST_F(DetailViewTest, AWidthChangeKeepsTheParagraphAtTheTopOfTheView) {
    // A long transcript read at its start, in its middle and at its end: the pane gets narrower,
    // wider, or narrower and then wider again while the transcript is still laid out in parts.
    // The paragraph at the top of the view stays there (at the end, where the view cannot go as
    // far down any more, it stays in view), as soon as it is laid out at the new width and once
    // all of the transcript is.
    constexpr int count = 2000;
    Meeting* meeting = addLongMeeting(store, QStringLiteral("읽던 자리"), count, QStringLiteral("R"));
    auto pane = std::make_unique<MeetingDetailView>(store.context(), *settings, meeting->persistentModelID(), services());
    pane->resize(560, 900);
    pane->setAttribute(Qt::WA_DontShowOnScreen);
    pane->show();
    ASSERT_TRUE(waitUntilComplete(*pane));
    PlainTextBlock* transcript = pane->transcript();
    QScrollBar* bar = pane->verticalScrollBar();
    const int paragraphs = transcript->document()->blockCount();
    ASSERT_GT(paragraphs, 2 * count);

    enum class Place { start, middle, end };
    const struct {
        const char* name;
        std::vector<int> widths;
    } changes[] = {{"narrower", {380}}, {"wider", {860}}, {"narrower then wider while laid out", {380, 860}}};
    for (const Place place : {Place::start, Place::middle, Place::end}) {
        for (const auto& change : changes) {
            SCOPED_TRACE(::testing::Message() << (place == Place::start ? "start" : place == Place::middle ? "middle" : "end") << ", "
                                              << change.name);
            pane->resize(560, 900);
            ASSERT_TRUE(settles(*pane));
            // The paragraph to read at the top of the view: at the end, the last one the view can
            // show at its top.
            const double textTop = transcript->viewport()->mapTo(pane->widget(), QPoint(0, 0)).y();
            const auto topOf = [&](int paragraph) {
                return textTop +
                       transcript->document()->documentLayout()->blockBoundingRect(transcript->document()->findBlockByNumber(paragraph)).top();
            };
            int paragraph = place == Place::start ? 4 : place == Place::middle ? paragraphs / 2 : paragraphs - 1;
            while (place == Place::end && topOf(paragraph) > bar->maximum()) --paragraph;
            bar->setValue(static_cast<int>(std::lround(topOf(paragraph))));
            test::drainEvents();
            ASSERT_EQ(drawnTop(*pane, paragraph), 0);

            int seenWhileLaidOut = 0;
            for (std::size_t i = 0; i < change.widths.size(); ++i) {
                pane->resize(change.widths[i], 900);
                ASSERT_TRUE(transcript->isLayingOut());
                const bool last = i + 1 == change.widths.size();
                // Turn by turn while the rest is laid out (for a change followed by another, only
                // some of the way).
                for (int turn = 0; transcript->isLayingOut() && (last || turn < 5); ++turn) {
                    oneTurn();
                    if (const auto top = drawnTop(*pane, paragraph)) {
                        ++seenWhileLaidOut;
                        EXPECT_GE(*top, 0) << "turn " << turn;
                        EXPECT_LT(*top, pane->viewport()->height()) << "turn " << turn;
                        if (bar->value() < bar->maximum()) {
                            EXPECT_EQ(*top, 0) << "turn " << turn;
                        }
                    }
                }
            }
            ASSERT_TRUE(settles(*pane));
            EXPECT_GT(seenWhileLaidOut, 0);
            const auto top = drawnTop(*pane, paragraph);
            ASSERT_TRUE(top.has_value());
            EXPECT_GE(*top, 0);
            EXPECT_LT(*top, pane->viewport()->height()) << "the paragraph is out of view";
            if (bar->value() < bar->maximum()) {
                EXPECT_EQ(*top, 0);
            } else {
                EXPECT_EQ(place, Place::end) << "only at the end can the view not reach the paragraph";
            }
            if (place == Place::end && change.widths.back() < 560) {
                EXPECT_EQ(*top, 0) << "narrower, the end goes further down";
            }
        }
    }
    pane->grab().save(QDir(test::screenshotDir()).filePath(QStringLiteral("meeting-detail-reading-place-kept.png")));
}

TEST_F(DetailViewTest, TextBlocksKeptNarrowerThanTheColumnShowAllTheirLines) {
    // The transcript is at most 720 wide and the empty summary text at most 690, in a column of
    // 780: lines that fit the column but not the block wrap once more in the block, and the
    // block is as high as its lines need.
    QString line;
    for (int i = 0; QFontMetricsF(uiFont(13)).horizontalAdvance(line) < 745; ++i)
        line += QStringLiteral("word%1 ").arg(i % 10);
    Meeting* meeting = store.addMeeting(QStringLiteral("좁은 블록"));
    for (int i = 0; i < 40; ++i) store.addSegment(meeting, {line.trimmed(), i * 5.0, line.trimmed()});
    store.save();
    auto pane = open(meeting, {900, 800});
    ASSERT_TRUE(waitUntilComplete(*pane));
    test::drainEvents();
    QWidget* content = pane->widget();
    for (auto* block : content->findChildren<PlainTextBlock*>()) {
        if (!block->isVisibleTo(content)) continue;
        SCOPED_TRACE(block->toPlainText().left(30).toStdString());
        EXPECT_EQ(block->document()->textWidth(), block->width());
        EXPECT_GE(block->height(), std::ceil(block->document()->size().height())) << "its last lines are cut off";
    }
    EXPECT_EQ(pane->transcript()->width(), 720);
}

TEST(PlainTextBlockTest, HeightsAtEveryWidthMatchTheTextLaidOutThere) {
    // Wrapped lines, short lines, with and without a word longer than the block: the height the
    // block gives for a width is the height of its text laid out at that width, whether it
    // measures it or knows it.
    for (const bool longWord : {false, true}) {
        SCOPED_TRACE(longWord);
        PlainTextBlock block;
        const PlainTextBlock::Style style{uiFont(13), QColor(196, 200, 208), 5, 4};
        block.appendParagraph(
            QStringLiteral("Words that run on for a while so that the paragraph needs more than one line. ").repeated(3), style);
        if (longWord) block.appendParagraph(QString(120, QLatin1Char('x')), style);
        for (int i = 0; i < 5; ++i) block.appendParagraph(QStringLiteral("short line %1").arg(i), style);
        block.setAttribute(Qt::WA_DontShowOnScreen);
        block.resize(600, 400);
        block.show();
        test::drainEvents();
        ASSERT_EQ(block.document()->textWidth(), 600);
        const int ideal = static_cast<int>(std::ceil(block.document()->idealWidth()));
        if (!longWord) {
            ASSERT_LT(ideal, 600);
        }
        std::vector<int> widths;
        for (int width = ideal; width <= 600; ++width) widths.push_back(width);
        for (int width = 200; width <= 760; width += 7) widths.push_back(width);
        for (const int width : widths) {
            std::unique_ptr<QTextDocument> reference(block.document()->clone());
            reference->setDocumentMargin(block.document()->documentMargin());
            reference->setDefaultTextOption(block.document()->defaultTextOption());
            reference->setTextWidth(width);
            EXPECT_EQ(block.heightForWidth(width), static_cast<int>(std::ceil(reference->size().height()))) << width;
        }
    }
}

TEST_F(DetailViewTest, ChangesWhileALongTranscriptFillsInAreShown) {
    Meeting* meeting = addLongMeeting(store, QStringLiteral("긴 회의"), 1500, QStringLiteral("M"));
    auto pane = std::make_unique<MeetingDetailView>(store.context(), *settings, meeting->persistentModelID(), services());
    pane->resize(900, 1000);
    pane->setAttribute(Qt::WA_DontShowOnScreen);
    pane->show();
    ASSERT_FALSE(pane->isTranscriptComplete());
    std::vector<MeetingSegment*> ordered = meeting->orderedSegments();
    // A line already shown, one not written yet, and a new last line.
    ordered[3]->setTranslatedText(QStringLiteral("고친 번역 (앞)"));
    ordered[1400]->setOriginalText(QStringLiteral("Corrected late line"));
    store.addSegment(meeting, {QStringLiteral("A line said at the very end"), 99'999, QStringLiteral("마지막 줄")});
    store.save();
    clock->advance(250ms);
    ASSERT_TRUE(waitUntilComplete(*pane));
    EXPECT_EQ(labelText(*pane, "transcriptCount"), QStringLiteral("1,501개 구간 · 원문과 번역"));
    EXPECT_EQ(pane->transcript()->toPlainText(), expectedTranscript(*meeting));

    // After it is complete: a line in the middle changes, and only the new text is shown.
    ordered[700]->setTranslatedText(std::nullopt);
    ordered[10]->setOriginalText(QStringLiteral("Corrected early line"));
    clock->advance(250ms);
    ASSERT_TRUE(waitUntilComplete(*pane));
    EXPECT_EQ(pane->transcript()->toPlainText(), expectedTranscript(*meeting));
    EXPECT_EQ(pane->transcript()->toPlainText().count(QStringLiteral("Corrected early line")), 1);

    // A pane that is not shown writes nothing more until it is shown again.
    ordered[5]->setOriginalText(QStringLiteral("Corrected while hidden"));
    clock->advance(250ms);
    pane->hide();
    const int paragraphs = pane->transcript()->paragraphCount();
    test::drainEvents(20);
    EXPECT_EQ(pane->transcript()->paragraphCount(), paragraphs);
    EXPECT_FALSE(pane->isTranscriptComplete());
    pane->show();
    ASSERT_TRUE(waitUntilComplete(*pane));
    EXPECT_EQ(pane->transcript()->toPlainText(), expectedTranscript(*meeting));
}

TEST_F(DetailViewTest, ScreenshotOfAMeetingStillBeingRecorded) {
    Meeting* meeting = store.addMeeting(QStringLiteral("진행 중인 회의"));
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
