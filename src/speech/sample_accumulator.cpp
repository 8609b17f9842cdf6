/*
 * Both sides go through one mutex, so appending and draining may happen on different threads.
 */
#include "speech/sample_accumulator.h"

namespace velunt {

void SampleAccumulator::append(std::span<const float> samples) {
    std::lock_guard lock(m_mutex);
    m_state.samples.insert(m_state.samples.end(), samples.begin(), samples.end());
    // Checked after the insert, so the append that passes the limit loses its own samples along
    // with the older ones.
    if (m_state.samples.size() > kMaximumSamples) {
        m_state.samples.clear();
        m_state.samples.shrink_to_fit();
    }
}

void SampleAccumulator::finishInput() {
    std::lock_guard lock(m_mutex);
    m_state.inputFinished = true;
}

SampleAccumulator::State SampleAccumulator::drain() {
    std::lock_guard lock(m_mutex);
    State taken;
    taken.samples.swap(m_state.samples);
    taken.inputFinished = m_state.inputFinished;
    return taken;
}

}  // namespace velunt
