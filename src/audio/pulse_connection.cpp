#include "audio/pulse_connection.h"

#include "audio/other_programs_recording.h"

#include <unistd.h>

#include <pulse/pulseaudio.h>

#include <QCoreApplication>

#include <algorithm>
#include <type_traits>

namespace velunt {

namespace {

QString describePulseError(const QString& operation, int status) {
    if (status == PA_ERR_TIMEOUT) return PulseAudioError::unansweredText();
    if (status == PA_ERR_CONNECTIONREFUSED) return PulseAudioError::notRunningText();
    return QCoreApplication::translate("PulseAudioError", "%1 실패 (%2)").arg(operation, PulseAudioError::errorText(status));
}

}  // namespace

PulseAudioError::PulseAudioError(QString operation, int status)
    : Error(describePulseError(operation, status)),
      m_operation(std::move(operation)),
      m_status(status) {}

QString PulseAudioError::errorText(int status) { return QString::fromUtf8(pa_strerror(status)); }

QString PulseAudioError::unansweredText() {
    return QCoreApplication::translate("PulseAudioError", "사운드 서버가 응답하지 않습니다. 사운드 서버(PulseAudio 또는 PipeWire)를 다시 시작해 보세요.");
}

QString PulseAudioError::notRunningText() {
    return QCoreApplication::translate("PulseAudioError", "사운드 서버가 실행 중이 아닙니다. 사운드 서버(PulseAudio 또는 PipeWire)를 시작해 보세요.");
}

bool PulseAudioError::isUnanswered() const { return m_status == PA_ERR_TIMEOUT; }

bool PulseAudioError::isNotRunning() const { return m_status == PA_ERR_CONNECTIONREFUSED; }

bool PulseAudioError::isRefusedStream() const {
    if (m_operation != QLatin1String("pa_stream_connect_record")) return false;
    // A device gone meanwhile, or a connection that broke or went silent, is no answer of the
    // server's about the stream.
    switch (m_status) {
        case PA_ERR_NOENTITY:
        case PA_ERR_TIMEOUT:
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_CONNECTIONTERMINATED:
        case PA_ERR_KILLED:
            return false;
        default:
            return true;
    }
}

namespace {

struct Query {
    explicit Query(pa_threaded_mainloop* loop) : mainloop(loop) {}
    pa_threaded_mainloop* mainloop;
    bool done = false;
    std::optional<PulseDeviceInfo> device;
    std::optional<std::string> sinkName;
    std::optional<std::string> sourceName;
    std::vector<PulseDeviceInfo> devices;  // every device of a list query
};

void serverInfoCallback(pa_context*, const pa_server_info* info, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    if (info) {
        if (info->default_sink_name) q->sinkName = info->default_sink_name;
        if (info->default_source_name) q->sourceName = info->default_source_name;
    }
    q->done = true;
    pa_threaded_mainloop_signal(q->mainloop, 0);
}

// Fills the query's device from a sink or source description.
template <class Info>
void deviceInfoCallback(pa_context*, const Info* info, int eol, void* userdata) {
    auto* q = static_cast<Query*>(userdata);
    if (info && eol == 0) {
        PulseDeviceInfo d;
        d.name = info->name ? info->name : "";
        d.index = info->index;
        d.rate = info->sample_spec.rate;
        d.channels = info->sample_spec.channels;
        if constexpr (std::is_same_v<Info, pa_sink_info>) {
            d.running = info->state == PA_SINK_RUNNING;
            d.monitorSourceName = info->monitor_source_name ? info->monitor_source_name : "";
        } else {
            d.running = info->state == PA_SOURCE_RUNNING;
            d.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
            d.monitorOfSink = info->monitor_of_sink;
        }
        q->device = d;
        q->devices.push_back(d);
    }
    if (eol != 0) q->done = true;
    pa_threaded_mainloop_signal(q->mainloop, 0);
}

// Wakes a waiting thread when its time is up.
struct Deadline {
    pa_threaded_mainloop* mainloop;
    bool expired = false;
};

void deadlineCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* d = static_cast<Deadline*>(userdata);
    d->expired = true;
    pa_threaded_mainloop_signal(d->mainloop, 0);
}

}  // namespace

