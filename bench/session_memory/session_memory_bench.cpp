// A long live session fed fast, to watch the process's memory as the session goes on.
//
// The session controller runs as the application has it: the transcript router, the translation
// schedulers, the overlay panel shown (offscreen unless a display is given) with its caption
// list, the tray menu, the meeting written by the real history writer into an SQLite file and,
// unless turned off, the meeting's audio encoded into its recording file. Only the ends that
// would need a sound server or an online service stand in (the app tests' fakes): recognition
// events come from a script, translations are made up at once, and capture hands the recorder
// generated audio.
//
// Time is virtual: every scripted event moves the session's clock on (partials every 0.3 s, a
// word each; a final and a short pause per utterance), so an hour of content takes minutes.
// Every simulated 10 minutes it prints the resident size and the heap in use (malloc's count of
// allocated bytes), with the counts of what the session holds; at the end the growth per 10
// minutes after the first 10, and the memory after the stop.
//
//   session_memory_bench [--minutes 60] [--report-every 10] [--no-recording] [--history-window]
//                        [--words-per-partial 1] [--seed 1]
//
// --history-window opens the history window on the meeting being recorded; --words-per-partial
// sends fewer, longer partials (the same content with less overlay work, for a heap profiler).

#include "app_fakes.h"

#include "app/app_entry.h"
#include "app/app_state.h"
#include "app/app_state_controller.h"
#include "app/history_meeting_writer.h"
#include "app/overlay_session_host.h"
#include "overlay/subtitle_overlay_view.h"
#include "history/history_writer.h"
#include "history/model_container.h"
#include "history_window/history_window_services.h"
#include "history_window/history_window_view.h"
#include "history_window/meeting_detail_view.h"
#include "export/meeting_summary_presentation.h"
#include "history/meeting.h"
#include "overlay/overlay_panel.h"
#include "overlay/subtitle_segment_row.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

using namespace velunt;
using namespace velunt::test;
using namespace std::chrono_literals;

namespace {

// MARK: - Memory

struct MemorySample {
    double rssMB = 0;   // resident, all of it
    double anonMB = 0;  // resident and not backed by a file: the heaps, stacks and other private memory
    double heapMB = 0;  // what malloc has handed out and not taken back
};

MemorySample sampleMemory() {
    MemorySample s;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const auto kB = [&](const char* key) { return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toDouble() / 1024.0; };
            if (line.startsWith("VmRSS:")) s.rssMB = kB("VmRSS:");
            else if (line.startsWith("RssAnon:")) s.anonMB = kB("RssAnon:");
        }
    }
    const struct mallinfo2 info = mallinfo2();
    s.heapMB = static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
    return s;
}

// MARK: - Stand-ins at the session's edges

// Capture, the recognition engines and the notifications are the app tests' fakes
// (tests/app/app_fakes.h): capture hands out one finished-on-stop stream per lane and the
// recognition engines send what the script tells them. What the bench adds is the audio:
// generated meeting audio into the recorder that capture has attached, and levels for the meters.
class CaptureAudio {
public:
    explicit CaptureAudio(FakeCapture& capture) : m_capture(capture) {}

    // `seconds` of meeting audio into the recorder (a quiet, changing tone), as the mix loop does.
    void feedRecorder(double seconds) {
        if (!m_capture.sink) return;
        m_owedFrames += seconds * 48000.0;
        while (m_owedFrames >= 960) {
            auto buffer = std::make_shared<PcmBuffer>(AudioFormat::meeting(), 960);
            buffer->setFrameLength(960);
            auto samples = buffer->floatPlane(0);
            for (float& v : samples) {
                v = 0.1f * static_cast<float>(std::sin(m_phase));
                m_phase += 2 * M_PI * (220.0 + 40.0 * std::sin(m_frames / 48000.0)) / 48000.0;
                ++m_frames;
            }
            m_capture.sink->append(*buffer);
            m_owedFrames -= 960;
        }
    }
    void reportLevel(MeetingAudioSource source, float level) {
        if (m_capture.onLevel) m_capture.onLevel(source, level);
    }

private:
    FakeCapture& m_capture;
    double m_owedFrames = 0;
    double m_phase = 0;
    std::int64_t m_frames = 0;
};

const char* const kKoreanWords[] = {
    "다음", "분기", "로드맵을", "먼저", "내보내기", "기능을", "출시하고", "그다음에", "숫자를", "다시",
    "봅시다", "고객들이", "가격에", "대해", "계속", "묻고", "있어요", "일정이", "빠듯합니다", "디자인",
    "리뷰에서", "확인해", "주세요", "좋아요", "채용", "이야기로", "넘어가죠", "회의록", "정리", "공유",
};

