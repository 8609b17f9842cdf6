/*
 * Passes candidates to the selector under one lock and keeps the last non-final emission, so that
 * an abandoned segment can still be closed with a final.
 */
#include "speech/automatic_speech_locale_selection_gate.h"

namespace velunt {

std::vector<AutomaticSpeechLocaleSelectionGate::Emission> AutomaticSpeechLocaleSelectionGate::process(
    const SpeechLocaleCandidate& candidate, const QString& text) {
    std::lock_guard lock(m_mutex);
    // Copied before `accept`, which may replace the open segment.
    const auto openBefore = m_selector.active();
    const auto selection = m_selector.accept(candidate);
    if (!selection) return {};

    std::vector<Emission> emissions;
    // If segment A is open with "hello" pending and the candidate starts B, the result is A's
    // "hello" as final, then B's emission.
    if (openBefore && selection->segmentID != openBefore->segmentID && m_pending &&
        m_pending->selection.segmentID == openBefore->segmentID) {
        Emission closing = *m_pending;
        closing.isFinal = true;
        emissions.push_back(std::move(closing));
    }
    Emission emission{*selection, text, candidate.start, candidate.end, candidate.isFinal};
    if (emission.isFinal) m_pending.reset();
    else m_pending = emission;
    emissions.push_back(std::move(emission));
    return emissions;
}

// Exchanging under the lock hands the emission out just once.
std::optional<AutomaticSpeechLocaleSelectionGate::Emission> AutomaticSpeechLocaleSelectionGate::takePending() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_pending, std::nullopt);
}

AutomaticSpeechLocaleSelector AutomaticSpeechLocaleSelectionGate::selector() const {
    std::lock_guard lock(m_mutex);
    return m_selector;
}

}  // namespace velunt
