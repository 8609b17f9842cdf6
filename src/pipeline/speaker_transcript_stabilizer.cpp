/*
 * Finds speech that shows up on both the microphone and the system source. observe() stores a
 * snapshot of each segment, forgets old ones, then compares the segment with snapshots of the
 * opposite source that overlap it in time and have similar text. The outcome depends on the side:
 * a matching microphone segment yields no value, a matching system segment yields the ids of its
 * microphone counterparts, and no match yields an empty list.
 */
#include "pipeline/speaker_transcript_stabilizer.h"

#include "core/text.h"

#include <algorithm>
#include <vector>

namespace velunt {

namespace {

using Characters = std::vector<QString>;

// Lower-cased, only letters, marks and digits kept, split into characters in canonical form.
Characters normalizedCharacters(const QString& input) {
    // Filtering comes before the grapheme split, so spacing and punctuation don't count: "It's
    // OK!" becomes the five characters i, t, s, o, k.
    std::u32string kept;
    for (char32_t c : text::codePoints(text::toLower(input)))
        if (text::isAlphanumeric(c)) kept.push_back(c);
    Characters out;
    for (const QString& g : text::graphemes(text::fromCodePoints(kept))) out.push_back(text::normalizedNFC(g));
    return out;
}

Characters characters(const QString& input) {
    Characters out;
    for (const QString& g : text::graphemes(input)) out.push_back(text::normalizedNFC(g));
    return out;
}

bool contains(const Characters& longer, const Characters& shorter) {
    return std::search(longer.begin(), longer.end(), shorter.begin(), shorter.end()) != longer.end();
}

// Levenshtein distance with two rows instead of a full table. Before each outer step, previous[j]
// is the distance between the first i characters of `a` and the first j of `b`. For "ab" and "b"
// the rows go 0 1, then 1 1, then 2 1, giving 1.
qsizetype distance(const Characters& a, const Characters& b) {
    if (a.empty()) return static_cast<qsizetype>(b.size());
    if (b.empty()) return static_cast<qsizetype>(a.size());
    const std::size_t m = b.size();
    std::vector<qsizetype> previous(m + 1), current(m + 1);
    for (std::size_t j = 0; j <= m; ++j) previous[j] = static_cast<qsizetype>(j);
    for (std::size_t i = 0; i < a.size(); ++i) {
        current[0] = static_cast<qsizetype>(i + 1);
        for (std::size_t j = 0; j < m; ++j) {
            const qsizetype substitution = previous[j] + (a[i] == b[j] ? 0 : 1);
            current[j + 1] = std::min({previous[j + 1] + 1, current[j] + 1, substitution});
        }
        std::swap(previous, current);
    }
    // The last swap moved the finished row into `previous`.
    return previous[m];
}

// A segment without an end is treated as lasting openUtteranceLength, so it can still be tested
// for overlap and for age.
double effectiveEnd(double start, const std::optional<double>& end) {
    return end ? *end : start + SpeakerTranscriptStabilizer::openUtteranceLength;
}

}  // namespace

std::optional<QList<QUuid>> SpeakerTranscriptStabilizer::observe(const SubtitleSegment& s) {
    // Keyed by id, so a refreshed segment replaces its earlier snapshot and is compared by its
    // latest text.
    m_snapshots.insert(s.id, Snapshot{s.id, s.originalText, s.start, s.end, s.audioSource});
    // Only rises, so a segment arriving late does not move the memory window back.
    m_latestTime = std::max(m_latestTime, s.end ? *s.end : s.start);

    const double horizon = m_latestTime - memoryWindow;
    for (auto it = m_snapshots.begin(); it != m_snapshots.end();) {
        if (effectiveEnd(it->start, it->end) < horizon) it = m_snapshots.erase(it);
        else ++it;
    }

    // A mixed segment has no opposite source. Its snapshot is stored but is not matched later
    // either, since `other` is only ever microphone or system.
    if (s.audioSource == TranscriptAudioSource::mixed) return QList<QUuid>{};
    const TranscriptAudioSource other = s.audioSource == TranscriptAudioSource::microphone
                                            ? TranscriptAudioSource::system
                                            : TranscriptAudioSource::microphone;
    const double sEnd = effectiveEnd(s.start, s.end);
    QList<QUuid> matches;
    for (const Snapshot& c : std::as_const(m_snapshots)) {
        if (c.id == s.id || c.source != other) continue;
        const double cEnd = effectiveEnd(c.start, c.end);
        // Both conditions together mean the intervals overlap or lie at most overlapSlack apart:
        // 1–3 and 4–6 pass when the slack is at least 1.
        if (!(s.start <= cEnd + overlapSlack) || !(c.start <= sEnd + overlapSlack)) continue;
        if (textsMatch(s.originalText, c.text)) matches << c.id;
    }
    if (matches.isEmpty()) return QList<QUuid>{};
    // No value differs from an empty list here: it says this microphone segment repeats system
    // audio, so callers must keep the two apart.
    if (s.audioSource == TranscriptAudioSource::microphone) return std::nullopt;
    // Sorting by the id's bytes makes the result independent of the container's iteration order.
    std::sort(matches.begin(), matches.end(),
              [](const QUuid& a, const QUuid& b) { return a.toRfc4122() < b.toRfc4122(); });
    return matches;
}

void SpeakerTranscriptStabilizer::remove(const QUuid& id) { m_snapshots.remove(id); }

bool SpeakerTranscriptStabilizer::textsMatch(const QString& a, const QString& b) {
    const Characters na = normalizedCharacters(a);
    const Characters nb = normalizedCharacters(b);
    const auto lengthA = static_cast<qsizetype>(na.size());
    const auto lengthB = static_cast<qsizetype>(nb.size());
    // Checked before equality, so very short texts don't match even when identical.
    if (lengthA < shortestComparable || lengthB < shortestComparable) return false;
    if (na == nb) return true;
    const bool bShorter = lengthB < lengthA;
    const Characters& shorter = bShorter ? nb : na;
    const Characters& longer = bShorter ? na : nb;
    const auto shortLength = static_cast<qsizetype>(shorter.size());
    const auto longLength = static_cast<qsizetype>(longer.size());
    // Containment needs an unbroken run of characters. A long enough run is sufficient alone; a
    // shorter one must also cover containmentRatio of the longer text. Failing both still leaves
    // the edit distance below.
    if (contains(longer, shorter)) {
        if (shortLength >= containmentOutright) return true;
        if (shortLength >= containmentByRatio &&
            static_cast<double>(shortLength) / static_cast<double>(longLength) >= containmentRatio)
            return true;
    }
    if (shortLength < shortestForEditDistance) return false;
    const auto d = distance(na, nb);
    // Share of the longer text left unedited: 2 edits against 20 characters give 0.9. The divisor
    // is not zero, because two empty texts are equal and have returned earlier.
    const double similarity =
        1.0 - static_cast<double>(d) / static_cast<double>(std::max(lengthA, lengthB));
    return similarity >= similarityThreshold;
}

// Compares the texts as given, with case and punctuation: "Hi" and "hi" are 1 apart here, while
// textsMatch() lower-cases first.
qsizetype SpeakerTranscriptStabilizer::levenshteinDistance(const QString& a, const QString& b) {
    return distance(characters(a), characters(b));
}

}  // namespace velunt