void PulseConnection::stateCallback(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    pa_threaded_mainloop_signal(self->m_mainloop, 0);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || !self->m_onLost) return;
    const auto onLost = std::move(self->m_onLost);
    self->m_onLost = nullptr;
    onLost();
}

void PulseConnection::subscribeCallback(pa_context*, int type, uint32_t index, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    if (self->m_onEvent)
        self->m_onEvent(static_cast<unsigned>(type) & PA_SUBSCRIPTION_EVENT_FACILITY_MASK,
                        static_cast<unsigned>(type) & PA_SUBSCRIPTION_EVENT_TYPE_MASK, index);
}

void PulseConnection::setOnLost(std::function<void()> onLost) {
    Lock lock(*this);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
        m_onLost = std::move(onLost);
    } else if (onLost) {
        onLost();  // already broken
    }
}

void PulseConnection::subscribe(unsigned mask, EventHandler handler) {
    Lock lock(*this);
    m_onEvent = std::move(handler);
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
            subscribeCallback(c, static_cast<int>(type), index, userdata);
        },
        this);
    if (pa_operation* o = pa_context_subscribe(m_context, static_cast<pa_subscription_mask_t>(mask), nullptr, nullptr))
        pa_operation_unref(o);
}

PulseConnection::Lock::Lock(const PulseConnection& c) : m_mainloop(c.m_mainloop) { pa_threaded_mainloop_lock(m_mainloop); }
PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(m_mainloop); }

PulseConnection::PulseConnection(const char* clientName, std::stop_token stop) : m_stop(std::move(stop)) {
    if (m_stop.stop_requested()) throw Cancelled();
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop) throw PulseAudioError(QStringLiteral("pa_threaded_mainloop_new"), PA_ERR_INTERNAL);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "ai.tarnwik.velunt");
    // The client's name is the application's name in the server's lists and in mixers.
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop), clientName, props);
    pa_proplist_free(props);
    if (!m_context) {
        pa_threaded_mainloop_free(m_mainloop);
        throw PulseAudioError(QStringLiteral("pa_context_new"), PA_ERR_INTERNAL);
    }
    pa_context_set_state_callback(m_context, &PulseConnection::stateCallback, this);
    if (pa_threaded_mainloop_start(m_mainloop) < 0) {
        pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_mainloop);
        throw PulseAudioError(QStringLiteral("pa_threaded_mainloop_start"), PA_ERR_INTERNAL);
    }
    // A stop request wakes whatever waits for the server.
    m_wakeOnStop = std::make_unique<std::stop_callback<std::function<void()>>>(m_stop, std::function<void()>([loop = m_mainloop] {
        pa_threaded_mainloop_lock(loop);
        pa_threaded_mainloop_signal(loop, 0);
        pa_threaded_mainloop_unlock(loop);
    }));
    int error = PA_OK;
    bool cancelled = false;
    {
        Lock lock(*this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            error = pa_context_errno(m_context);
        } else {
            try {
                const bool ready = waitUntil([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; }, "pa_context_connect");
                if (!ready) {
                    error = pa_context_errno(m_context);
                    if (error == PA_OK) error = PA_ERR_CONNECTIONREFUSED;
                }
            } catch (const PulseAudioError& e) {
                error = e.status();
            } catch (const Cancelled&) {
                cancelled = true;
            }
        }
    }
    if (error != PA_OK || cancelled) {
        release();
        if (cancelled) throw Cancelled();
        throw PulseAudioError(QStringLiteral("pa_context_connect"), error);
    }
}

