#pragma once

#include "history_window/recording_playback.h"

#include <QTimer>

#include <memory>
#include <optional>

namespace velunt::test {

// A scriptable player: loads synchronously, on the event loop's next turn or on demand; plays only
// when told it may.
class FakeRecordingPlayback : public RecordingPlayback {
public:
    struct Script {
        double duration = 10;
        bool loadSucceeds = true;
        bool loadAtOnce = true;
        // Without `loadAtOnce`: the load ends on a later turn of the event loop (else only when the
        // test calls `finishLoad`).
        bool loadOnNextTurn = false;
        // The load ends with the sound server not answering, said so.
        std::optional<QString> soundUnavailable;
        bool playStarts = true;
        // What the test sees of the last player made.
        FakeRecordingPlayback* last = nullptr;
        int made = 0;
        int stops = 0;
    };

    explicit FakeRecordingPlayback(std::shared_ptr<Script> script) : m_script(std::move(script)) {
        m_script->last = this;
        ++m_script->made;
    }
    ~FakeRecordingPlayback() override {
        if (m_script->last == this) m_script->last = nullptr;
    }

    void load(const QUrl& file) override {
        loadedFile = file;
        if (m_script->loadAtOnce) finishLoad();
        else if (m_script->loadOnNextTurn) QTimer::singleShot(0, this, [this] { finishLoad(); });
    }
    void finishLoad() {
        if (m_script->soundUnavailable)
            emit soundUnavailable(*m_script->soundUnavailable);
        else if (m_script->loadSucceeds)
            emit loaded();
        else
            emit loadFailed(QStringLiteral("broken"));
    }
    bool play() override {
        if (!m_script->playStarts) return false;
        m_playing = true;
        m_ended = false;
        return true;
    }
    void pause() override { m_playing = false; }
    void stop() override {
        m_playing = false;
        m_ended = false;
        ++m_script->stops;
    }
    bool isPlaying() const override { return m_playing; }
    bool atEnd() const override { return m_ended; }
    double currentTime() const override { return time; }
    void setCurrentTime(double seconds) override {
        time = seconds;
        m_ended = false;
    }
    // Plays to the end by itself, and reports `position` there (a backend can report less than
    // the length).
    void playToEnd(double position) {
        m_playing = false;
        m_ended = true;
        time = position;
    }
    double duration() const override { return m_script->duration; }

    QUrl loadedFile;
    double time = 0;

private:
    std::shared_ptr<Script> m_script;
    bool m_playing = false;
    bool m_ended = false;
};

inline RecordingPlaybackFactory fakePlaybackFactory(std::shared_ptr<FakeRecordingPlayback::Script> script) {
    return [script] { return std::make_unique<FakeRecordingPlayback>(script); };
}

}  // namespace velunt::test
