// Opens the meeting detail pane of a stored meeting with a recording the way a click in the
// history window does (a fresh store connection, so the segments are read from the file, and the
// pane built inside a shown window), presses Play as soon as the recording card is ready while
// the transcript is still being written, and measures what the main thread does:
//   - total busy: the main thread's processor time from the click until the transcript is complete
//     (the whole fill, not only its longest part);
//   - longest: the longest gap between ticks of a precise 2 ms timer from the click until the
//     transcript is complete and the pane has been quiet for a moment;
//   - resize: the longest gap while the window is made narrower (scrolled to the end);
//   - play heard: from the press of Play to the first 10 ms of sound on the speakers' monitor,
//     counted in the sound server's own samples (`parec` records the monitor).
// The transcript is mixed-script text: English, Korean, Japanese, emoji, some lines very long.
//
// Each round prints its figures; each size then prints one line of medians:
//   fill <platform> <segments> total-busy-ms <N> longest-ms <N> resize-ms <N> play-heard-ms <N>
// (-1 where something did not happen: no sound within the limit, a transcript never complete).
//
//   meeting_detail_bench [--rounds N] [--sizes 1000,5000,20000] [--device SOURCE] [--limit SECONDS]
//                        [--shots folder]

#include "export/meeting_summary_presentation.h"
#include "history/meeting.h"
#include "history/meeting_participant.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history_window/meeting_detail_view.h"
#include "history_window/meeting_detail_widgets.h"
#include "history_window/meeting_recording_player.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"
#include "support/sink_monitor.h"
#include "support/tone_recording.h"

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
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <vector>

using namespace velunt;
using test::SinkMonitor;

