/*
 * Records a sound source through a `parec` child process and measures level, pitch and the start
 * of sound in what arrives. The process's output signal leads to read(), which appends to
 * m_samples, and waitUntil() runs the event loop that delivers that signal. Samples are never
 * removed, so a position stays valid for later calls. rms(), pitch() and soundLevel() do not wait
 * or check bounds: the range asked for must have arrived already.
 */
#include "support/sink_monitor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velunt::test {

namespace {

// 10 ms of samples: the unit in which sound and silence are told apart.
constexpr std::size_t kWindow = SinkMonitor::kRate / 100;
// For comparison, a sine of amplitude 0.3 has a root mean square of about 0.21, well above this.
constexpr double kSoundLevel = 0.05;

}  // namespace

SinkMonitor::SinkMonitor(const QString& device, int latencyMilliseconds) {
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
    m_process.start(QStringLiteral("parec"), {QStringLiteral("--device=") + device, QStringLiteral("--raw"),
                                              QStringLiteral("--format=float32le"), QStringLiteral("--channels=1"),
                                              QStringLiteral("--rate=%1").arg(kRate),
                                              QStringLiteral("--latency-msec=%1").arg(latencyMilliseconds)});
    m_process.waitForStarted(30000);
}

SinkMonitor::~SinkMonitor() {
    // The process is ended while the buffers still exist: m_process is declared before them and so
    // is destroyed after them, and late output would otherwise reach read() without them.
    m_process.kill();
    m_process.waitForFinished(30000);
}

void SinkMonitor::read() {
    m_partial += m_process.readAllStandardOutput();
    // A read can end inside a float. Of 10 bytes, 8 become two samples and 2 stay in m_partial for
    // the next read.
    const qsizetype whole = m_partial.size() / 4 * 4;
    const std::size_t old = m_samples.size();
    m_samples.resize(old + static_cast<std::size_t>(whole / 4));
    std::memcpy(m_samples.data() + old, m_partial.constData(), static_cast<std::size_t>(whole));
    m_partial.remove(0, whole);
}

bool SinkMonitor::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds ceiling) {
    const QDeadlineTimer deadline(ceiling);
    while (!done()) {
        // Asked once more, since the condition may have come true after the loop's check.
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool SinkMonitor::wait(double seconds) {
    const std::size_t until = size() + static_cast<std::size_t>(seconds * kRate);
    return waitUntil([&] { return size() >= until; }, std::chrono::minutes(2));
}

std::optional<std::size_t> SinkMonitor::waitForSound(std::size_t from, std::chrono::milliseconds ceiling) {
    // Kept outside the predicate so that each poll goes on where the last one stopped. The result
    // is `from` plus a multiple of 480 samples.
    std::size_t at = from;
    std::optional<std::size_t> found;
    waitUntil(
        [&] {
            for (; at + kWindow <= size(); at += kWindow)
                if (rms(at, kWindow) > kSoundLevel) {
                    found = at;
                    return true;
                }
            return false;
        },
        ceiling);
    return found;
}

double SinkMonitor::rms(std::size_t from, std::size_t count) const {
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i) sum += static_cast<double>(m_samples[i]) * m_samples[i];
    return std::sqrt(sum / static_cast<double>(count));
}

std::optional<double> SinkMonitor::pitch(std::size_t from, std::size_t count) const {
    for (std::size_t at = from; at + kWindow <= from + count; at += kWindow)
        if (rms(at, kWindow) < kSoundLevel) return std::nullopt;
    int changes = 0;
    // A cycle has two sign changes: 880 changes in 48000 samples give 880 / 2 / 1 s = 440 Hz.
    for (std::size_t i = from + 1; i < from + count; ++i) changes += (m_samples[i - 1] < 0) != (m_samples[i] < 0);
    return changes / 2.0 / (static_cast<double>(count) / kRate);
}

double SinkMonitor::soundLevel(std::size_t from, std::size_t count) const {
    std::vector<double> levels;
    for (std::size_t at = from; at + kWindow <= from + count; at += kWindow)
        if (const double level = rms(at, kWindow); level > kSoundLevel) levels.push_back(level);
    if (levels.empty()) return 0;
    // With an even number of windows this picks the upper middle one: 0.1, 0.2, 0.3 and 0.4 give
    // 0.3.
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

}  // namespace velunt::test
