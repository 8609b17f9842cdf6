// What leaving our own playback out of the system lane costs. Other programs (`paplay`, 1 or 10
// of them) play noise on the default output while the lane records, either the output's whole
// monitor (one recording stream) or the other programs' streams each on its own, mixed on the
// monitor's timeline. Printed per case:
//   - added latency: how much later the programs' sound starts in the lane than on the monitor
//     that the same recording reads beside it, in the server's samples (both arrive in the same
//     callback, so this is all the delay the mix adds);
//   - the CPU time of this process and of the sound server, per second recorded.
//
//   system_lane_bench [--seconds N]   (on the test sound server: VELUNT_TEST_PULSE_PID names it)

#include "audio/pulse_connection.h"
#include "core/pcm_buffer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace velunt;

namespace {

constexpr int kRate = 48000;

double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A process's user and system time from /proc, in seconds; 0 when it cannot be read.
double processCpuSeconds(long pid) {
    if (pid <= 0) return 0;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 3 on; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// 16-bit mono WAV.
bool writeWav(const QString& path, const std::vector<float>& samples) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    const auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    const auto dataBytes = static_cast<quint32>(samples.size() * 2);
    QByteArray out = "RIFF" + le32(36 + dataBytes) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(kRate) + le32(kRate * 2) +
                     le16(2) + le16(16) + "data" + le32(dataBytes);
    for (float x : samples) out += le16(static_cast<quint16>(static_cast<qint16>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767))));
    return file.write(out) == out.size();
}

// One second of silence, then noise: the onset marks when the program's sound begins.
QString noiseFile(const QTemporaryDir& dir, int index, double seconds) {
    std::mt19937 random(static_cast<unsigned>(index + 1));
    std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
    std::vector<float> samples(static_cast<std::size_t>((1 + seconds) * kRate), 0.0f);
    for (std::size_t i = kRate; i < samples.size(); ++i) samples[i] = noise(random);
    const QString path = dir.filePath(QStringLiteral("noise%1.wav").arg(index));
    writeWav(path, samples);
    return path;
}

std::size_t onset(const std::vector<float>& samples) {
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > 0.004f) return i;
    return samples.size();
}

struct Result {
    double addedLatencyMs = -1;
    double ownCpuMsPerSecond = 0;
    double serverCpuMsPerSecond = 0;
};

Result measure(PulseRecordStream::Device device, int programs, double seconds, const QTemporaryDir& dir, long server) {
    std::mutex mutex;
    std::vector<float> monitor, lane;
    PulseRecordStream::Events events;
    events.onDevice = [&](const void* data, std::size_t bytes, const AudioFormat&) {
        const std::lock_guard lock(mutex);
        const auto* from = static_cast<const float*>(data);
        monitor.insert(monitor.end(), from, from + bytes / sizeof(float));
    };
    events.onData = [&](const void* data, std::size_t bytes, const AudioFormat&) {
        const std::lock_guard lock(mutex);
        const auto* from = static_cast<const float*>(data);
        lane.insert(lane.end(), from, from + bytes / sizeof(float));
    };
    auto stream = std::make_unique<PulseRecordStream>(device, events, "Velunt system audio");
    std::vector<std::unique_ptr<QProcess>> players;
    for (int i = 0; i < programs; ++i) {
        auto player = std::make_unique<QProcess>();
        player->start(QStringLiteral("paplay"), {noiseFile(dir, i, seconds + 3)});
        player->waitForStarted(30000);
        players.push_back(std::move(player));
    }
    const double own0 = ownCpuSeconds();
    const double server0 = processCpuSeconds(server);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Result result;
    result.ownCpuMsPerSecond = (ownCpuSeconds() - own0) * 1000 / seconds;
    result.serverCpuMsPerSecond = (processCpuSeconds(server) - server0) * 1000 / seconds;
    stream.reset();
    for (auto& player : players) {
        player->kill();
        player->waitForFinished(30000);
    }
    const std::size_t heard = onset(monitor);
    const std::size_t laneHeard = onset(lane);
    if (heard < monitor.size() && laneHeard < lane.size())
        result.addedLatencyMs = (static_cast<double>(laneHeard) - static_cast<double>(heard)) * 1000 / kRate;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds") seconds = std::stod(argv[i + 1]);
    const long server = qEnvironmentVariableIntValue("VELUNT_TEST_PULSE_PID");
    QTemporaryDir dir;
    struct Case {
        const char* name;
        PulseRecordStream::Device device;
        int programs;
    };
    const Case cases[] = {
        {"whole-monitor", PulseRecordStream::Device::defaultSinkMonitor, 1},
        {"other-programs", PulseRecordStream::Device::defaultSinkOtherPrograms, 1},
        {"whole-monitor", PulseRecordStream::Device::defaultSinkMonitor, 10},
        {"other-programs", PulseRecordStream::Device::defaultSinkOtherPrograms, 10},
    };
    for (const Case& c : cases) {
        try {
            const Result r = measure(c.device, c.programs, seconds, dir, server);
            std::printf("system-lane %s programs %d added-latency-ms %.1f cpu-ms-per-s %.2f server-cpu-ms-per-s %.2f\n", c.name,
                        c.programs, r.addedLatencyMs, r.ownCpuMsPerSecond, r.serverCpuMsPerSecond);
        } catch (const std::exception& e) {
            std::printf("system-lane %s programs %d failed: %s\n", c.name, c.programs, e.what());
        }
        std::fflush(stdout);
    }
    return 0;
}
