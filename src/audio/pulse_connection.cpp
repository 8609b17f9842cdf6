#include "audio/pulse_connection.h"

#include <unistd.h>

#include <pulse/pulseaudio.h>

#include <QCoreApplication>

#include <algorithm>
#include <type_traits>

namespace velunt {

PulseAudioError::PulseAudioError(QString operation, int status)
    : Error(QCoreApplication::translate("PulseAudioError", "%1 실패 (%2)").arg(operation, errorText(status))),
      m_operation(std::move(operation)),
      m_status(status) {}

QString PulseAudioError::errorText(int status) { return QString::fromUtf8(pa_strerror(status)); }

namespace {

struct Query {
    pa_threaded_mainloop* mainloop;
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
        }
        q->device = d;
        q->devices.push_back(d);
    }
    pa_threaded_mainloop_signal(q->mainloop, 0);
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

void PulseConnection::setOnLost(std::function<void()> onLost) {
    Lock lock(*this);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
        m_onLost = std::move(onLost);
    } else if (onLost) {
        onLost();  // already broken
    }
}

PulseConnection::Lock::Lock(const PulseConnection& c) : m_mainloop(c.m_mainloop) { pa_threaded_mainloop_lock(m_mainloop); }
PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(m_mainloop); }

PulseConnection::PulseConnection(const char* clientName) {
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop) throw PulseAudioError(QStringLiteral("pa_threaded_mainloop_new"), PA_ERR_INTERNAL);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Velunt");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "ai.tarnwik.velunt");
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
    int error = PA_OK;
    {
        Lock lock(*this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            error = pa_context_errno(m_context);
        } else {
            for (;;) {
                const pa_context_state_t state = pa_context_get_state(m_context);
                if (state == PA_CONTEXT_READY) break;
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    error = pa_context_errno(m_context);
                    if (error == PA_OK) error = PA_ERR_CONNECTIONREFUSED;
                    break;
                }
                pa_threaded_mainloop_wait(m_mainloop);
            }
        }
    }
    if (error != PA_OK) {
        pa_threaded_mainloop_stop(m_mainloop);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_mainloop);
        throw PulseAudioError(QStringLiteral("pa_context_connect"), error);
    }
}

PulseConnection::~PulseConnection() {
    {
        Lock lock(*this);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
    }
    pa_threaded_mainloop_stop(m_mainloop);
    pa_context_unref(m_context);
    pa_threaded_mainloop_free(m_mainloop);
}

bool PulseConnection::isReady() const {
    Lock lock(*this);
    return pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

int PulseConnection::lastError() const {
    Lock lock(*this);
    return pa_context_errno(m_context);
}

void PulseConnection::waitFor(pa_operation* operation) {
    if (!operation) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            pa_operation_cancel(operation);
            break;
        }
        pa_threaded_mainloop_wait(m_mainloop);
    }
    pa_operation_unref(operation);
}

std::optional<std::string> PulseConnection::defaultSinkName() {
    Query q{m_mainloop, {}, {}, {}};
    Lock lock(*this);
    waitFor(pa_context_get_server_info(m_context, serverInfoCallback, &q));
    return q.sinkName;
}

std::optional<std::string> PulseConnection::defaultSourceName() {
    Query q{m_mainloop, {}, {}, {}};
    Lock lock(*this);
    waitFor(pa_context_get_server_info(m_context, serverInfoCallback, &q));
    return q.sourceName;
}

std::optional<PulseDeviceInfo> PulseConnection::sinkInfo(const std::string& name) {
    Query q{m_mainloop, {}, {}, {}};
    Lock lock(*this);
    waitFor(pa_context_get_sink_info_by_name(m_context, name.c_str(), deviceInfoCallback<pa_sink_info>, &q));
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
    waitFor(pa_context_get_source_output_info_list(m_context, sourceOutputCallback, &q));
    return q.count;
}

std::vector<PulseDeviceInfo> PulseConnection::sources() {
    Query q{m_mainloop, {}, {}, {}};
    Lock lock(*this);
    waitFor(pa_context_get_source_info_list(m_context, deviceInfoCallback<pa_source_info>, &q));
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

std::optional<PulseDeviceInfo> PulseConnection::sourceInfo(const std::string& name) {
    Query q{m_mainloop, {}, {}, {}};
    Lock lock(*this);
    waitFor(pa_context_get_source_info_by_name(m_context, name.c_str(), deviceInfoCallback<pa_source_info>, &q));
    return q.device;
}

namespace {

void streamStateCallback(pa_stream*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

}  // namespace

PulseRecordStream::PulseRecordStream(Device device, DataCallback onData) : m_onData(std::move(onData)) {
    m_connection = std::make_unique<PulseConnection>("Velunt capture");
    auto& c = *m_connection;

    std::optional<PulseDeviceInfo> info;
    if (device == Device::defaultSinkMonitor) {
        const auto sink = c.defaultSinkName();
        if (!sink) throw PulseAudioError(QStringLiteral("pa_context_get_server_info"), PA_ERR_NOENTITY);
        const auto sinkInfo = c.sinkInfo(*sink);
        if (!sinkInfo || sinkInfo->monitorSourceName.empty())
            throw PulseAudioError(QStringLiteral("pa_context_get_sink_info_by_name"), PA_ERR_NOENTITY);
        info = c.sourceInfo(sinkInfo->monitorSourceName);
        if (!info) throw PulseAudioError(QStringLiteral("pa_context_get_source_info_by_name"), PA_ERR_NOENTITY);
    } else {
        info = c.microphoneSource();
        if (!info) throw PulseAudioError(QStringLiteral("pa_context_get_source_info_list"), PA_ERR_NOENTITY);
    }
    if (info->rate == 0 || info->channels == 0)
        throw PulseAudioError(QStringLiteral("pa_context_get_source_info_by_name"), PA_ERR_NOTSUPPORTED);
    m_sourceName = info->name;

    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = info->rate;
    spec.channels = info->channels;
    m_format = AudioFormat{SampleFormat::float32, static_cast<double>(spec.rate), spec.channels, spec.channels > 1};

    PulseConnection::Lock lock(c);
    m_stream = pa_stream_new(c.context(), "Velunt capture", &spec, nullptr);
    if (!m_stream) throw PulseAudioError(QStringLiteral("pa_stream_new"), pa_context_errno(c.context()));
    pa_stream_set_state_callback(m_stream, streamStateCallback, c.mainloop());
    pa_stream_set_read_callback(m_stream, &PulseRecordStream::readCallback, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    int error = PA_OK;
    if (pa_stream_connect_record(m_stream, m_sourceName.c_str(), &attr, flags) < 0) {
        error = pa_context_errno(c.context());
    } else {
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                error = pa_context_errno(c.context());
                if (error == PA_OK) error = PA_ERR_UNKNOWN;
                break;
            }
            pa_threaded_mainloop_wait(c.mainloop());
        }
    }
    if (error != PA_OK) {
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        throw PulseAudioError(QStringLiteral("pa_stream_connect_record"), error);
    }
}

PulseRecordStream::~PulseRecordStream() { close(); }

void PulseRecordStream::close() {
    if (!m_connection) return;
    {
        PulseConnection::Lock lock(*m_connection);
        if (m_stream) {
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
    }
    m_connection.reset();
}

void PulseRecordStream::readCallback(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0) return;
        if (bytes == 0) return;
        if (data && self->m_onData) self->m_onData(data, bytes, self->m_format);  // a hole (no data) is skipped
        pa_stream_drop(stream);
    }
}

}  // namespace velunt