void PulseConnection::release() {
    m_wakeOnStop.reset();  // before the loop it signals goes
    {
        Lock lock(*this);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
    }
    // The loop only ever waits in poll: it ends at once, whatever the server does.
    pa_threaded_mainloop_stop(m_mainloop);
    pa_context_unref(m_context);
    pa_threaded_mainloop_free(m_mainloop);
    m_context = nullptr;
    m_mainloop = nullptr;
}

PulseConnection::~PulseConnection() {
    if (m_mainloop) release();
}

bool PulseConnection::isReady() const {
    Lock lock(*this);
    return pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

int PulseConnection::lastError() const {
    Lock lock(*this);
    return pa_context_errno(m_context);
}

bool PulseConnection::waitUntil(const std::function<bool()>& done, const char* operation) {
    if (done()) return true;
    Deadline deadline{m_mainloop};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
    pa_time_event* timer = pa_context_rttime_new(m_context, pa_rtclock_now() + static_cast<pa_usec_t>(answerDeadline.count()) * PA_USEC_PER_MSEC,
                                                 deadlineCallback, &deadline);
    bool result = true;
    bool expired = false;
    bool stopped = false;
    while (!done()) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        // Connecting goes through states of its own; a broken connection ends every wait.
        if (!PA_CONTEXT_IS_GOOD(state)) {
            result = false;
            break;
        }
        if (m_stop.stop_requested()) {
            stopped = true;
            break;
        }
        if (deadline.expired) {
            expired = true;
            break;
        }
        pa_threaded_mainloop_wait(m_mainloop);
    }
    if (timer) api->time_free(timer);
    if (stopped) throw Cancelled();
    if (expired) throw PulseAudioError(QString::fromUtf8(operation), PA_ERR_TIMEOUT);
    return result;
}

void PulseConnection::waitFor(pa_operation* operation, const char* name) {
    if (!operation) {
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
            throw PulseAudioError(QString::fromUtf8(name), PA_ERR_CONNECTIONTERMINATED);
        return;
    }
    bool finished = false;
    try {
        finished = waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, name);
    } catch (...) {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        throw;
    }
    if (!finished) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!finished) throw PulseAudioError(QString::fromUtf8(name), PA_ERR_CONNECTIONTERMINATED);
}

void PulseConnection::awaitStream(pa_stream* stream, int connected, const char* operation) {
    if (connected >= 0) waitUntil([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; }, operation);
    if (connected >= 0 && pa_stream_get_state(stream) == PA_STREAM_READY) return;
    int error = pa_context_errno(m_context);
    if (error == PA_OK) error = PA_ERR_UNKNOWN;
    throw PulseAudioError(QString::fromUtf8(operation), error);
}

std::optional<std::string> PulseConnection::defaultSinkName() {
    Query q(m_mainloop);
    Lock lock(*this);
    waitFor(pa_context_get_server_info(m_context, serverInfoCallback, &q), "pa_context_get_server_info");
    return q.sinkName;
}

std::optional<std::string> PulseConnection::defaultSourceName() {
    Query q(m_mainloop);
    Lock lock(*this);
    waitFor(pa_context_get_server_info(m_context, serverInfoCallback, &q), "pa_context_get_server_info");
    return q.sourceName;
}

std::optional<PulseDeviceInfo> PulseConnection::sinkInfo(const std::string& name) {
    Query q(m_mainloop);
    Lock lock(*this);
    waitFor(pa_context_get_sink_info_by_name(m_context, name.c_str(), deviceInfoCallback<pa_sink_info>, &q),
            "pa_context_get_sink_info_by_name");
    return q.device;
}

namespace {

struct RecordingQuery {
    pa_threaded_mainloop* mainloop;
    uint32_t source;
    std::string ownProcess;
    int count = 0;
};

void sourceOutputCallback(pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
    auto* q = static_cast<RecordingQuery*>(userdata);
    if (info && eol == 0 && info->source == q->source && !info->corked) {
        const char* process = info->proplist ? pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
        if (!process || q->ownProcess != process) ++q->count;
    }
    pa_threaded_mainloop_signal(q->mainloop, 0);
}

}  // namespace

