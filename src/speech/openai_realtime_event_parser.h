#pragma once

// Turns the JSON events of the online realtime transcription service into recognition events.
// One parser per connection; it follows the service's items (one per stretch of speech), gives
// each an utterance id, grows its partial text from the transcript deltas and emits its final
// when the transcription completes. An item is open from its first sign (speech start, commit or
// delta) until its transcription completes or fails.

#include "pipeline/stt_event.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace velunt {

class OpenAIRealtimeEventParser {
public:
    struct ItemState {
        QUuid id;
        QString text;
        double start = 0;
        std::optional<double> end;
        std::uint64_t sequence = 0;  // the order items were opened in
    };

    // Items that never complete are forgotten, oldest first, beyond this many.
    static constexpr int maxOpenItems = 64;

    // One received message in, the events it makes out (a failed transcription gives the final
    // of what was shown, if anything, and a notice). Throws OpenAIRealtimeError::server for an
    // "error" event (::refused when its code is a refused key or a reached rate limit), except a refusal of the closing commits; malformed input is never an error
    // (no event, state unchanged).
    std::vector<STTEvent> parse(const QString& text);

    // The audio ended and two commits went out, with these client event ids: the closing commit,
    // then a mark (a commit of the buffer the closing commit has emptied, which the service refuses
    // naming the mark). The service answers in order: once the mark's refusal is in, so is the
    // closing commit's answer (its buffer committed as an item, or refused as empty). A committed
    // buffer on its own proves nothing: it may be one the turn detection committed before the
    // service read the closing commit. Refusals of either commit are no errors.
    void awaitClosingAnswers(const QString& commitID, const QString& markID);
    // Closing commits went out and the mark's refusal has not come yet.
    bool isAwaitingCommitAnswer() const { return m_pendingMark.has_value(); }

    const QHash<QString, ItemState>& items() const { return m_items; }
    bool hasOpenItems() const { return !m_items.isEmpty(); }
    double lastKnownTime() const { return m_lastKnownTime; }

private:
    ItemState newItem(double start);
    void keep(const QString& itemID, const ItemState& state);

    QHash<QString, ItemState> m_items;
    double m_lastKnownTime = 0;
    std::uint64_t m_nextSequence = 0;
    std::optional<QString> m_closingCommit;  // set once the closing commits went out
    std::optional<QString> m_pendingMark;
};

}  // namespace velunt
