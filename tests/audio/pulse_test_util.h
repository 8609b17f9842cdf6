#pragma once

// Helpers for tests against the test PulseAudio server (default sink "velunt_test", default
// source "velunt_mic_src" fed through the sink "velunt_mic").

#include "audio/pulse_connection.h"
#include "audio/speech_fixture.h"
#include "core/pcm_buffer.h"
#include "pipeline/audio_chunk.h"
#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace velunt::test {

// Runs the event loop until `done` holds, looking every 20 ms and sleeping in between until an
// event comes: the sound server, the players and the capture threads the test waits for keep the
// processors (a loop that looks every millisecond takes a busy machine's share from them). False
// when `timeout` passed first.
inline bool waitWhileIdle(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const QDeadlineTimer deadline(timeout);
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start();
    while (!done()) {
        if (deadline.hasExpired()) return done();
        loop.exec();
    }
    return true;
}

// Runs ffmpeg over a file: its error output (empty when it decodes cleanly) and the seconds
// decoded (mono, 48 kHz).
inline std::pair<QString, double> decodeWithFfmpeg(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-f"),
                                       QStringLiteral("f32le"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                                       QStringLiteral("48000"), QStringLiteral("-")});
    p.waitForFinished(120000);
    const double seconds = static_cast<double>(p.readAllStandardOutput().size()) / 4 / 48000;
    QString errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) errors += QStringLiteral(" (exit %1)").arg(p.exitCode());
    return {errors, seconds};
}

// The file as ffmpeg decodes it: mono float samples at 48 kHz. Nothing when ffmpeg did not end
// within a minute.
inline std::optional<std::vector<float>> decodedSamples(const QString& path) {
    QProcess decoder;
    decoder.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                             QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-ac"), QStringLiteral("1"),
                                             QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-")});
    if (!decoder.waitForFinished(60000)) return std::nullopt;
    const QByteArray bytes = decoder.readAllStandardOutput();
    std::vector<float> samples(static_cast<std::size_t>(bytes.size()) / 4);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 4);
    return samples;
}

inline std::vector<float> toneSamples(double seconds, double hz, float amplitude = 0.5f, int rate = 48000) {
    std::vector<float> v(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return v;
}

// A child process that plays or records; killed when it goes out of scope.
class ChildProcess {
public:
    ChildProcess(const QString& program, const QStringList& arguments) {
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(program, arguments);
        m_process.waitForStarted(30000);
    }
    ~ChildProcess() { end(); }
    void end() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

// Removes the test server's microphone (the remap source "velunt_mic_src") while it lives: only
// monitor sources are left. Restores it, as the default source, when it goes.
class WithoutMicrophone {
public:
    WithoutMicrophone() {
        QProcess list;
        list.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
        list.waitForFinished(30000);
        for (const QString& line : QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (!line.contains(QStringLiteral("module-remap-source")) || !line.contains(QStringLiteral("velunt_mic_src"))) continue;
            const QString module = line.section(QLatin1Char('\t'), 0, 0).trimmed();
            removed = QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module}) == 0;
        }
    }
    ~WithoutMicrophone() {
        if (!removed) return;
        // The monitor that stood in as the default source: recordings on it follow the default
        // when it changes back, and are moved back to it.
        const QString standIn = pactl({QStringLiteral("get-default-source")}).trimmed();
        pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"), QStringLiteral("source_name=velunt_mic_src"),
               QStringLiteral("master=velunt_mic.monitor")});
        pactl({QStringLiteral("set-default-source"), QStringLiteral("velunt_mic_src")});
        QString micIndex;
        for (const QString& line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}).split(QLatin1Char('\n')))
            if (line.section(QLatin1Char('\t'), 1, 1) == QStringLiteral("velunt_mic_src")) micIndex = line.section(QLatin1Char('\t'), 0, 0);
        for (const QString& line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}).split(QLatin1Char('\n'))) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() < 4 || fields[1] != micIndex || !fields[3].contains(QStringLiteral("protocol-native"))) continue;
            pactl({QStringLiteral("move-source-output"), fields[0], standIn});
        }
    }
    static QString pactl(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("pactl"), arguments);
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    WithoutMicrophone(const WithoutMicrophone&) = delete;
    WithoutMicrophone& operator=(const WithoutMicrophone&) = delete;

    bool removed = false;
};