int PulseConnection::foreignRecordingCount(uint32_t sourceIndex) {
    RecordingQuery q{m_mainloop, sourceIndex, std::to_string(::getpid())};
    Lock lock(*this);
    waitFor(pa_context_get_source_output_info_list(m_context, sourceOutputCallback, &q), "pa_context_get_source_output_info_list");
    return q.count;
}

namespace {

struct PlaybackQuery {
    pa_threaded_mainloop* mainloop;
    std::vector<PulsePlaybackInfo> streams;
};

void sinkInputCallback(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* q = static_cast<PlaybackQuery*>(userdata);
    if (info && eol == 0) {
        PulsePlaybackInfo playback;
        playback.index = info->index;
        playback.sink = info->sink;
        const char* process = info->proplist ? pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
        if (process) playback.process = process;
        q->streams.push_back(std::move(playback));
    }
    pa_threaded_mainloop_signal(q->mainloop, 0);
}

}  // namespace

std::vector<PulsePlaybackInfo> PulseConnection::playbackStreams() {
    PlaybackQuery q{m_mainloop, {}};
    Lock lock(*this);
    waitFor(pa_context_get_sink_input_info_list(m_context, sinkInputCallback, &q), "pa_context_get_sink_input_info_list");
    return q.streams;
}

std::vector<PulseDeviceInfo> PulseConnection::sources() {
    Query q(m_mainloop);
    Lock lock(*this);
    waitFor(pa_context_get_source_info_list(m_context, deviceInfoCallback<pa_source_info>, &q), "pa_context_get_source_info_list");
    return q.devices;
}

std::optional<PulseDeviceInfo> PulseConnection::microphoneSource() {
    if (const auto name = defaultSourceName()) {
        const auto info = sourceInfo(*name);
        if (info && !info->isMonitor) return info;
    }
    for (const auto& source : sources())
        if (!source.isMonitor) return source;
    return std::nullopt;
}

std::optional<PulseDeviceInfo> PulseConnection::defaultSinkMonitor() {
    const auto sink = defaultSinkName();
    if (!sink) return std::nullopt;
    // By the sink's own name: the default may be named by an alias ("@DEFAULT_SINK@").
    const auto info = sinkInfo(*sink);
    if (!info || info->name == placeholderOutputName || info->monitorSourceName.empty()) return std::nullopt;
    return sourceInfo(info->monitorSourceName);
}

std::optional<PulseDeviceInfo> PulseConnection::sourceInfo(const std::string& name) {
    Query q(m_mainloop);
    Lock lock(*this);
    waitFor(pa_context_get_source_info_by_name(m_context, name.c_str(), deviceInfoCallback<pa_source_info>, &q),
            "pa_context_get_source_info_by_name");
    return q.device;
}

// ---- PulseRecordStream ----

namespace {

constexpr std::chrono::milliseconds kFirstRetry{500};
constexpr std::chrono::milliseconds kLongestRetry{2000};
// How often a recording stream asks whether its server still answers.
constexpr std::chrono::milliseconds kServerCheckInterval{2000};

}  // namespace

QString PulseRecordStream::connectionLostText() {
    return QCoreApplication::translate("PulseRecordStream", "사운드 서버와의 연결이 끊어졌습니다.");
}

QString PulseRecordStream::streamLostText() {
    return QCoreApplication::translate("PulseRecordStream", "녹음하던 오디오 장치가 사라졌거나 녹음이 중단되었습니다.");
}

QString PulseRecordStream::streamRefusedText() {
    return QCoreApplication::translate("PulseRecordStream", "사운드 서버가 녹음 스트림을 거부했습니다.");
}

void PulseRecordStream::markChanged(bool broken, const QString& reason) {
    {
        const std::lock_guard lock(m_mutex);
        m_changed = true;
        // A lost connection also fails its streams: it is the reason that counts.
        if (broken && (!m_broken || reason == connectionLostText())) {
            // The break's own time: the supervisor may get to it later.
            if (!m_broken) m_brokenAt = QDateTime::currentDateTimeUtc();
            m_broken = true;
            m_brokenReason = reason;
        }
    }
    m_wake.notify_all();
}

