#pragma once

// What reaches a sink of the test sound server: its monitor, recorded by `parec` as mono float
// samples at 48 kHz while this lives. Times are counted in these samples, so they are the sound
// server's, not this process's. Samples arrive while the event loop runs (the waits here run it).

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace velunt::test {

class SinkMonitor {
public:
    static constexpr int kRate = 48000;

    // `device`: the monitor source to record (the test server's speakers unless given).
    explicit SinkMonitor(const QString& device = QStringLiteral("velunt_test.monitor"), int latencyMilliseconds = 20);
    ~SinkMonitor();
    SinkMonitor(const SinkMonitor&) = delete;
    SinkMonitor& operator=(const SinkMonitor&) = delete;

    std::size_t size() const { return m_samples.size(); }
    // Runs the event loop until `done` holds; false when `ceiling` passed first.
    static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds ceiling);
    // Lets `seconds` of the server's time pass (within two minutes of this process's).
    bool wait(double seconds);
    // The first sample at or after `from` that starts 10 ms of sound, once it has arrived.
    std::optional<std::size_t> waitForSound(std::size_t from, std::chrono::milliseconds ceiling);
    // The level (root mean square) of `count` samples from `from`.
    double rms(std::size_t from, std::size_t count) const;
    // The pitch of `count` samples from `from` (counted by the sign changes), when each 10 ms of
    // them is sound; nothing across a gap.
    std::optional<double> pitch(std::size_t from, std::size_t count) const;
    // The level of what is heard in `count` samples from `from`: the median of the levels of its
    // 10 ms windows with sound (a gap on a busy machine leaves the level of the rest alone).
    double soundLevel(std::size_t from, std::size_t count) const;

private:
    void read();

    QProcess m_process;
    QByteArray m_partial;
    std::vector<float> m_samples;
};

}  // namespace velunt::test
