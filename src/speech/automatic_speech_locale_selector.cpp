/*
 * Filters candidates by locale, finalized time and confidence, then merges them into the open
 * segment or starts another.
 */
#include "speech/automatic_speech_locale_selector.h"

#include <algorithm>

namespace velunt {

std::optional<SpeechLocaleSelection> AutomaticSpeechLocaleSelector::accept(const SpeechLocaleCandidate& candidate) {
    if (m_lockedLocaleIdentifier && candidate.localeIdentifier != *m_lockedLocaleIdentifier) return std::nullopt;
    // With audio finalized through 5.0 the margin is 5.3: a candidate from 4.0 to 5.2 is dropped,
    // one from 4.0 to 6.0 goes on. The initial minus infinity drops nothing.
    const double margin = m_finalizedThrough + kFinalizedMargin;
    if (candidate.start <= margin && candidate.end <= margin) return std::nullopt;  // already finalized audio
    if (candidate.confidence < kMinimumConfidence) return std::nullopt;
    // Locking comes after the confidence check, so a weak first result cannot fix the locale.
    if (!m_lockedLocaleIdentifier) m_lockedLocaleIdentifier = candidate.localeIdentifier;
    if (!m_active) return startSelection(candidate);

    ActiveSelection& active = *m_active;
    // With 1.0 to 2.0 open, a candidate starting at 2.7 merges, while one at 2.8 starts a new
    // segment.
    if (candidate.start <= active.end + kMergeTolerance && active.start <= candidate.end + kMergeTolerance) {
        active.start = std::min(active.start, candidate.start);
        active.end = std::max(active.end, candidate.end);
        active.confidence = std::max(active.confidence, candidate.confidence);
        const SpeechLocaleSelection selection{active.segmentID, active.localeIdentifier};
        if (candidate.isFinal) {
            m_finalizedThrough = std::max(m_finalizedThrough, active.end);
            m_active.reset();
        }
        return selection;
    }
    if (candidate.start > active.end + kMergeTolerance) return startSelection(candidate);
    return std::nullopt;  // lies wholly before the open segment
}

SpeechLocaleSelection AutomaticSpeechLocaleSelector::startSelection(const SpeechLocaleCandidate& candidate) {
    const QUuid id = QUuid::createUuid();
    m_active = ActiveSelection{id, candidate.localeIdentifier, candidate.start, candidate.end, candidate.confidence};
    // A candidate that is already final leaves no segment open.
    if (candidate.isFinal) {
        m_finalizedThrough = std::max(m_finalizedThrough, candidate.end);
        m_active.reset();
    }
    return SpeechLocaleSelection{id, candidate.localeIdentifier};
}

}  // namespace velunt
