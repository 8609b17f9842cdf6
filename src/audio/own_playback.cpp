#include "audio/own_playback.h"

#include <algorithm>
#include <cmath>

namespace velunt {

namespace {

// A read that lands this far from where the last one ended starts afresh at the playhead.
constexpr double kResyncSeconds = 0.05;

}  // namespace

OwnPlayback& OwnPlayback::instance() {
    static OwnPlayback playback;
    return playback;
}

OwnPlayback::Listening::Listening(OwnPlayback& playback) : m_playback(playback) { ++m_playback.m_listeners; }

OwnPlayback::Listening::~Listening() {
    if (--m_playback.m_listeners > 0) return;
    const std::lock_guard lock(m_playback.m_mutex);
    m_playback.m_kept.clear();
    m_playback.m_keptFrom = m_playback.m_written;
}

double OwnPlayback::playheadFrames(TimePoint now) const {
    return std::chrono::duration<double>(now - m_startedAt).count() * m_rate;
}

void OwnPlayback::played(const void* stream, std::span<const float> samples, int sampleRate, int channels, TimePoint now) {
    if (sampleRate <= 0 || channels <= 0) return;
    const auto frames = static_cast<std::int64_t>(samples.size() / static_cast<std::size_t>(channels));
    const bool keep = m_listeners > 0;
    const std::lock_guard lock(m_mutex);
    if (stream != m_stream || m_rate != sampleRate) {
        // Another stream: what the last one still held was never heard.
        m_stream = stream;
        m_rate = sampleRate;
        m_startedAt = now;
        m_written = 0;
        m_kept.clear();
        m_keptFrom = 0;
        m_cursor = -1;
    } else if (playheadFrames(now) > static_cast<double>(m_written)) {
        // The stream ran dry: it sounds again from this block on.
        m_startedAt = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(static_cast<double>(m_written) / m_rate));
    }
    if (keep) {
        if (m_kept.empty()) m_keptFrom = m_written;
        for (std::int64_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) sum += samples[static_cast<std::size_t>(f * channels + c)];
            m_kept.push_back(sum / static_cast<float>(channels));
        }
        // Bounded: what nobody read in time goes.
        const auto longest = static_cast<std::size_t>(static_cast<double>(longestKept.count()) * m_rate);
        if (m_kept.size() > longest) {
            const std::size_t drop = m_kept.size() - longest;
            m_kept.erase(m_kept.begin(), m_kept.begin() + static_cast<std::ptrdiff_t>(drop));
            m_keptFrom += static_cast<std::int64_t>(drop);
        }
    }
    m_written += frames;
}

void OwnPlayback::addPlaying(std::span<float> out, double sampleRate, TimePoint now) {
    if (out.empty() || sampleRate <= 0) return;
    const std::lock_guard lock(m_mutex);
    if (!m_stream || m_kept.empty()) return;
    const double step = m_rate / sampleRate;  // stream frames per output frame
    const double length = step * static_cast<double>(out.size());
    const double wanted = playheadFrames(now) - length;
    double from = m_cursor;
    if (from < 0 || std::abs(from - wanted) > kResyncSeconds * m_rate) from = wanted;
    const auto last = m_keptFrom + static_cast<std::int64_t>(m_kept.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto frame = static_cast<std::int64_t>(std::floor(from + step * static_cast<double>(i)));
        if (frame >= m_keptFrom && frame < last) out[i] += m_kept[static_cast<std::size_t>(frame - m_keptFrom)];
    }
    m_cursor = from + length;
    // What has been read is not needed again.
    const auto done = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(m_cursor)) - m_keptFrom, 0,
                                               static_cast<std::int64_t>(m_kept.size()));
    m_kept.erase(m_kept.begin(), m_kept.begin() + static_cast<std::ptrdiff_t>(done));
    m_keptFrom += done;
}

}  // namespace velunt
