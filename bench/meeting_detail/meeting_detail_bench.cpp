// Opens the meeting detail pane of a stored meeting the way a click in the history window does
// (a fresh store connection, so the segments are read from the file, and the pane built inside
// a shown window) and measures how long the main thread is kept from its events: a precise timer
// ticks every 2 ms and the longest gap between two ticks, from the click until the transcript is
// complete and the pane has been quiet for a moment, is the longest block.
//
// Besides the longest block each round prints the longest block while the complete pane is
// scrolled through and while the window is made narrower (which lays the whole transcript out
// again), when the click handler returned, when the pane first painted and when the transcript
// was complete, and, measured apart, what reading the segments and building the view model take.
//
//   meeting_detail_bench [--rounds N] [--sizes 200,1000,5000] [--shots folder]

#include "export/meeting_summary_presentation.h"
#include "history/meeting.h"
#include "history/meeting_participant.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history_window/meeting_detail_view.h"
#include "history_window/meeting_detail_view_model.h"
#include "history_window/meeting_detail_widgets.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

using namespace velunt;

namespace {

// Sentences of a working meeting, put together at random into lines of 3 to 30 words.
const char* const kWords[] = {
    "the", "roadmap", "for", "next", "quarter", "we", "should", "ship", "export", "first", "and", "then",
    "look", "at", "the", "numbers", "again", "customers", "keep", "asking", "about", "pricing", "I",
    "think", "that", "works", "but", "the", "release", "date", "is", "tight", "can", "you", "check",
    "with", "design", "review", "on", "Monday", "okay", "let's", "move", "on", "to", "hiring",
};
const char* const kKoreanWords[] = {
    "다음", "분기", "로드맵을", "먼저", "내보내기", "기능을", "출시하고", "그다음에", "숫자를", "다시",
    "봅시다", "고객들이", "가격에", "대해", "계속", "묻고", "있어요", "일정이", "빠듯합니다", "디자인",
    "리뷰에서", "확인해", "주세요", "좋아요", "채용", "이야기로", "넘어가죠",
};

QString sentence(std::mt19937& random, const char* const* words, std::size_t count, int length) {
    QStringList picked;
    for (int i = 0; i < length; ++i) picked << QString::fromUtf8(words[random() % count]);
    QString text = picked.join(QLatin1Char(' '));
    text[0] = text[0].toUpper();
    return text + QLatin1Char('.');
}

struct StoredMeeting {
    QString path;
    PersistentIdentifier id;
    int paragraphs = 0;  // speaker, original and translation paragraphs of the whole transcript
};

// A finished meeting with `segments` lines (most translated), two participants and a summary, saved
// to a store file in `folder`. Its lines are of 3 to 30 words (some wrap in the pane), or, short,
// of 2 to 9 words (none wraps: the transcript is narrower than its column).
StoredMeeting storeMeeting(const QString& folder, int segments, bool shortLines) {
    StoredMeeting stored;
    stored.path = QDir(folder).filePath(QStringLiteral("history-%1-%2.store").arg(segments).arg(shortLines));
    auto container = ModelContainer::open(stored.path);
    ModelContext& context = container->mainContext();
    const QDateTime start(QDate(2025, 3, 14), QTime(9, 0), QTimeZone::utc());
    Meeting* meeting = context.insert(Meeting::make(start, QStringLiteral("분기 계획 회의 (%1 구간)").arg(segments),
                                                    QStringLiteral("whisper"), QStringLiteral("mlx"),
                                                    SpeakerMode::sourceSeparated));
    auto* me = context.insert(MeetingParticipant::make(QStringLiteral("나"), QStringLiteral("me"), 0));
    me->setMeeting(meeting);
    auto* remote = context.insert(MeetingParticipant::make(QStringLiteral("상대방"), QStringLiteral("remote"), 1));
    remote->setMeeting(meeting);
    std::mt19937 random(segments);
    MeetingCounters counters;
    double at = 0;
    for (int i = 0; i < segments; ++i) {
        MeetingSegment::Values values;
        values.segmentID = QUuid::createUuid();
        values.start = at;
        values.order = i;
        const bool mine = random() % 3 == 0;
        values.speakerRole = mine ? TranscriptSpeakerRole::me : TranscriptSpeakerRole::remote;
        values.audioSource = mine ? TranscriptAudioSource::microphone : TranscriptAudioSource::system;
        values.speakerID = mine ? me->id() : remote->id();
        const int words = shortLines ? 2 + static_cast<int>(random() % 8) : 3 + static_cast<int>(random() % 28);
        values.originalText = sentence(random, kWords, std::size(kWords), words);
        values.end = at + words * 0.35;
        at = *values.end + 0.2;
        auto* segment = context.insert(MeetingSegment::make(values));
        segment->setMeeting(meeting);
        ++counters.segmentCount;
        counters.originalWordCount += words;
        stored.paragraphs += 2;
        if (random() % 10 != 0) {
            const int translatedWords = std::max(2, words * 2 / 3);
            segment->setTranslatedText(sentence(random, kKoreanWords, std::size(kKoreanWords), translatedWords));
            ++counters.translatedSegmentCount;
            counters.translatedWordCount += translatedWords;
            ++stored.paragraphs;
        }
    }
    meeting->setEndedAt(start.addSecs(static_cast<qint64>(at)));
    meeting->setCachedCounters(counters);
    meeting->setSummary(QStringLiteral(
        "[요약]\n다음 분기에는 내보내기 기능을 우선하고 마크다운 형식을 먼저 출시하기로 했습니다.\n"
        "[핵심 논의]\n- 고객 요청이 가장 많은 기능은 내보내기입니다.\n- 가격 정책은 다음 회의에서 다룹니다.\n"
        "[결정 사항]\n- 마크다운 내보내기를 먼저 출시한다.\n"
        "[액션 아이템]\n- 출시 일정 공유 (다음 주 월요일)\n"
        "[미해결 질문]\n- 녹음 파일도 함께 복사할지 결정이 필요합니다."));
    context.save();
    stored.id = meeting->persistentModelID();
    return stored;
}

MeetingDetailView::Services paneServices() {
    MeetingDetailView::Services services;
    services.parseSummary = [](const QString& text) {
        const MeetingSummaryPresentation p(text);
        return MeetingSummarySections{p.overview, p.discussions, p.decisions, p.actions, p.questions};
    };
    services.revealFile = [](const QString&) {};
    return services;
}

double msSince(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

// The longest gap between ticks of a 2 ms timer while it runs.
class GapMeter {
public:
    GapMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = msSince(m_clock);
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start() {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start();
    }
    double stop() {
        m_timer.stop();
        return std::max(m_longest, msSince(m_clock) - m_last);
    }
    // The longest gap so far; the next one starts from nothing.
    double take() {
        const double longest = std::max(m_longest, msSince(m_clock) - m_last);
        m_longest = 0;
        return longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    double m_longest = 0;
};

struct Round {
    double longestBlock = 0;   // while the pane opens and fills in
    double longestScroll = 0;  // while it is scrolled through afterwards
    double longestResize = 0;  // while the window is made narrower
    double clickReturned = 0;
    double firstPaint = -1;
    double complete = -1;
};

// Notes the first paint of anything inside the pane.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget* root, const QElapsedTimer& clock) : m_root(root), m_clock(clock) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    double firstPaint = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (firstPaint < 0 && event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && m_root && (widget == m_root || m_root->isAncestorOf(widget))) firstPaint = msSince(m_clock);
        }
        return false;
    }

private:
    QPointer<QWidget> m_root;
    const QElapsedTimer& m_clock;
};