// Every text translated at once into Korean words of about the same length.
class InstantTranslationEngine : public TranslationEngine {
public:
    QCoro::Task<QStringList> translate(QStringList texts, QString, std::stop_token stop) override {
        if (stop.stop_requested()) throw Cancelled();
        QStringList out;
        for (const QString& text : texts) {
            QStringList words;
            const QStringList source = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (const QString& word : source)
                words << QString::fromUtf8(kKoreanWords[static_cast<std::size_t>(qHash(word)) % std::size(kKoreanWords)]);
            out << words.join(QLatin1Char(' ')) + QLatin1Char('.');
        }
        co_return out;
    }
    QCoro::Task<> shutdown() override { co_return; }
};

// The panel always at one place and size, so that every run lays out the same rows.
class FixedFrame : public OverlayFrameStore {
public:
    std::optional<QRect> load(const QString&) const override { return QRect(100, 100, 520, 360); }
    void save(const QString&, const QRect&) override {}
};

// MARK: - The script

const char* const kWords[] = {
    "the", "roadmap", "for", "next", "quarter", "we", "should", "ship", "export", "first", "and", "then",
    "look", "at", "the", "numbers", "again", "customers", "keep", "asking", "about", "pricing", "I",
    "think", "that", "works", "but", "the", "release", "date", "is", "tight", "can", "you", "check",
    "with", "design", "review", "on", "Monday", "okay", "let's", "move", "on", "to", "hiring",
    "budget", "migration", "latency", "dashboard", "onboarding", "feedback", "survey", "contract",
};

struct Options {
    int minutes = 60;
    int reportEvery = 10;
    bool recording = true;
    bool historyWindow = false;
    int wordsPerPartial = 1;
    unsigned seed = 1;
};

// One utterance: its lane and words, said one word per partial; sometimes two sentences.
struct Utterance {
    MeetingAudioLane lane = MeetingAudioLane::system;
    QStringList words;
    int sentenceBreak = -1;  // index of the word that ends the first sentence
    bool retracted = false;  // the engine takes it back instead of finalising it
    QUuid id = QUuid::createUuid();
    double start = 0;
};

class SessionDriver : public QObject {
public:
    static constexpr double partialStep = 0.3;  // seconds of content per partial
    static constexpr double pauseAfter = 0.9;   // seconds between utterances

    SessionDriver(AppState& state, ManualClock& clock, CaptureAudio& capture, std::function<int()> rowCount, Options options)
        : m_state(state), m_clock(clock), m_capture(capture), m_rowCount(std::move(rowCount)),
          m_options(options), m_random(options.seed) {}

    std::function<void()> finished;

    void begin() {
        m_wall.start();
        m_start = sampleMemory();
        std::printf("%8s %8s %8s %8s %8s %8s %6s %9s %7s\n", "minutes", "rss MB", "anon MB", "heap MB", "segments", "stored", "rows",
                    "events", "wall s");
        print(0);
        QTimer::singleShot(0, this, [this] { step(); });
    }

    std::vector<MemorySample> samples;

private:
    std::shared_ptr<FakeSTTEngine> engineFor(MeetingAudioLane lane) const {
        const auto& engines = m_state.sttEngines();
        const auto it = engines.find(lane);
        return it == engines.end() ? nullptr : std::static_pointer_cast<FakeSTTEngine>(it->second);
    }

    Utterance nextUtterance() {
        Utterance u;
        // Two in three from the other side of the call, the rest said here.
        u.lane = m_random() % 3 == 0 ? MeetingAudioLane::microphone : MeetingAudioLane::system;
        const int length = 3 + static_cast<int>(m_random() % 26);
        for (int i = 0; i < length; ++i)
            u.words << QString::fromUtf8(kWords[m_random() % std::size(kWords)]);
        if (length > 12 && m_random() % 2 == 0) u.sentenceBreak = length / 2;
        u.retracted = m_random() % 40 == 0;
        u.start = m_sessionTime;
        return u;
    }

    QString textOf(const Utterance& u, int wordCount) const {
        QString text;
        for (int i = 0; i < wordCount; ++i) {
            QString word = u.words.at(i);
            if (i == 0 || i == u.sentenceBreak + 1) word[0] = word[0].toUpper();
            if (!text.isEmpty()) text += QLatin1Char(' ');
            text += word;
            if (i == u.sentenceBreak) text += QLatin1Char('.');
        }
        return text;
    }

