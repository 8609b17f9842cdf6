// The overlay's main-thread time per change of the subtitle store, with 20, 100 and 200 rows in
// the list. The whole overlay view is shown (offscreen unless a display is given) at its default
// size, following the newest line, and each change is timed until the event loop has handled
// what it caused: the list's rebuild, the layout and the repaint.
//
// The changes come in the order a session makes them: partial results that grow the newest line,
// the line turning final, its translation arriving, and a new line (the oldest leaving, so that
// the number of rows stays put); `partial` is partial results alone. `Change` is the time from
// the change until its layout and repaint are done; `ChangeAndAnimations` the main thread's
// processor time for the change and the frames of the rise and fade-in that follow it.
//
//   overlay_list_bench [Google Benchmark flags, e.g. --benchmark_repetitions=5]

#include "audio/overlay_level_meter.h"
#include "overlay/overlay_actions.h"
#include "overlay/overlay_transcription_controls.h"
#include "overlay/subtitle_overlay_view.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <random>

using namespace velunt;

namespace {

const char* const kWords[] = {
    "the", "roadmap", "for", "next", "quarter", "we", "should", "ship", "export", "first", "and", "then",
    "look", "at", "the", "numbers", "again", "customers", "keep", "asking", "about", "pricing", "I",
    "think", "that", "works", "but", "the", "release", "date", "is", "tight", "can", "you", "check",
};
const char* const kKoreanWords[] = {
    "다음", "분기", "로드맵을", "먼저", "내보내기", "기능을", "출시하고", "그다음에", "숫자를", "다시",
    "봅시다", "고객들이", "가격에", "대해", "계속", "묻고", "있어요", "일정이", "빠듯합니다",
};

template <std::size_t N>
QString words(std::mt19937& random, const char* const (&list)[N], int count) {
    QStringList picked;
    for (int i = 0; i < count; ++i) picked << QString::fromUtf8(list[random() % N]);
    return picked.join(QLatin1Char(' '));
}

class NoLevels : public OverlayLevelSource {
public:
    OverlayLevels takeLevels() override { return {}; }
};

// What the change left for the event loop: the list's layout request and the repaint. Timers
// (the frames of the rise and fade-in that follow) are not part of it.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
}

// Runs the event loop, idle between events, for `ms` milliseconds.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Time for the rise and fade-in of a change to end (260 and 200 ms) with room to spare.
constexpr int kAnimationsMs = 320;

// A running session's overlay with `rows` final, mostly translated lines, both speakers.
class Overlay {
public:
    explicit Overlay(int rows) : m_random(rows) {
        m_settings = std::make_unique<AppSettings>(openDefaults(m_folder.filePath(QStringLiteral("settings.json"))));
        m_store.setPhase(PipelinePhase::listening());
        m_controls.setCanPauseTranscription(true);
        m_controls.setCanToggleRecording(true);
        QList<SubtitleSegment> segments;
        for (int i = 0; i < rows; ++i) segments.push_back(finalLine());
        m_store.setRecent(segments);
        m_view = std::make_unique<SubtitleOverlayView>(&m_store, m_settings.get(), &m_controls, &m_levels, OverlayActions{});
        m_view->resize(480, 260);
        m_view->show();
        settle();
    }

    // One change of the store, in the order a session makes them.
    void change() {
        switch (m_step++ % 8) {
            case 0:
                // A new line: the oldest leaves first so that the number of rows stays.
                m_store.remove(m_store.recent().first().id);
                m_current = {};
                m_current.id = QUuid::createUuid();
                m_current.speakerRole = m_random() % 2 ? TranscriptSpeakerRole::me : TranscriptSpeakerRole::remote;
                m_current.originalText = words(m_random, kWords, 2);
                m_store.upsert(m_current);
                break;
            case 6:
                m_current.isFinal = true;
                m_store.upsert(m_current);
                break;
            case 7: m_store.setTranslation(words(m_random, kKoreanWords, 8), m_current.id); break;
            default: partial(); break;
        }
    }

    // A partial result: the newest line grows by a few words.
    void partial() {
        if (m_current.id.isNull() || m_current.isFinal || m_current.originalText.size() > 160) {
            m_current = {};
            m_current.id = QUuid::createUuid();
            m_current.speakerRole = TranscriptSpeakerRole::remote;
            m_store.remove(m_store.recent().first().id);
        }
        m_current.originalText += QLatin1Char(' ') + words(m_random, kWords, 3);
        m_store.upsert(m_current);
    }

private:
    SubtitleSegment finalLine() {
        SubtitleSegment s;
        s.id = QUuid::createUuid();
        s.isFinal = true;
        s.speakerRole = m_random() % 2 ? TranscriptSpeakerRole::me : TranscriptSpeakerRole::remote;
        s.originalText = words(m_random, kWords, 4 + int(m_random() % 24));
        if (m_random() % 5 != 0) s.translatedText = words(m_random, kKoreanWords, 3 + int(m_random() % 16));
        return s;
    }

    QTemporaryDir m_folder;
    std::mt19937 m_random;
    std::unique_ptr<AppSettings> m_settings;
    SubtitleStore m_store;
    OverlayTranscriptionControls m_controls;
    NoLevels m_levels;
    std::unique_ptr<SubtitleOverlayView> m_view;
    SubtitleSegment m_current;
    int m_step = 0;
};

// The change and what it leaves for the event loop, each change after the animations of the
// previous one have ended.
void Change(benchmark::State& state, void (Overlay::*change)()) {
    Overlay overlay(int(state.range(0)));
    double inChange = 0, inEvents = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        (overlay.*change)();
        const double t1 = threadSeconds();
        settle();
        inChange += t1 - t0;
        inEvents += threadSeconds() - t1;
        state.PauseTiming();
        runFor(kAnimationsMs);
        state.ResumeTiming();
    }
    // Processor time of the main thread: in the store's notification (the list's rebuild and the
    // view's refresh) and in the events it left (layout and repaint).
    state.counters["change_us"] = benchmark::Counter(inChange * 1e6 / double(state.iterations()));
    state.counters["events_us"] = benchmark::Counter(inEvents * 1e6 / double(state.iterations()));
}

// The main thread's processor time for a change and the animation frames that follow it.
void ChangeAndAnimations(benchmark::State& state, void (Overlay::*change)()) {
    Overlay overlay(int(state.range(0)));
    runFor(kAnimationsMs);
    for (auto _ : state) {
        const double start = threadSeconds();
        (overlay.*change)();
        runFor(kAnimationsMs);
        state.SetIterationTime(threadSeconds() - start);
    }
}

BENCHMARK_CAPTURE(Change, session, &Overlay::change)->Arg(20)->Arg(100)->Arg(200)->Iterations(64)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Change, partial, &Overlay::partial)->Arg(20)->Arg(100)->Arg(200)->Iterations(64)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ChangeAndAnimations, session, &Overlay::change)
    ->Arg(20)->Arg(100)->Arg(200)->Iterations(32)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