void PulseRecordStream::streamStateCallback(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    pa_threaded_mainloop_signal(self->m_connection->mainloop(), 0);
    // Our own closing clears this callback first: a stream that ends here failed or was killed.
    // Only the stream that records counts: one that fails while it is being opened (refused by
    // the server) is reported by the opening itself, and marking it here would cut the wait
    // before the next try short, so that a refused stream would be tried again at once, again
    // and again.
    if (stream != self->m_stream) return;
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->markChanged(true, streamLostText());
}

void PulseRecordStream::readCallback(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0) return;
        if (bytes == 0) return;
        if (data && self->m_events.onDevice) self->m_events.onDevice(data, bytes, self->m_format);
        if (data && self->m_events.onData) {  // a hole (no data) is skipped
            if (self->m_device == Device::defaultSinkOtherPrograms && !self->m_wholeOutput) {
                // The monitor keeps the output's time; what it carries is the other programs' mix
                // (silence until their recordings are set up).
                const std::size_t samples = bytes / sizeof(float);
                self->m_mixed.resize(samples);
                if (self->m_others) self->m_others->mix(self->m_mixed.data(), samples);
                else std::fill(self->m_mixed.begin(), self->m_mixed.end(), 0.0f);
                self->m_events.onData(self->m_mixed.data(), samples * sizeof(float), self->m_format);
            } else {
                self->m_events.onData(data, bytes, self->m_format);
            }
        }
        pa_stream_drop(stream);
    }
}

std::optional<PulseDeviceInfo> PulseRecordStream::target(PulseConnection& c) {
    return m_device == Device::defaultSource ? c.microphoneSource() : c.defaultSinkMonitor();
}

std::string PulseRecordStream::sourceName() const {
    const std::lock_guard lock(m_mutex);
    return m_sourceName;
}

void PulseRecordStream::connectServer() {
    auto connection = std::make_unique<PulseConnection>("Velunt", m_stop.get_token());
    connection->setOnLost([this] { markChanged(true, connectionLostText()); });
    // A new default, a device that comes or goes: the stream may have to follow.
    // The other programs' playback streams: one that comes, goes or moves is followed as well.
    const bool playback = m_device == Device::defaultSinkOtherPrograms;
    connection->subscribe(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                              (playback ? PA_SUBSCRIPTION_MASK_SINK_INPUT : 0),
                          [this](unsigned facility, unsigned type, uint32_t) {
                              if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
                                  type != PA_SUBSCRIPTION_EVENT_CHANGE)
                                  markChanged(false);
                          });
    m_connection = std::move(connection);
}

void PulseRecordStream::openStream() {
    auto& c = *m_connection;
    const auto info = target(c);
    if (!info) {
        throw PulseAudioError(m_device == Device::defaultSource ? QStringLiteral("pa_context_get_source_info_list")
                                                                : QStringLiteral("pa_context_get_server_info"),
                              PA_ERR_NOENTITY);
    }
    if (m_format.channelCount == 0) {
        if (info->rate == 0 || info->channels == 0)
            throw PulseAudioError(QStringLiteral("pa_context_get_source_info_by_name"), PA_ERR_NOTSUPPORTED);
        m_format = AudioFormat{SampleFormat::float32, static_cast<double>(info->rate), info->channels, info->channels > 1};
    }
    {
        PulseConnection::Lock lock(c);
        m_stream = connectRecord(c, info->name.c_str(), m_format, m_mediaName, std::nullopt, &PulseRecordStream::streamStateCallback,
                                 &PulseRecordStream::readCallback, this);
        const char* device = pa_stream_get_device_name(m_stream);
        const std::lock_guard guard(m_mutex);
        m_sourceName = device ? device : info->name;
    }
    if (m_device == Device::defaultSinkOtherPrograms && !m_wholeOutput) {
        auto others = std::make_unique<OtherProgramsRecording>(c, m_format, info->monitorOfSink, m_mediaName, [this] { markChanged(false); });
        {
            PulseConnection::Lock lock(c);
            m_others = std::move(others);
        }
        followOthers();
    }
}

