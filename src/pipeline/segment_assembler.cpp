/*
 * Keeps caption segments in a list, with a hash from id to list position beside it. Lookups index
 * the list with the hash's value unchecked, so whatever adds, removes or shifts segments has to
 * correct the hash within the same call. Events enter through apply(), which also trims the list
 * to its cap; translations arrive separately and find their segment by id.
 */
#include "pipeline/segment_assembler.h"

#include <type_traits>

namespace velunt {

std::optional<SubtitleSegment> SegmentAssembler::apply(const STTEvent& event, TranscriptAudioSource audioSource,
                                                       TranscriptSpeakerRole speakerRole,
                                                       std::optional<QString> languageCode,
                                                       std::optional<double> speakerConfidence) {
    return std::visit(
        [&](const auto& e) -> std::optional<SubtitleSegment> {
            using E = std::decay_t<decltype(e)>;
            // The lambda is instantiated once per event type and `if constexpr` drops the other
            // branches, so `e.end` is compiled only for STTFinal.
            if constexpr (std::is_same_v<E, STTRetract>) {
                remove(e.id);
                return std::nullopt;
            } else if constexpr (std::is_same_v<E, STTReady> || std::is_same_v<E, STTNotice>) {
                return std::nullopt;
            } else {
                const auto found = m_indexByID.constFind(e.id);
                SubtitleSegment* segment = nullptr;
                if (found != m_indexByID.constEnd()) {
                    segment = &m_segments[*found];
                } else {
                    SubtitleSegment fresh;
                    fresh.id = e.id;
                    m_indexByID.insert(e.id, m_segments.size());
                    m_segments.append(fresh);
                    // Taken after the append, which may reallocate the list and invalidate earlier
                    // pointers.
                    segment = &m_segments.last();
                }
                // Fields not assigned here, such as translatedText, keep their values when an
                // event refreshes a segment.
                segment->originalText = e.text;
                segment->start = e.start;
                if constexpr (std::is_same_v<E, STTFinal>) {
                    segment->end = e.end;
                    segment->isFinal = true;
                }
                segment->audioSource = audioSource;
                segment->speakerRole = speakerRole;
                segment->languageCode = std::move(languageCode);
                segment->speakerConfidence = speakerConfidence;
                // Copied before trimming, because removing from the front can move the elements
                // this pointer refers to.
                const SubtitleSegment result = *segment;
                // The oldest segments beyond the cap go, all at once: positions are renumbered
                // once for the lot.
                if (m_segments.size() > m_cap) {
                    // With a cap of 500, the 501st segment makes the excess 1. The cap is at least
                    // 1, so the segment just appended at the end is not the one dropped.
                    const qsizetype excess = m_segments.size() - m_cap;
                    for (qsizetype i = 0; i < excess; ++i) {
                        const SubtitleSegment& old = m_segments.at(i);
                        // The list is ordered by first appearance, not by time, hence the maximum;
                        // a segment without an end counts by its start.
                        m_latestTimeLetGo = std::max(m_latestTimeLetGo, old.end.value_or(old.start));
                        m_indexByID.remove(old.id);
                    }
                    m_segments.remove(0, excess);
                    // The dropped ids are already out of the hash, so the smallest remaining
                    // position equals the excess and becomes 0.
                    for (auto it = m_indexByID.begin(); it != m_indexByID.end(); ++it) it.value() -= excess;
                }
                return result;
            }
        },
        event);
}

void SegmentAssembler::setTranslation(const QString& translatedText, const QUuid& id) {
    const auto found = m_indexByID.constFind(id);
    if (found == m_indexByID.constEnd()) return;
    m_segments[*found].translatedText = translatedText;
}

void SegmentAssembler::remove(const QUuid& id) {
    const auto found = m_indexByID.find(id);
    if (found == m_indexByID.end()) return;
    // Read before the erase, which invalidates the iterator. Only later segments need new
    // positions: removing position 2 of 5 rewrites positions 2 and 3.
    const qsizetype position = *found;
    m_indexByID.erase(found);
    m_segments.removeAt(position);
    for (qsizetype j = position; j < m_segments.size(); ++j) m_indexByID[m_segments[j].id] = j;
}

}  // namespace velunt
