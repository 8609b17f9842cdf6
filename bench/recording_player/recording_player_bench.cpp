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
//   recording_player_bench [--rounds N] [--device SOURCE]   (SOURCE: @DEFAULT_MONITOR@ unless given)

#include "audio/meeting_audio_recorder.h"
#include "history_window/recording_playback.h"
#include "support/sink_monitor.h"
#include "support/tone_recording.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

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

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir data;
    // The recordings stay out of the user's folder.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QGuiApplication app(argc, argv);
    int rounds = 5;
    QString device = QStringLiteral("@DEFAULT_MONITOR@");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds")) rounds = std::max(1, args[++i].toInt());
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
    return failures ? 1 : 0;
}
