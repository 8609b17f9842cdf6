#include "history_window/recording_playback.h"

#include "audio/pulse_connection.h"
#include "audio/pulse_playback_stream.h"
#include "audio/recording_decoder.h"
#include "audio/recording_length.h"
#include "core/errors.h"
#include "core/main_thread.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace velunt {

namespace {

// How often the worker reads a playing stream's position and checks on the server when nothing
// else wakes it: the server wakes it whenever it wants more samples.
constexpr std::chrono::milliseconds kCheckInterval{50};

}  // namespace

QString StreamRecordingPlayback::serverGoneText() {
    return QCoreApplication::translate("StreamRecordingPlayback", "사운드 서버와의 연결이 끊어져 재생이 멈췄습니다.");
}

QString StreamRecordingPlayback::noOutputText() {
    return QCoreApplication::translate("StreamRecordingPlayback", "소리를 낼 출력 장치가 없습니다. 사운드 설정에서 출력 장치를 확인하세요.");
}

StreamRecordingPlayback::StreamRecordingPlayback(QObject* parent) : RecordingPlayback(parent) {}

StreamRecordingPlayback::~StreamRecordingPlayback() {
    // The worker's waits end on its stop (the server's and the file's): the stream and the
    // connection go at once.
    m_worker = std::jthread();
}

void StreamRecordingPlayback::load(const QUrl& file) {
    m_worker = std::jthread();
    const std::uint64_t generation = ++m_generation;
    m_shared = std::make_shared<Shared>();
    m_loaded = false;
    m_playing = false;
    m_ended = false;
    m_duration = 0;
    m_position = 0;
    m_request = 0;
    m_worker = std::jthread([this, shared = m_shared, generation, path = file.toLocalFile()](std::stop_token stop) {
        work(stop, *shared, path, generation);
    });
}

// The worker: checks the file and the server, then plays what the main thread asks for until it
// is stopped.
void StreamRecordingPlayback::work(std::stop_token stop, Shared& shared, const QString& path, std::uint64_t generation) {
    const auto report = [this, generation](std::function<void()> step) {
        runOn(this, [this, generation, step = std::move(step)] {
            if (generation == m_generation) step();
        });
    };
    std::unique_ptr<RecordingDecoder> decoder;
    double length = 0;
    try {
        if (const auto error = recordingDecodeError(path, stop)) {
            if (!stop.stop_requested()) report([this, error = *error] { emit loadFailed(error); });
            return;
        }
        decoder = std::make_unique<RecordingDecoder>(path, stop);
        length = recordingLengthSeconds(path, stop).value_or(0);
    } catch (const Cancelled&) {
        return;
    } catch (const Error& e) {
        if (!stop.stop_requested()) report([this, error = e.description()] { emit loadFailed(error); });
        return;
    }
    if (stop.stop_requested()) return;

    // The connection outlives every stream on it.
    std::unique_ptr<PulseConnection> connection;
    std::optional<QString> unavailable;
    try {
        connection = std::make_unique<PulseConnection>("Velunt", stop);
    } catch (const PulseAudioError& e) {
        // Loaded all the same: the file plays once the server is there. A server that does not
        // answer is said at once; one that is not running (refused) when Play finds it so.
        if (e.isUnanswered()) unavailable = e.description();
    } catch (const Cancelled&) {
        return;
    }
    report([this, length] {
        m_loaded = true;
        m_duration = length;
        emit loaded();
    });
    if (unavailable) report([this, reason = *unavailable] { emit soundUnavailable(reason); });

    std::unique_ptr<PulsePlaybackStream> stream;
    std::uint64_t request = 0;
    double from = 0;
    // Decoded samples not yet written, from `pendingAt` on.
    std::vector<float> pending;
    std::size_t pendingAt = 0;
    bool decoded = false;
    bool draining = false;
    const auto wake = [&shared] {
        {
            const std::lock_guard lock(shared.mutex);
            shared.wanted = true;
        }
        shared.wake.notify_all();
    };
    // Playback of `request` stops; the position goes back to what the server confirmed it had
    // played (nothing it held unplayed is skipped).
    const auto fail = [&](const QString& text, bool soundUnavailable) {
        if (stream) {
            const double confirmed = from + stream->confirmedSeconds();
            const std::lock_guard lock(shared.mutex);
            if (shared.heardRequest == request) shared.heard = std::min(shared.heard, confirmed);
        }
        stream.reset();
        report([this, request, text, soundUnavailable] { failed(request, text, soundUnavailable); });
    };
    // The server went away or does not answer: said in those words, and the next play connects
    // afresh. Anything else is the playback's own failure.
    const auto failOnServer = [&](const PulseAudioError& e) {
        const bool gone = !connection || !connection->isReady();
        if (e.isUnanswered() || e.isNotRunning()) fail(e.description(), true);
        else if (gone) fail(serverGoneText(), true);
        else fail(e.description(), false);
        connection.reset();
    };
    try {
        for (;;) {
            bool play = false;
            bool asked = false;
            {
                std::unique_lock lock(shared.mutex);
                const auto changed = [&] { return shared.request != request; };
                if (stream) shared.wake.wait_for(lock, stop, kCheckInterval, [&] { return changed() || shared.wanted; });
                else shared.wake.wait(lock, stop, changed);
                if (stop.stop_requested()) return;
                shared.wanted = false;
                if (changed()) {
                    asked = true;
                    request = shared.request;
                    play = shared.play;
                    from = shared.from;
                }
            }
            if (asked) {
                // Silent at once; a play starts a new stream where it was asked to.
                stream.reset();
                pending.clear();
                pendingAt = 0;
                decoded = false;
                draining = false;
                if (!play) continue;
                try {
                    if (!connection || !connection->isReady()) {
                        connection.reset();
                        connection = std::make_unique<PulseConnection>("Velunt", stop);
                    }
                    decoder->seek(from, stop);
                    stream = std::make_unique<PulsePlaybackStream>(*connection, decoder->sampleRate(), decoder->channelCount(),
                                                                   "Meeting recording", wake);
                } catch (const PulseAudioError& e) {
                    failOnServer(e);
                    continue;
                } catch (const Error& e) {
                    fail(e.description(), false);
                    continue;
                }
                // The server may have been slow to open it: a pause or a move asked meanwhile
                // makes this play void before anything of it is heard.
                bool overtaken = false;
                {
                    const std::lock_guard lock(shared.mutex);
                    overtaken = shared.request != request;
                }
                if (overtaken) {
                    stream.reset();
                    continue;
                }
                if (stream->playsNowhere()) {
                    fail(noOutputText(), true);
                    continue;
                }
            }
            if (!stream) continue;
            try {
                stream->check();
                if (stream->playsNowhere()) {
                    // Moved to the placeholder (its output went): the position would run on in
                    // silence.
                    fail(noOutputText(), true);
                    continue;
                }
                std::size_t room = stream->writableSamples();
                while (room > 0 && !decoded) {
                    if (pendingAt >= pending.size()) {
                        pending = decoder->read();
                        pendingAt = 0;
                        if (pending.empty()) {
                            decoded = true;
                            break;
                        }
                    }
                    const std::size_t count = std::min(room, pending.size() - pendingAt);
                    // Decoded sound goes to the server here, and only here.
                    stream->write(std::span<const float>(pending).subspan(pendingAt, count));
                    pendingAt += count;
                    room -= count;
                }
                if (decoded && !draining) {
                    stream->finish();
                    draining = true;
                }
                const double heard = from + stream->playedSeconds();
                {
                    const std::lock_guard lock(shared.mutex);
                    shared.heardRequest = request;
                    shared.heard = heard;
                }
                if (draining && stream->finished()) {
                    stream.reset();
                    report([this, request] { ended(request); });
                }
            } catch (const PulseAudioError& e) {
                // A stream that failed or a server that does not answer: the connection is made
                // anew for the next play.
                failOnServer(e);
            }
        }
    } catch (const Cancelled&) {
        // The playback goes, or loads another file.
    }
}