// Plays mono float samples (48 kHz) on a sink: the default one, or the given device.
inline std::unique_ptr<ChildProcess> play(const QTemporaryDir& dir, const QString& name, const std::vector<float>& samples,
                                          const QString& device = {}) {
    const QString path = dir.filePath(name);
    writeWav16(path, samples, 48000);
    QStringList arguments;
    if (!device.isEmpty()) arguments << QStringLiteral("--device=") + device;
    arguments << path;
    return std::make_unique<ChildProcess>(QStringLiteral("paplay"), arguments);
}

// Energy share of a frequency in mono samples. The DFT bin is taken over 100 ms windows and
// the energies summed, so a gap or a phase jump in captured audio (a late block under load)
// does not cancel the tone out the way one transform over the whole signal would.
inline double toneShare(const std::vector<float>& s, double hz, double rate = 48000) {
    const std::size_t window = static_cast<std::size_t>(rate / 10);
    double toneEnergy = 0, total = 0;
    for (std::size_t start = 0; start < s.size(); start += window) {
        const std::size_t n = std::min(window, s.size() - start);
        double re = 0, im = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = s[start + i];
            const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
            re += x * std::cos(phase);
            im += x * std::sin(phase);
            total += x * x;
        }
        toneEnergy += 2 * (re * re + im * im) / static_cast<double>(n);
    }
    return total > 0 ? toneEnergy / total : 0;
}

inline float peakOf(const std::vector<float>& s) {
    float p = 0;
    for (float x : s) p = std::max(p, std::abs(x));
    return p;
}

// Channel 0 of a chunk as floats.
inline std::vector<float> channel0(const AudioChunk& chunk) {
    const auto& b = *chunk.buffer;
    auto plane = b.floatPlane(0);
    const int stride = b.samplesPerFrameInPlane();
    std::vector<float> v(static_cast<std::size_t>(b.frameLength()));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = plane[i * static_cast<std::size_t>(stride)];
    return v;
}

// Reads everything a lane stream has now (into `into` when given); true once it ended.
inline bool drain(AudioStream& stream, std::vector<AudioChunk>* into = nullptr) {
    bool ended = false;
    while (auto chunk = stream.tryReceive(&ended)) {
        if (into) into->push_back(std::move(*chunk));
    }
    return ended;
}

// Channel 0 of the chunks, one after the other.
inline std::vector<float> joined(const std::vector<AudioChunk>& chunks) {
    std::vector<float> all;
    for (const auto& c : chunks) {
        const auto s = channel0(c);
        all.insert(all.end(), s.begin(), s.end());
    }
    return all;
}

// The share of a tone in the newest `seconds` of what a lane received (48 kHz); none while less
// than 100 ms came or while that stretch is near silence.
inline double recentShare(const std::vector<AudioChunk>& chunks, double hz, double seconds = 0.5) {
    const auto all = joined(chunks);
    const auto n = std::min(all.size(), static_cast<std::size_t>(seconds * 48000));
    if (n < 4800) return 0;
    const std::vector<float> tail(all.end() - static_cast<std::ptrdiff_t>(n), all.end());
    if (peakOf(tail) < 0.05f) return 0;
    return toneShare(tail, hz);
}

// Sets an environment variable for a scope (the server address, to make connections fail).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had) qputenv(m_name, m_old);
        else qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// A sound server of the test's own on a socket of its own, with one output (the null sink
// "private_out", the default sink) and one microphone (the remap source "private_mic_src" on the
// null sink "private_mic"'s monitor, the default source), or with the output alone: it can be
// stopped and started again at the same address, the way a user's sound server is restarted, or
// stopped with a signal. Like a desktop's server, it puts up its placeholder output "auto_null"
// while it has no other (module-always-sink).
class PrivateSoundServer {
public:
    enum class Devices { outputAndMicrophone, outputOnly };

    explicit PrivateSoundServer(Devices devices = Devices::outputAndMicrophone) : m_devices(devices) {
        QDir(m_dir.path()).mkpath(QStringLiteral("run"));
        QDir(m_dir.path()).mkpath(QStringLiteral("state"));
    }
    ~PrivateSoundServer() { stop(); }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    QByteArray address() const { return "unix:" + m_dir.filePath(QStringLiteral("run/native")).toUtf8(); }