    // Moves the session's clock on; the recorder gets the audio of that time and the overlay's
    // meters a level every quarter second.
    void advance(double seconds) {
        m_sessionTime += seconds;
        m_capture.feedRecorder(seconds);
        m_levelOwed += seconds;
        while (m_levelOwed >= 0.25) {
            m_levelOwed -= 0.25;
            m_capture.reportLevel(MeetingAudioSource::system, 0.2f + 0.6f * static_cast<float>(m_random() % 100) / 100.f);
            m_capture.reportLevel(MeetingAudioSource::microphone, 0.1f * static_cast<float>(m_random() % 100) / 100.f);
        }
        m_clock.advance(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)));
    }

    void step() {
        if (!m_current) {
            m_current = nextUtterance();
            m_spoken = 0;
        }
        Utterance& u = *m_current;
        auto engine = engineFor(u.lane);
        if (!engine) {
            std::fprintf(stderr, "no engine on the lane: the session is not running\n");
            if (finished) finished();
            return;
        }
        if (m_spoken < u.words.size()) {
            const qsizetype words = std::min<qsizetype>(m_options.wordsPerPartial, u.words.size() - m_spoken);
            m_spoken += words;
            engine->send(STTPartial{u.id, textOf(u, static_cast<int>(m_spoken)), u.start, QStringLiteral("en")});
            advance(partialStep * static_cast<double>(words));
        } else {
            if (u.retracted) engine->send(STTRetract{u.id});
            else engine->send(STTFinal{u.id, textOf(u, static_cast<int>(u.words.size())) + QLatin1Char('.'), u.start,
                                       m_sessionTime, QStringLiteral("en")});
            m_current.reset();
            advance(pauseAfter);
        }
        ++m_events;

        const int minute = static_cast<int>(m_sessionTime / 60.0);
        if (minute >= m_nextReport) {
            print(minute);
            m_nextReport += m_options.reportEvery;
        }
        if (m_sessionTime >= m_options.minutes * 60.0) {
            if (finished) finished();
            return;
        }
        // Back to the event loop between events, as the application is.
        QTimer::singleShot(0, this, [this] { step(); });
    }

public:
    void print(int minute) {
        const MemorySample s = sampleMemory();
        samples.push_back(s);
        std::printf("%8d %8.1f %8.1f %8.1f %8lld %8lld %6d %9lld %7.1f\n", minute, s.rssMB, s.anonMB, s.heapMB,
                    static_cast<long long>(m_state.assembler().segments().size()),
                    static_cast<long long>(m_state.subtitleStore().recent().size()), m_rowCount(),
                    static_cast<long long>(m_events), m_wall.elapsed() / 1000.0);
        std::fflush(stdout);
        if (minute == 0) m_nextReport = m_options.reportEvery;
    }