void StreamRecordingPlayback::ask(bool play) {
    if (!m_shared) return;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_request = ++m_shared->request;
        m_shared->play = play;
        m_shared->from = m_position;
    }
    m_shared->wake.notify_all();
}

void StreamRecordingPlayback::ended(std::uint64_t request) {
    if (request != m_request || !m_playing) return;
    m_playing = false;
    m_ended = true;
    m_position = m_duration;
}

void StreamRecordingPlayback::failed(std::uint64_t request, const QString& text, bool soundUnavailable) {
    if (request != m_request || !m_playing) return;
    m_position = currentTime();
    m_playing = false;
    if (soundUnavailable) emit this->soundUnavailable(text);
    else emit playbackFailed(text);
}

bool StreamRecordingPlayback::play() {
    if (!m_loaded) return false;
    if (m_playing) return true;
    if (m_ended) m_position = 0;
    m_ended = false;
    m_playing = true;
    ask(true);
    return true;
}

void StreamRecordingPlayback::pause() {
    if (!m_playing) return;
    m_position = currentTime();
    m_playing = false;
    ask(false);
}

void StreamRecordingPlayback::stop() {
    m_ended = false;
    m_position = 0;
    if (!m_playing) return;
    m_playing = false;
    ask(false);
}

bool StreamRecordingPlayback::isPlaying() const { return m_playing; }

bool StreamRecordingPlayback::atEnd() const { return m_ended; }

double StreamRecordingPlayback::currentTime() const {
    if (!m_playing || !m_shared) return m_position;
    const std::lock_guard lock(m_shared->mutex);
    // Until the new stream is heard, where it starts.
    const double heard = m_shared->heardRequest == m_request ? m_shared->heard : m_position;
    return std::clamp(heard, 0.0, std::max(m_duration, m_position));
}

void StreamRecordingPlayback::setCurrentTime(double seconds) {
    if (!m_loaded) return;
    m_position = std::clamp(seconds, 0.0, m_duration);
    m_ended = false;
    // Playing: a new stream from there.
    if (m_playing) ask(true);
}

double StreamRecordingPlayback::duration() const { return m_duration; }

RecordingPlaybackFactory StreamRecordingPlayback::factory() {
    return [] { return std::make_unique<StreamRecordingPlayback>(); };
}

}  // namespace velunt