void PulseRecordStream::followOthers() {
    if (!m_others || m_others->follow()) return;
    // The server cannot record a single stream: the whole output it is, our own playback with it.
    m_wholeOutput = true;
    {
        PulseConnection::Lock lock(*m_connection);
        m_others.reset();
    }
    if (m_events.onWholeOutput) m_events.onWholeOutput();
}

pa_stream* PulseRecordStream::connectRecord(PulseConnection& c, const char* source, const AudioFormat& format, const std::string& mediaName,
                                            std::optional<uint32_t> playbackStream, void (*onState)(pa_stream*, void*),
                                            void (*onRead)(pa_stream*, std::size_t, void*), void* userdata) {
    pa_sample_spec sampleSpec;
    sampleSpec.format = PA_SAMPLE_FLOAT32NE;
    sampleSpec.rate = static_cast<uint32_t>(format.sampleRate);
    sampleSpec.channels = static_cast<uint8_t>(format.channelCount);

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, mediaName.c_str());
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
    pa_stream* stream = pa_stream_new_with_proplist(c.context(), mediaName.c_str(), &sampleSpec, nullptr, props);
    pa_proplist_free(props);
    if (!stream) throw PulseAudioError(QStringLiteral("pa_stream_new"), pa_context_errno(c.context()));
    pa_stream_set_state_callback(stream, onState, userdata);
    pa_stream_set_read_callback(stream, onRead, userdata);
    // A server too old to record one playback stream alone says so here.
    if (playbackStream && pa_stream_set_monitor_stream(stream, *playbackStream) < 0) {
        closeStream(stream);
        throw PulseAudioError(QStringLiteral("pa_stream_connect_record"), PA_ERR_NOTSUPPORTED);
    }

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &sampleSpec));
    // The server never moves it: it follows its device role by being opened again (a stream the
    // server moves when its device goes would be moved to the default source, a microphone).
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    try {
        c.awaitStream(stream, pa_stream_connect_record(stream, source, &attr, flags), "pa_stream_connect_record");
    } catch (...) {
        closeStream(stream);
        throw;
    }
    return stream;
}

