#pragma once

// Joins the fragmentary finals of one lane into sentence-sized finals. The newest final is held
// back as a pending final (shown as a partial under its own id) and the fragments that follow are
// appended to it until a boundary: a pause over 2 s, over 220 characters, over 15 s of speech, a
// change of language, or a finished sentence followed by text that does not continue it. A pending
// final nothing extends is released by flush(); a released short filler word is withdrawn.
// Plain value, one per lane, main thread.

#include "pipeline/stt_event.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velunt {

class TranscriptBoundaryCoalescer {
public:
    static constexpr double maximumGap = 2.0;
    static constexpr qsizetype maximumCharacters = 220;
    static constexpr double maximumSpan = 15.0;
    static constexpr double fillerMaximumDuration = 0.75;

    // One raw event of the lane in; the events to commit, in order.
    QList<STTEvent> ingest(const STTEvent& event);

    // A pending final exists and no raw partial is attached to it: the lane's flush timer runs.
    bool needsFlush() const;

    // Releases a pending final that has no raw partial attached: its final, or a retraction when
    // it is a short filler word. Nothing while a raw partial is attached.
    std::optional<STTEvent> flush();

    // Releases the pending final whatever is attached to it, for stop, pause and restart: text the
    // engine already settled is committed (a filler word is withdrawn as in flush()). A raw partial
    // merged into it is not settled text and is left out.
    std::optional<STTEvent> flushForTeardown();

    // When the id is the pending final's, its attached raw partial's or the visible raw partial's,
    // forgets both and returns true.
    bool discard(const QUuid& id);

    // Two fragments joined with one space; a trailing ellipsis of the first is dropped, and its
    // full stop when the second continues in lower case.
    static QString joinFragments(const QString& first, const QString& second);
    // A short filler word ("um", "그리고", ...) lasting at most 0.75 s.
    static bool isFillerFragment(const QString& text, double duration);

    bool hasPending() const { return m_pending.has_value(); }
    std::optional<QUuid> pendingID() const;
    std::optional<QUuid> activeRawID() const;
    std::optional<QUuid> visibleRawPartialID() const { return m_visibleRawPartialID; }

private:
    struct PendingFinal {
        QUuid id;
        QString text;
        double start = 0;
        double end = 0;
        std::optional<QString> languageCode;
        std::optional<QUuid> activeRawID;
    };
    struct Fragment {
        QString text;
        double start = 0;
        double effectiveEnd = 0;
        std::optional<QString> languageCode;
    };

    bool canMerge(const PendingFinal& pending, const Fragment& fragment) const;
    std::optional<STTEvent> release(bool ignoreAttachedPartial);
    static STTEvent finalOf(const PendingFinal& pending);

    QList<STTEvent> ingestPartial(const STTPartial& e);
    QList<STTEvent> ingestFinal(const STTFinal& e);
    QList<STTEvent> ingestRetract(const STTRetract& e);

    std::optional<PendingFinal> m_pending;
    std::optional<QUuid> m_visibleRawPartialID;
};

}  // namespace velunt