private:
    AppState& m_state;
    ManualClock& m_clock;
    CaptureAudio& m_capture;
    std::function<int()> m_rowCount;
    Options m_options;
    std::mt19937 m_random;
    std::optional<Utterance> m_current;
    qsizetype m_spoken = 0;
    double m_sessionTime = 0;
    double m_levelOwed = 0;
    long long m_events = 0;
    int m_nextReport = 0;
    QElapsedTimer m_wall;
    MemorySample m_start;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--minutes" && hasValue) options.minutes = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--report-every" && hasValue) options.reportEvery = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--words-per-partial" && hasValue) options.wordsPerPartial = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--seed" && hasValue) options.seed = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (arg == "--no-recording") options.recording = false;
        else if (arg == "--history-window") options.historyWindow = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--minutes N] [--report-every N] [--no-recording] [--history-window] "
                         "[--words-per-partial N] [--seed N]\n",
                         argv[0]);
            return 2;
        }
    }

    // Settings, frames, the store and the recording live in a folder of their own.
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    AppSettings settings(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
    settings.setSttEngine(STTEngineKind::whisper);
    settings.setTranslationEngine(TranslationEngineKind::mlx);
    settings.setSourceLanguage(QStringLiteral("en"));
    settings.setTargetLanguage(QStringLiteral("ko"));
    settings.setMicrophoneLanguage(QStringLiteral("en"));
    settings.setCaptureMicrophoneAudio(true);
    settings.setSaveMeetingAudio(options.recording);
    settings.setTranscriptFolderPath(QString());
    settings.setOverlayClickThrough(false);
    settings.setShowOriginalText(true);

    auto clock = std::make_shared<ManualClock>();
    auto capture = std::make_shared<FakeCapture>();
    CaptureAudio captureAudio(*capture);
    AppServices services;
    services.clock = clock;
    services.capture = capture;
    services.overlay = std::make_shared<OverlaySessionHost>(
        nullptr, [] { return std::make_unique<OverlayPanel>(std::make_shared<FixedFrame>()); }, clock);
    services.notifications = std::make_shared<FakeNotifications>();
    services.makeSTTEngine = [](const STTEngineRequest& request) { return std::make_shared<FakeSTTEngine>(request); };
    services.makeTranslationEngine = [](const TranslationEngineRequest&) {
        return std::make_shared<InstantTranslationEngine>();
    };
    services.readKeychain = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    services.createRecorder = [&dir](MeetingAudioRecorder::FailureCallback onFailure) {
        return std::make_shared<MeetingAudioRecorder>(
            dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".m4a")), std::move(onFailure));
    };
    services.presentAlert = [](AlertRequest request) -> QCoro::Task<int> {
        std::fprintf(stderr, "alert: %s %s\n", qPrintable(request.message), qPrintable(request.informativeText));
        co_return 0;
    };
    services.exportMeeting = [](QObject*, const QString&) {};

    AppState state(settings, services);
    AppStateController controller(state);

    // The history store is a real file, as the application has it.
    auto container = ModelContainer::open(dir.filePath(QStringLiteral("history.store")));
    HistoryWriter historyWriter(container->mainContext(), clock);
    HistoryMeetingWriter meetingWriter(historyWriter);
    AppEntryOptions entry;
    entry.runningTests = true;  // no update check, no start-up wiring
    entry.updateFeedUrl = QUrl(QStringLiteral("http://127.0.0.1:9/feed.json"));
    entry.clock = clock;
    entry.openHistoryStore = [&](bool) {
        state.setHistoryWriter(&meetingWriter);
        return true;
    };
    QPointer<HistoryWindowView> historyView;
    entry.makeHistoryWindowContent = [&](QWidget* window) -> QWidget* {
        HistoryWindowServices history;
        history.container = container;
        history.historyWriter = &historyWriter;
        history.appState = &state;
        history.settings = &settings;
        history.makeMeetingDetail = [&](Meeting& meeting, const HistoryWindowServices&, QWidget* parent) -> QWidget* {
            MeetingDetailView::Services detail;
            detail.exportMeeting = [](Meeting&, const QString&) {};
            detail.parseSummary = [](const QString& text) {
                const MeetingSummaryPresentation p(text);
                return MeetingSummarySections{p.overview, p.discussions, p.decisions, p.actions, p.questions};
            };
            return new MeetingDetailView(container->mainContext(), settings, meeting.persistentModelID(),
                                         std::move(detail), parent);
        };
        historyView = new HistoryWindowView(std::move(history), window);
        return historyView;
    };
    VeluntApp app(controller, entry);
    if (options.historyWindow) app.menuActions().openHistoryWindow(MenuBarActions::WindowMode::records);

    auto* host = static_cast<OverlaySessionHost*>(services.overlay.get());
    auto rowCount = [host] {
        OverlayPanel* panel = host->panel();
        return panel ? static_cast<int>(panel->findChildren<SubtitleSegmentRowView*>().size()) : 0;
    };

    state.startSession(TranslationSessionMode::recording, SpeakerMode::sourceSeparated);
    QElapsedTimer waited;
    waited.start();
    while (!state.status().is(AppState::TranslationStatus::Kind::translating) && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!state.status().is(AppState::TranslationStatus::Kind::translating)) {
        std::fprintf(stderr, "the session did not start: %s\n", qPrintable(state.status().failureText()));
        return 1;
    }

    // With the history window open, the meeting being recorded is the one it shows.
    if (historyView && historyWriter.currentMeeting()) historyView->select(historyWriter.currentMeeting()->persistentModelID());

    std::printf("session of %d simulated minutes, overlay %s, recording %s, history window %s\n", options.minutes,
                qPrintable(QGuiApplication::platformName()), options.recording ? "on" : "off",
                options.historyWindow ? "open" : "closed");
    SessionDriver driver(state, *clock, captureAudio, rowCount, options);
    int result = 0;
    driver.finished = [&] {
        state.stopSession();
        auto* drain = new QTimer(&driver);
        drain->setInterval(10);
        QObject::connect(drain, &QTimer::timeout, &driver, [&, drain] {
            clock->advance(100ms);
            if (state.isTearingDown()) return;
            drain->stop();
            drain->deleteLater();
            // Let the stop's last deletions and saves run, then measure.
            QTimer::singleShot(500, &driver, [&] {
                const MemorySample after = sampleMemory();
                const auto& s = driver.samples;
                std::printf("after the stop: rss %.1f MB, anon %.1f MB, heap %.1f MB\n", after.rssMB, after.anonMB,
                            after.heapMB);
                if (s.size() >= 3) {
                    const double spans = static_cast<double>(s.size() - 2);
                    std::printf("growth per %d minutes after the first %d: rss %+.2f MB, anon %+.2f MB, heap %+.2f MB\n",
                                options.reportEvery, options.reportEvery, (s.back().rssMB - s[1].rssMB) / spans,
                                (s.back().anonMB - s[1].anonMB) / spans, (s.back().heapMB - s[1].heapMB) / spans);
                }
                QCoreApplication::quit();
            });
        });
        drain->start();
    };
    driver.begin();
    result = application.exec();
    return result;
}
