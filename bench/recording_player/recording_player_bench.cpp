// How long Play takes to be heard in the recording card's player. A recording made by the
// application's own recorder (a tone) is loaded into the card's playback (our own stream on the
// sound server) and played the ways a user plays it, while `parec` records the speakers' monitor:
//   - the first play, a while after loading;
//   - play after a pause;
//   - play after a move while paused;
//   - play after the recording has played to its end.
// The latency is counted in the sound server's own samples (not this process's clock): from the
// call to play() to the first 10 ms of sound on the monitor. Each case prints its median and its
// longest over the rounds.
//
// Then the same under load: `stress-ng --cpu 3` on three cores, with this process pinned to the
// same three, plays the recording of 60 s through; `paplay` plays the same sound at the same
// moment on an output of its own (a null sink this benchmark puts up), as a standard player does.
// Counted on both monitors: the silences within the sound (each run of silent 10 ms windows
// between its first and last sound is one gap). Before it, under the same load, play and pause a
// few times: how long until Play is heard and until Pause is silent (medians). One line sums it:
//   player-under-load gaps N gap-ms N play-heard-ms N pause-silent-ms N paplay-gaps N
//
//   recording_player_bench [--rounds N] [--device SOURCE] [--no-load]
//   (SOURCE: @DEFAULT_MONITOR@ unless given)

#include "audio/meeting_audio_recorder.h"
#include "history_window/recording_playback.h"
#include "support/sink_monitor.h"
#include "support/tone_recording.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace velunt;