namespace {

constexpr int kRate = 48000;
// The pane is narrower than its column's widest (so the transcript follows the window's width, as
// it does beside the history window's index), and is then made narrower still.
constexpr int kWindowWidth = 760;
constexpr int kNarrowWidth = 620;
constexpr int kWindowHeight = 800;

const char* const kEnglish[] = {
    "the", "roadmap", "for", "next", "quarter", "we", "should", "ship", "export", "first", "and", "then",
    "look", "at", "the", "numbers", "again", "customers", "keep", "asking", "about", "pricing", "I",
    "think", "that", "works", "but", "the", "release", "date", "is", "tight", "can", "you", "check",
    "with", "design", "review", "on", "Monday", "okay", "let's", "move", "on", "to", "hiring",
};
const char* const kKorean[] = {
    "다음", "분기", "로드맵을", "먼저", "내보내기", "기능을", "출시하고", "그다음에", "숫자를", "다시",
    "봅시다", "고객들이", "가격에", "대해", "계속", "묻고", "있어요", "일정이", "빠듯합니다", "디자인",
    "리뷰에서", "확인해", "주세요", "좋아요", "채용", "이야기로", "넘어가죠",
};
const char* const kJapanese[] = {
    "来期の", "ロードマップは", "まず", "書き出し機能を", "出荷して", "それから", "数字を", "もう一度",
    "見ましょう", "お客様は", "価格について", "ずっと", "聞いています", "日程が", "厳しいです", "デザイン",
    "レビューで", "確認して", "ください", "いいですね", "採用の", "話に", "移りましょう", "東京", "会議室",
};
const char* const kEmoji[] = {"🙂", "👍", "🚀", "📈", "✅", "🎉", "🤔", "🔥", "📅", "💡"};

template <std::size_t N>
QString pick(std::mt19937& random, const char* const (&words)[N]) {
    return QString::fromUtf8(words[random() % N]);
}

// A line of `length` words, most from `words`, with an English word, a Japanese word or an emoji
// now and then.
template <std::size_t N>
QString sentence(std::mt19937& random, const char* const (&words)[N], int length) {
    QStringList picked;
    for (int i = 0; i < length; ++i) {
        const unsigned mix = random() % 20;
        if (mix == 0) picked << pick(random, kEmoji);
        else if (mix == 1) picked << pick(random, kEnglish);
        else if (mix == 2) picked << pick(random, kJapanese);
        else picked << pick(random, words);
    }
    QString text = picked.join(QLatin1Char(' '));
    text[0] = text[0].toUpper();
    return text + QLatin1Char('.');
}

struct StoredMeeting {
    QString path;
    PersistentIdentifier id;
    int paragraphs = 0;  // speaker, original and translation paragraphs of the whole transcript
};

// A finished meeting with `segments` lines (most translated), two participants, a summary and the
// recording `recording`, saved to a store file in `folder`. Originals are English or Japanese,
// translations Korean, with emoji and the other scripts mixed in; one line in 12 runs on for 60
// to 120 words, the others have 3 to 30.
StoredMeeting storeMeeting(const QString& folder, int segments, const QString& recording) {
    StoredMeeting stored;
    stored.path = QDir(folder).filePath(QStringLiteral("history-%1.store").arg(segments));
    auto container = ModelContainer::open(stored.path);
    ModelContext& context = container->mainContext();
    const QDateTime start(QDate(2025, 3, 14), QTime(9, 0), QTimeZone::utc());
    Meeting* meeting = context.insert(Meeting::make(start, QStringLiteral("분기 계획 회의 (%1 구간)").arg(segments),
                                                    QStringLiteral("whisper"), QStringLiteral("mlx"),
                                                    SpeakerMode::sourceSeparated));
    auto* me = context.insert(MeetingParticipant::make(QStringLiteral("나"), QStringLiteral("me"), 0));
    me->setMeeting(meeting);
    auto* remote = context.insert(MeetingParticipant::make(QStringLiteral("相手 Alex 🙂"), QStringLiteral("remote"), 1));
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
        const int words = random() % 12 == 0 ? 60 + static_cast<int>(random() % 61) : 3 + static_cast<int>(random() % 28);
        values.originalText = random() % 4 == 0 ? sentence(random, kJapanese, words) : sentence(random, kEnglish, words);
        values.end = at + words * 0.35;
        at = *values.end + 0.2;
        auto* segment = context.insert(MeetingSegment::make(values));
        segment->setMeeting(meeting);
        ++counters.segmentCount;
        counters.originalWordCount += words;
        stored.paragraphs += 2;
        if (random() % 10 != 0) {
            const int translatedWords = std::max(2, words * 2 / 3);
            segment->setTranslatedText(sentence(random, kKorean, translatedWords));
            ++counters.translatedSegmentCount;
            counters.translatedWordCount += translatedWords;
            ++stored.paragraphs;
        }
    }
    meeting->setEndedAt(start.addSecs(static_cast<qint64>(at)));
    meeting->setCachedCounters(counters);
    meeting->setRecordingFileName(recording);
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

// The processor time of the calling thread.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// When Play is first heard on the speakers' monitor, looked for a little at a time between the
// steps of the fill (never by waiting).
class PlayHeard {
public:
    explicit PlayHeard(const SinkMonitor& monitor) : m_monitor(monitor) {}
    // Starts looking for sound from the current end of what has arrived.
    void listen() {
        m_from = m_monitor.size();
        m_scanned = m_from;
        m_heard.reset();
    }
    // Samples from `listen()` to the first 10 ms of sound, once it has arrived.
    std::optional<std::size_t> heard() {
        constexpr std::size_t window = SinkMonitor::kRate / 100;
        for (; !m_heard && m_scanned + window <= m_monitor.size(); m_scanned += window)
            if (m_monitor.rms(m_scanned, window) > 0.05) m_heard = m_scanned - m_from;
        return m_heard;
    }

private:
    const SinkMonitor& m_monitor;
    std::size_t m_from = 0;
    std::size_t m_scanned = 0;
    std::optional<std::size_t> m_heard;
};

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
    void stop() { m_timer.stop(); }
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

// Runs the event loop (sleeping while there is nothing to do) until `done` or `ms` have passed.
bool runUntil(const std::function<bool()>& done, double ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (msSince(timer) >= ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}
void runFor(double ms) { runUntil([] { return false; }, ms); }

struct Round {
    double totalBusy = -1;     // main thread processor time, click to complete transcript
    double longestBlock = 0;   // while the pane opens and fills in
    double longestScroll = 0;  // while it is scrolled through afterwards
    double longestResize = 0;  // while the window is made narrower
    double cardReady = -1;     // from the click
    double playHeard = -1;     // from the press of Play
    double complete = -1;      // from the click
};

Round openOnce(const StoredMeeting& stored, AppSettings& settings, QWidget& window, PlayHeard& monitor, double limitMs,
               const QString& shot) {
    auto container = ModelContainer::open(stored.path);
    Round round;
    GapMeter meter;
    meter.start();
    runFor(100);  // the meter's own rhythm before the click
    meter.take();
    QElapsedTimer clock;
    double cpuAtClick = 0;
    MeetingDetailView* pane = nullptr;
    QTimer::singleShot(0, [&] {
        clock.start();
        cpuAtClick = threadCpuMs();
        pane = new MeetingDetailView(container->mainContext(), settings, stored.id, paneServices(), &window);
        window.layout()->addWidget(pane);
        pane->show();
    });
    bool pressed = false;
    const auto complete = [&] { return pane && pane->transcript()->paragraphCount() >= stored.paragraphs; };
    const auto heardOrLate = [&] {
        return pressed && (monitor.heard() || msSince(clock) > limitMs);
    };
    runUntil(
        [&] {
            if (pane && !pressed && pane->recordingPlayer() &&
                pane->recordingPlayer()->state() == MeetingRecordingPlayer::State::ready) {
                round.cardReady = msSince(clock);
                monitor.listen();
                pane->recordingPlayer()->togglePlayback();
                pressed = true;
            }
            if (round.complete < 0 && complete()) {
                round.complete = msSince(clock);
                round.totalBusy = threadCpuMs() - cpuAtClick;
            }
            return (round.complete >= 0 || (pane && msSince(clock) > limitMs)) && heardOrLate();
        },
        limitMs + 60'000);
    if (const auto heard = monitor.heard()) round.playHeard = static_cast<double>(*heard) * 1000 / kRate;
    if (pane && pane->recordingPlayer()) pane->recordingPlayer()->stopPlayback();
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
    // A narrower window lays the transcript out again, measured apart (at the end of the pane).
    window.resize(kNarrowWidth, kWindowHeight);
    runFor(600);
    round.longestResize = meter.take();
    window.resize(kWindowWidth, kWindowHeight);
    runFor(600);
    meter.stop();
    if (!shot.isEmpty() && pane) {
        pane->verticalScrollBar()->setValue(0);
        runFor(50);
        window.grab().save(shot + QStringLiteral("-top.png"));
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
        runFor(50);
        window.grab().save(shot + QStringLiteral("-end.png"));
    }
    delete pane;
    runFor(50);
    return round;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir dir;
    // The recording and the settings stay out of the user's folders.
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    QApplication app(argc, argv);
    int rounds = 3;
    QList<int> sizes{1000, 5000, 20000};
    QString shots;
    QString device = QStringLiteral("@DEFAULT_MONITOR@");
    double limitMs = 180'000;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rounds")) rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString& s : args[i + 1].split(QLatin1Char(','))) sizes << s.toInt();
        } else if (args[i] == QLatin1String("--shots")) shots = args[i + 1];
        else if (args[i] == QLatin1String("--device")) device = args[i + 1];
        else if (args[i] == QLatin1String("--limit")) limitMs = args[i + 1].toDouble() * 1000;
    }
    AppSettings settings(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
    const QString recording = test::writeRecording(6);
    if (recording.isEmpty()) {
        std::fprintf(stderr, "could not write the recording\n");
        return 1;
    }
    SinkMonitor sink(device, 10);
    PlayHeard monitor(sink);
    if (!runUntil([&] { return sink.size() > 0; }, 30000)) {
        std::fprintf(stderr, "parec records nothing from %s\n", qPrintable(device));
        return 1;
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("meeting detail bench"));
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(kWindowWidth, kWindowHeight);
    window.show();
    runFor(200);

    const QString platform = QGuiApplication::platformName();
    std::printf("platform %s; busy = main thread processor time, click to complete transcript; longest, scroll, "
                "resize = longest gap between ticks of a 2 ms timer; ready = card ready after the click; heard = "
                "Play to sound (ms)\n",
                qPrintable(platform));
    std::printf("%8s %6s | %9s %8s %8s %8s | %8s %8s %9s\n", "segments", "round", "busy", "longest", "scroll", "resize",
                "ready", "heard", "complete");
    for (const int size : sizes) {
        const StoredMeeting stored = storeMeeting(dir.path(), size, recording);
        std::vector<double> busy, longest, resize, heard;
        for (int r = 0; r < rounds; ++r) {
            const QString shot = shots.isEmpty() || r != 0 ? QString() : QDir(shots).filePath(QStringLiteral("bench-detail-%1").arg(size));
            const Round round = openOnce(stored, settings, window, monitor, limitMs, shot);
            busy.push_back(round.totalBusy);
            longest.push_back(round.longestBlock);
            resize.push_back(round.longestResize);
            heard.push_back(round.playHeard);
            std::printf("%8d %6d | %9.1f %8.1f %8.1f %8.1f | %8.1f %8.1f %9.1f\n", size, r + 1, round.totalBusy,
                        round.longestBlock, round.longestScroll, round.longestResize, round.cardReady, round.playHeard,
                        round.complete);
            std::fflush(stdout);
        }
        std::printf("fill %s %d total-busy-ms %.0f longest-ms %.0f resize-ms %.0f play-heard-ms %.0f\n", qPrintable(platform),
                    size, median(busy), median(longest), median(resize), median(heard));
        std::fflush(stdout);
    }
    return 0;
}