// With the loop's lock held (or the loop stopped): no callback of the stream runs after it.
void PulseRecordStream::closeStream(pa_stream* stream) {
    if (!stream) return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

void PulseRecordStream::open() {
    if (!m_connection || !m_connection->isReady()) {
        m_connection.reset();
        connectServer();
    }
    openStream();
}

void PulseRecordStream::close(bool keepConnection) {
    if (m_connection) {
        {
            PulseConnection::Lock lock(*m_connection);
            m_others.reset();
            closeStream(std::exchange(m_stream, nullptr));
        }
        if (!keepConnection || !m_connection->isReady()) m_connection.reset();
    }
    const std::lock_guard guard(m_mutex);
    m_sourceName.clear();
}

PulseRecordStream::PulseRecordStream(Device device, Events events, const char* mediaName, WhenMissing whenMissing)
    : m_device(device), m_events(std::move(events)), m_mediaName(mediaName) {
    try {
        open();
    } catch (const PulseAudioError& e) {
        if (whenMissing != WhenMissing::wait || e.status() != PA_ERR_NOENTITY) {
            close(false);
            throw;
        }
        // The connection stays: its events tell when a device appears.
        close(true);
        m_awaitingDevice = true;
    } catch (...) {
        close(false);
        throw;
    }
    m_supervisor = std::thread([this] { supervise(); });
}

PulseRecordStream::~PulseRecordStream() {
    m_stop.request_stop();  // wakes the supervisor and every wait for the server
    m_wake.notify_all();
    if (m_supervisor.joinable()) m_supervisor.join();
    close(false);
}

void PulseRecordStream::supervise() {
    const auto stop = m_stop.get_token();
    bool interrupted = m_awaitingDevice;
    auto retry = kFirstRetry;
    for (;;) {
        bool broken = false;
        bool checkDue = false;
        QString reason;
        QDateTime brokenAt;
        {
            std::unique_lock lock(m_mutex);
            // While interrupted: the next try after the retry wait, sooner when the server reports
            // a change (a device back, another default). Otherwise: the next change, or the next
            // look whether the server still answers.
            if (interrupted) m_wake.wait_for(lock, stop, retry, [this] { return m_changed; });
            else checkDue = !m_wake.wait_for(lock, stop, kServerCheckInterval, [this] { return m_changed; });
            if (stop.stop_requested()) return;
            broken = m_broken;
            reason = m_brokenReason;
            brokenAt = m_brokenAt;
            m_changed = m_broken = false;
        }
        try {
            if (interrupted) {
                open();
                const QDateTime restoredAt = QDateTime::currentDateTimeUtc();
                interrupted = false;
                m_awaitingDevice = false;
                retry = kFirstRetry;
                if (m_events.onRestored) m_events.onRestored(restoredAt);
            } else if (broken) {
                close(true);
                if (m_events.onBreak) m_events.onBreak();
                interrupted = true;
                retry = kFirstRetry;
                if (m_events.onInterrupted) m_events.onInterrupted(reason, brokenAt);
            } else if (checkDue) {
                const QDateTime asked = QDateTime::currentDateTimeUtc();
                if (!serverAnswers()) {
                    // Stopped or hung: as good as gone. The connection is dropped and made anew,
                    // each try bounded by the deadline, until the server answers again.
                    close(false);
                    if (m_events.onBreak) m_events.onBreak();
                    interrupted = true;
                    retry = kFirstRetry;
                    if (m_events.onInterrupted) m_events.onInterrupted(PulseAudioError::unansweredText(), asked);
                }
            } else {
                follow();
                followOthers();
            }
        } catch (const Cancelled&) {
            return;
        } catch (const std::exception& e) {
            if (interrupted) {
                close(true);
                retry = std::min(retry * 2, kLongestRetry);
            } else if (!m_stream) {
                // Opening it again on a new device failed.
                close(true);
                interrupted = true;
                retry = kFirstRetry;
                const auto* pulseError = dynamic_cast<const PulseAudioError*>(&e);
                const QString why = pulseError && pulseError->isRefusedStream() ? streamRefusedText() : streamLostText();
                if (m_events.onInterrupted) m_events.onInterrupted(why, m_followedAt);
            }
            // A change that could not be followed (the server did not answer) waits for the next.
        }
    }
}

// Whether the server answers a cheap request within the deadline. A broken connection reports
// itself; a stopped or hung server keeps the connection standing and just sends nothing, which
// is no sign by itself (the monitor of a suspended output sends nothing either).
bool PulseRecordStream::serverAnswers() {
    if (!m_connection) return true;
    try {
        m_connection->defaultSinkName();
    } catch (const PulseAudioError& e) {
        if (e.isUnanswered()) return false;
        throw;
    }
    return true;
}

// Opens the stream again on the device its role names now, when that is another one. The stream
// is never moved: one the server moved by itself (its device gone) might land on a microphone.
void PulseRecordStream::follow() {
    if (!m_connection || !m_stream) return;
    const auto wanted = target(*m_connection);
    if (!wanted) return;  // no such device now: the stream stays (a killed one reports itself)
    std::string current;
    {
        PulseConnection::Lock lock(*m_connection);
        const char* device = pa_stream_get_device_name(m_stream);
        current = device ? device : "";
    }
    if (current == wanted->name) return;
    m_followedAt = QDateTime::currentDateTimeUtc();
    close(true);
    if (m_events.onBreak) m_events.onBreak();
    open();
}

}  // namespace velunt