namespace {

constexpr int kRate = 48000;

using test::SinkMonitor;

bool waitFor(const std::function<bool()>& done, int milliseconds = 60000) {
    return SinkMonitor::waitUntil(done, std::chrono::milliseconds(milliseconds));
}

// Plays and returns the seconds until the sound is heard, or none within 20 s.
std::optional<double> playAndListen(RecordingPlayback& playback, SinkMonitor& monitor) {
    const std::size_t pressed = monitor.size();
    if (!playback.play()) return std::nullopt;
    const auto sound = monitor.waitForSound(pressed, std::chrono::seconds(20));
    if (!sound) return std::nullopt;
    return static_cast<double>(*sound - pressed) / kRate;
}

// Runs of silent 10 ms windows between the first and the last sound of `from`..`to`: how many, and
// their milliseconds in all.
struct Gaps {
    int count = 0;
    int milliseconds = 0;
};
Gaps silences(const SinkMonitor& monitor, std::size_t from, std::size_t to) {
    constexpr std::size_t window = kRate / 100;
    constexpr double level = 0.05;
    std::vector<bool> sound;
    for (std::size_t at = from; at + window <= to; at += window) sound.push_back(monitor.rms(at, window) > level);
    const auto first = std::find(sound.begin(), sound.end(), true);
    const auto last = std::find(sound.rbegin(), sound.rend(), true);
    Gaps gaps;
    if (first == sound.end()) return gaps;
    bool inGap = false;
    for (auto it = first; it != last.base(); ++it) {
        if (!*it) {
            gaps.milliseconds += 10;
            if (!inGap) ++gaps.count;
        }
        inGap = !*it;
    }
    return gaps;
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool run(const QString& program, const QStringList& arguments, QString* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) return false;
    if (output) *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return process.exitCode() == 0;
}

// The first `count` processors this process may run on, as a list for taskset ("0,1,2"); this
// process (and the threads it starts from now on) is pinned to them.
QString pinTo(int count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return {};
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    QStringList list;
    for (int cpu = 0; cpu < CPU_SETSIZE && list.size() < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            list << QString::number(cpu);
        }
    if (sched_setaffinity(0, sizeof(chosen), &chosen) != 0) return {};
    return list.join(u',');
}

// The player beside a CPU hog on its own cores, and paplay beside it; prints the summary line.
bool underLoad(const QString& file, SinkMonitor& monitor, int rounds) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("same.wav"));
    if (!run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file, wav})) {
        std::fprintf(stderr, "ffmpeg could not decode the recording\n");
        return false;
    }
    // paplay's own output, so that the two are told apart.
    QString module;
    if (!run(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                       QStringLiteral("sink_name=velunt_bench_paplay"), QStringLiteral("rate=48000"),
                                       QStringLiteral("channels=1")},
             &module)) {
        std::fprintf(stderr, "could not put up an output for paplay\n");
        return false;
    }
    struct Unload {
        QString module;
        ~Unload() { run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module}); }
    } unload{module};
    SinkMonitor paplayMonitor(QStringLiteral("velunt_bench_paplay.monitor"), 10);
    if (!waitFor([&] { return paplayMonitor.size() > 0; }, 30000)) {
        std::fprintf(stderr, "parec records nothing from paplay's output\n");
        return false;
    }

    const QString cores = pinTo(3);
    if (cores.isEmpty()) {
        std::fprintf(stderr, "could not pin this process\n");
        return false;
    }
    QProcess stress;
    stress.start(QStringLiteral("stress-ng"), {QStringLiteral("--cpu"), QStringLiteral("3"), QStringLiteral("--taskset"), cores,
                                               QStringLiteral("--timeout"), QStringLiteral("600"), QStringLiteral("--quiet")});
    if (!stress.waitForStarted(30000)) {
        std::fprintf(stderr, "stress-ng did not start\n");
        return false;
    }
    struct Stop {
        QProcess& process;
        ~Stop() {
            process.terminate();
            if (!process.waitForFinished(30000)) process.kill();
            process.waitForFinished(30000);
        }
    } stopStress{stress};
    monitor.wait(2);

    StreamRecordingPlayback playback;
    bool loaded = false;
    QObject::connect(&playback, &RecordingPlayback::loaded, [&] { loaded = true; });
    playback.load(QUrl::fromLocalFile(file));
    if (!waitFor([&] { return loaded; })) {
        std::fprintf(stderr, "the recording did not load under load\n");
        return false;
    }
    std::vector<double> heard;
    std::vector<double> silent;
    for (int round = 0; round < rounds; ++round) {
        monitor.wait(1);
        const std::size_t pressed = monitor.size();
        playback.play();
        if (const auto sound = monitor.waitForSound(pressed, std::chrono::seconds(20)))
            heard.push_back(static_cast<double>(*sound - pressed) / kRate);
        monitor.wait(1.5);
        const std::size_t paused = monitor.size();
        playback.pause();
        monitor.wait(1.5);
        // The end of the last 10 ms with sound after the pause.
        std::size_t end = paused;
        for (std::size_t at = paused; at + kRate / 100 <= monitor.size(); at += kRate / 100)
            if (monitor.rms(at, kRate / 100) > 0.05) end = at + kRate / 100;
        silent.push_back(static_cast<double>(end - paused) / kRate);
    }

    playback.stop();
    monitor.wait(1);
    QProcess paplay;
    const std::size_t playerFrom = monitor.size();
    const std::size_t paplayFrom = paplayMonitor.size();
    playback.play();
    paplay.start(QStringLiteral("taskset"), {QStringLiteral("-c"), cores, QStringLiteral("paplay"),
                                             QStringLiteral("--device=velunt_bench_paplay"), wav});
    waitFor([&] { return playback.atEnd() && paplay.state() == QProcess::NotRunning; }, 180000);
    monitor.wait(1);
    const Gaps player = silences(monitor, playerFrom, monitor.size());
    const Gaps standard = silences(paplayMonitor, paplayFrom, paplayMonitor.size());
    std::printf("\nUnder load (stress-ng --cpu 3 on cores %s, this process and paplay pinned to them):\n", qPrintable(cores));
    std::printf("player-under-load gaps %d gap-ms %d play-heard-ms %.0f pause-silent-ms %.0f paplay-gaps %d\n", player.count,
                player.milliseconds, median(heard) * 1000, median(silent) * 1000, standard.count);
    std::printf("  (paplay's gaps: %d ms in all; plays heard %zu of %d)\n", standard.milliseconds, heard.size(), rounds);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir data;
    // The recordings stay out of the user's folder.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QGuiApplication app(argc, argv);
    int rounds = 5;
    bool load = true;
    QString device = QStringLiteral("@DEFAULT_MONITOR@");
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--no-load")) load = false;
        else if (i + 1 >= args.size()) break;
        else if (args[i] == QLatin1String("--rounds")) rounds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--device")) device = args[++i];
    }

    const QString file = MeetingAudioRecorder::recordingURL(test::writeRecording(6)).value_or(QString());
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        std::fprintf(stderr, "could not write the recording\n");
        return 1;
    }
    SinkMonitor monitor(device, 10);
    if (!waitFor([&] { return monitor.size() > 0; }, 30000)) {
        std::fprintf(stderr, "parec records nothing from %s\n", qPrintable(device));
        return 1;
    }

    const std::vector<std::string> order = {"first play, 1 s after loading", "after a pause", "after a move while paused",
                                            "after the end"};
    std::map<std::string, std::vector<double>> latencies;
    int failures = 0;
    const auto measure = [&](const std::string& name, RecordingPlayback& playback) {
        const auto latency = playAndListen(playback, monitor);
        if (latency) latencies[name].push_back(*latency);
        else ++failures;
        std::printf("  %-32s %s\n", name.c_str(), latency ? qPrintable(QString::number(*latency * 1000, 'f', 0) + QStringLiteral(" ms")) : "not heard");
        std::fflush(stdout);
    };
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d\n", round + 1);
        StreamRecordingPlayback playback;
        bool loaded = false;
        QObject::connect(&playback, &RecordingPlayback::loaded, [&] { loaded = true; });
        playback.load(QUrl::fromLocalFile(file));
        if (!waitFor([&] { return loaded; })) {
            std::fprintf(stderr, "the recording did not load\n");
            return 1;
        }
        monitor.wait(1);
        measure(order[0], playback);
        monitor.wait(1);
        playback.pause();
        monitor.wait(1);
        measure(order[1], playback);
        monitor.wait(0.5);
        playback.pause();
        playback.setCurrentTime(4.5);
        monitor.wait(1);
        measure(order[2], playback);
        waitFor([&] { return playback.atEnd(); });
        monitor.wait(1);
        measure(order[3], playback);
        monitor.wait(0.5);
        playback.stop();
        monitor.wait(0.5);
    }

    std::printf("\nPlay until heard (ms), %d rounds:\n", rounds);
    std::printf("  %-32s %8s %8s\n", "", "median", "longest");
    for (const std::string& name : order) {
        std::vector<double> values = latencies[name];
        if (values.empty()) continue;
        std::sort(values.begin(), values.end());
        std::printf("  %-32s %8.0f %8.0f\n", name.c_str(), values[values.size() / 2] * 1000, values.back() * 1000);
    }
    if (failures) std::printf("  %d plays were not heard within 20 s\n", failures);
    std::fflush(stdout);

    if (load) {
        const QString minute = MeetingAudioRecorder::recordingURL(test::writeRecording(60)).value_or(QString());
        if (minute.isEmpty() || !underLoad(minute, monitor, std::max(rounds, 5))) return 1;
    }
    return failures ? 1 : 0;
}