void runFor(double ms) {
    QElapsedTimer timer;
    timer.start();
    while (msSince(timer) < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

Round openOnce(const StoredMeeting& stored, AppSettings& settings, QWidget& window, const QString& shot) {
    auto container = ModelContainer::open(stored.path);
    Round round;
    GapMeter meter;
    meter.start();
    runFor(100);  // the meter's own rhythm before the click
    meter.take();
    QElapsedTimer clock;
    MeetingDetailView* pane = nullptr;
    std::unique_ptr<PaintWatch> watch;
    QTimer::singleShot(0, [&] {
        clock.start();
        pane = new MeetingDetailView(container->mainContext(), settings, stored.id, paneServices(), &window);
        window.layout()->addWidget(pane);
        pane->show();
        round.clickReturned = msSince(clock);
        watch = std::make_unique<PaintWatch>(pane, clock);
    });
    QElapsedTimer limit;
    limit.start();
    while (limit.elapsed() < 120'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (pane && pane->transcript() && pane->transcript()->paragraphCount() >= stored.paragraphs) {
            round.complete = msSince(clock);
            break;
        }
    }
    runFor(300);  // layout and paints that follow the last line
    round.longestBlock = meter.take();
    // Scrolling through the whole transcript, measured apart.
    if (pane) {
        QScrollBar* bar = pane->verticalScrollBar();
        for (int step = 1; step <= 4; ++step) {
            bar->setValue(bar->maximum() * step / 4);
            runFor(60);
        }
    }
    round.longestScroll = meter.take();
    // A narrower window lays the whole transcript out again, measured apart.
    window.resize(700, 800);
    runFor(300);
    round.longestResize = meter.take();
    window.resize(900, 800);
    runFor(300);
    meter.stop();
    round.firstPaint = watch ? watch->firstPaint : -1;
    if (!shot.isEmpty() && pane) {
        pane->verticalScrollBar()->setValue(0);
        runFor(50);
        window.grab().save(shot + QStringLiteral("-top.png"));
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
        runFor(50);
        window.grab().save(shot + QStringLiteral("-end.png"));
    }
    watch.reset();
    delete pane;
    runFor(50);
    return round;
}

// What reading the segments from the file and building the view model take, apart from widgets.
std::pair<double, double> modelPhases(const StoredMeeting& stored) {
    auto container = ModelContainer::open(stored.path);
    Meeting* meeting = container->mainContext().meeting(stored.id);
    QElapsedTimer timer;
    timer.start();
    const auto count = meeting->segments().size();
    const double load = msSince(timer);
    timer.restart();
    const MeetingDetailViewModel model(*meeting, {QLocale(), QTimeZone::systemTimeZone(), paneServices().parseSummary});
    const double build = msSince(timer);
    (void)count;
    (void)model;
    return {load, build};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int rounds = 5;
    QList<int> sizes{200, 1000, 5000};
    QString shots;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rounds")) rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString& s : args[i + 1].split(QLatin1Char(','))) sizes << s.toInt();
        } else if (args[i] == QLatin1String("--shots")) shots = args[i + 1];
    }
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    AppSettings settings(openDefaults(dir.filePath(QStringLiteral("settings.json"))));

    QWidget window;
    window.setWindowTitle(QStringLiteral("meeting detail bench"));
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(900, 800);
    window.show();
    runFor(200);

    std::printf("platform %s; longest block = longest gap between ticks of a 2 ms timer (ms)\n",
                qPrintable(QGuiApplication::platformName()));
    std::printf("%6s %8s %6s | %8s %8s %8s | %8s %8s %8s | %8s %8s\n", "lines", "segments", "round", "longest", "scroll",
                "resize", "click", "painted", "complete", "read", "model");
    for (const bool shortLines : {false, true}) {
        for (const int size : sizes) {
            const char* kind = shortLines ? "short" : "mixed";
            const StoredMeeting stored = storeMeeting(dir.path(), size, shortLines);
            std::vector<double> longest;
            for (int r = 0; r < rounds; ++r) {
                const QString name = QStringLiteral("bench-detail-%1-%2").arg(QLatin1String(kind)).arg(size);
                const QString shot = shots.isEmpty() || r != 0 ? QString() : QDir(shots).filePath(name);
                const Round round = openOnce(stored, settings, window, shot);
                const auto [load, build] = modelPhases(stored);
                longest.push_back(round.longestBlock);
                std::printf("%6s %8d %6d | %8.1f %8.1f %8.1f | %8.1f %8.1f %8.1f | %8.1f %8.1f\n", kind, size, r + 1,
                            round.longestBlock, round.longestScroll, round.longestResize, round.clickReturned, round.firstPaint,
                            round.complete, load, build);
                std::fflush(stdout);
            }
            std::printf("%6s %8d median longest block %.1f ms, max %.1f ms\n", kind, size, median(longest),
                        *std::max_element(longest.begin(), longest.end()));
        }
    }
    return 0;
}