    // Starts the server and waits until it answers.
    bool start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("PULSE_COOKIE"), m_dir.filePath(QStringLiteral("state/cookie")));
        m_server.setProcessEnvironment(env);
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.setStandardErrorFile(QProcess::nullDevice());
        // Shared memory off, as on the run's own server (scripts/with-test-services.sh says why).
        QStringList arguments{QStringLiteral("--daemonize=no"), QStringLiteral("--disable-shm=yes"), QStringLiteral("--system=false"),
                              QStringLiteral("--exit-idle-time=-1"),
                              QStringLiteral("--disallow-exit"), QStringLiteral("-n"),
                              QStringLiteral("--log-target=file:") + m_dir.filePath(QStringLiteral("log")), QStringLiteral("-L"),
                              QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1 auth-cookie-enabled=0")
                                  .arg(m_dir.filePath(QStringLiteral("run/native"))),
                              QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=private_out rate=48000 channels=1")};
        const bool microphone = m_devices == Devices::outputAndMicrophone;
        if (microphone) {
            arguments << QStringLiteral("-L") << QStringLiteral("module-null-sink sink_name=private_mic rate=48000 channels=1")
                      << QStringLiteral("-L")
                      << QStringLiteral("module-remap-source source_name=private_mic_src master=private_mic.monitor");
        }
        arguments << QStringLiteral("-L") << QStringLiteral("module-always-sink");
        m_server.start(QStringLiteral("pulseaudio"), arguments);
        if (!m_server.waitForStarted(30000)) return false;
        // Asked every 100 ms until it answers; `pactl` fails at once while nobody listens.
        const QDeadlineTimer deadline(std::chrono::seconds(60));
        while (m_server.state() == QProcess::Running && !deadline.hasExpired()) {
            if (!microphone || pactl({QStringLiteral("set-default-source"), QStringLiteral("private_mic_src")})) {
                if (pactl({QStringLiteral("set-default-sink"), QStringLiteral("private_out")})) return true;
            }
            QThread::msleep(100);
        }
        return false;
    }
    void stop() {
        if (m_server.state() == QProcess::NotRunning) return;
        m_server.terminate();
        if (!m_server.waitForFinished(30000)) {
            m_server.kill();
            m_server.waitForFinished(30000);
        }
    }

    qint64 pid() const { return m_server.processId(); }
    // What the server wrote to its log so far.
    QString log() const {
        QFile file(m_dir.filePath(QStringLiteral("log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    bool pactl(const QStringList& arguments) const {
        QProcess process;
        process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + QString::fromUtf8(address())} + arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

private:
    Devices m_devices;
    QTemporaryDir m_dir;
    QProcess m_server;
};

// Record streams of the test's own that take every place a source has for recordings (the
// server allows a fixed number per source), so that the server refuses any further one. They are
// corked: nothing flows. The places are given back by release() or when it goes.
class FilledSource {
public:
    explicit FilledSource(const std::string& source) : m_connection("velunt-test-filler") {
        PulseConnection::Lock lock(m_connection);
        pa_sample_spec format{PA_SAMPLE_FLOAT32NE, 48000, 1};
        for (int i = 0; i < 2000 && !refused; ++i) {
            pa_stream* stream = pa_stream_new(m_connection.context(), "filler", &format, nullptr);
            if (!stream) break;
            // Wakes the wait below at each change of the stream's state.
            pa_stream_set_state_callback(
                stream, [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
                m_connection.mainloop());
            const bool connected =
                pa_stream_connect_record(stream, source.c_str(), nullptr, PA_STREAM_START_CORKED) == 0 &&
                m_connection.waitUntil([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; },
                                       "pa_stream_connect_record");
            if (connected && pa_stream_get_state(stream) == PA_STREAM_READY) {
                m_streams.push_back(stream);
                continue;
            }
            refused = true;
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
    }
    ~FilledSource() { release(); }
    FilledSource(const FilledSource&) = delete;
    FilledSource& operator=(const FilledSource&) = delete;

    void release() {
        PulseConnection::Lock lock(m_connection);
        for (pa_stream* stream : m_streams) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        m_streams.clear();
    }
    int count() const { return static_cast<int>(m_streams.size()); }

    bool refused = false;  // the server refused the last one: the source is full

private:
    PulseConnection m_connection;
    std::vector<pa_stream*> m_streams;
};

}  // namespace velunt::test
