/*
 * Turns the realtime service's JSON events into speech events. Each utterance is tracked by its
 * item id from speech start or commit through deltas to completion or failure, so its partials and
 * final share one id and start time. Times missing from an event fall back on the last known one.
 * Unusable or unknown events yield nothing, while a service error throws unless it answers the
 * closing commit.
 */
#include "speech/openai_realtime_event_parser.h"

#include "core/text.h"
#include "speech/openai_realtime_error.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace velunt {

namespace {

using nlohmann::json;

// The type is checked first because `get` would throw on a mismatch; a JSON null thus counts as
// absent.
std::optional<QString> stringField(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<double> numberField(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// A time in seconds from a millisecond field: none when absent or not finite, never negative.
std::optional<double> timeField(const json& object, const char* key) {
    const auto ms = numberField(object, key);
    if (!ms || !std::isfinite(*ms)) return std::nullopt;
    // For example, 1500 gives 1.5 and -20 gives 0.
    return std::max(0.0, *ms / 1000.0);
}

}  // namespace

OpenAIRealtimeEventParser::ItemState OpenAIRealtimeEventParser::newItem(double start) {
    return ItemState{QUuid::createUuid(), QString(), start, std::nullopt, m_nextSequence++};
}

// Inserting replaces the stored state, but an updated item keeps its sequence number, so eviction
// goes by when an item was opened, not last changed. A later delta for an evicted item starts over
// with a new id and empty text.
void OpenAIRealtimeEventParser::keep(const QString& itemID, const ItemState& state) {
    m_items.insert(itemID, state);
    while (m_items.size() > maxOpenItems) {
        auto oldest = m_items.begin();
        for (auto it = m_items.begin(); it != m_items.end(); ++it)
            if (it->sequence < oldest->sequence) oldest = it;
        m_items.erase(oldest);
    }
}

std::vector<STTEvent> OpenAIRealtimeEventParser::parse(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // Malformed text comes back as a discarded value instead of an exception.
    const json event = json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (event.is_discarded() || !event.is_object()) return {};
    const auto type = stringField(event, "type");
    if (!type) return {};

    if (*type == QLatin1String("error")) {
        // The raw event serves as the message when the error carries none.
        QString message = text;
        std::optional<QString> code;
        std::optional<QString> eventID;
        const auto error = event.find("error");
        if (error != event.end() && error->is_object()) {
            if (auto inner = stringField(*error, "message")) message = *inner;
            code = stringField(*error, "code");
            eventID = stringField(*error, "event_id");
        }
        // A closing commit found nothing left to transcribe (the service's turn detection had
        // committed it already, too little audio followed, or it is the mark): no error.
        const bool ours = eventID && (*eventID == m_closingCommit || *eventID == m_pendingMark);
        // Applies only once `awaitClosingAnswers` has been called; before that, an empty commit
        // throws like other errors.
        if (m_closingCommit && (ours || code == QLatin1String("input_audio_buffer_commit_empty"))) {
            if (eventID && *eventID == m_pendingMark) m_pendingMark.reset();
            return {};
        }
        // A refused key or a reached rate limit is said as the same HTTP answer would be.
        if (const int status = OpenAIRealtimeError::statusOfErrorCode(code.value_or(QString())))
            throw OpenAIRealtimeError::refused(status, message);
        throw OpenAIRealtimeError::server(message);
    }

    if (*type == QLatin1String("input_audio_buffer.committed")) {
        const auto itemID = stringField(event, "item_id");
        if (!itemID) return {};
        // An item known from its speech start is left alone, as replacing it would lose its id,
        // start and text.
        if (!m_items.contains(*itemID)) keep(*itemID, newItem(m_lastKnownTime));
        return {};
    }

    if (*type == QLatin1String("input_audio_buffer.speech_started")) {
        const auto itemID = stringField(event, "item_id");
        if (!itemID) return {};
        const double start = timeField(event, "audio_start_ms").value_or(m_lastKnownTime);
        m_lastKnownTime = start;
        keep(*itemID, newItem(start));
        return {};
    }

    if (*type == QLatin1String("input_audio_buffer.speech_stopped")) {
        const auto itemID = stringField(event, "item_id");
        if (!itemID) return {};
        if (const auto endTime = timeField(event, "audio_end_ms")) {
            const double end = *endTime;
            // The time moves on even if the item is unknown, since later events fall back on it.
            m_lastKnownTime = end;
            const auto it = m_items.find(*itemID);
            if (it != m_items.end()) it->end = end;
        }
        return {};
    }

    // Only the end of the type is compared, so the prefix before it does not matter.
    if (type->endsWith(QLatin1String("input_audio_transcription.delta"))) {
        const auto itemID = stringField(event, "item_id");
        const auto delta = stringField(event, "delta");
        if (!itemID || !delta) return {};
        // Deltas add up: "Hel" and then "lo" give partials "Hel" and "Hello" under the same id.
        ItemState state = m_items.contains(*itemID) ? m_items.value(*itemID) : newItem(m_lastKnownTime);
        state.text += *delta;
        keep(*itemID, state);
        return {STTPartial{state.id, state.text, state.start, std::nullopt}};
    }

    if (type->endsWith(QLatin1String("input_audio_transcription.completed"))) {
        const auto itemID = stringField(event, "item_id");
        const auto transcript = stringField(event, "transcript");
        if (!itemID || !transcript) return {};
        // The item is removed before the text is checked, so an empty transcript also ends it,
        // without an event.
        const ItemState state = m_items.contains(*itemID) ? m_items.take(*itemID) : newItem(m_lastKnownTime);
        const QString finalText = text::trimmed(*transcript);
        if (finalText.isEmpty()) return {};
        // A final never ends before it starts.
        const double end = std::max(state.end.value_or(m_lastKnownTime), state.start);
        // With a start of 3.0, no recorded end and a last known time of 2.5, the end becomes 3.0.
        return {STTFinal{state.id, finalText, state.start, end, std::nullopt}};
    }

    if (type->endsWith(QLatin1String("input_audio_transcription.failed"))) {
        const auto itemID = stringField(event, "item_id");
        if (!itemID) return {};
        QString message;
        const auto error = event.find("error");
        if (error != event.end() && error->is_object()) message = stringField(*error, "message").value_or(QString());
        // Without a usable message the whole event is quoted, so the notice is not blank.
        if (message.isEmpty()) message = QString::fromStdString(event.dump());
        // The utterance ends here: what was shown of it stays as its final text.
        std::vector<STTEvent> out;
        if (m_items.contains(*itemID)) {
            const ItemState state = m_items.take(*itemID);
            const QString shown = text::trimmed(state.text);
            if (!shown.isEmpty()) {
                const double end = state.end ? *state.end : std::max(m_lastKnownTime, state.start);
                out.push_back(STTFinal{state.id, shown, state.start, end, std::nullopt});
            }
        }
        // Reported as a notice rather than thrown, so the final gathered above still reaches the
        // caller.
        out.push_back(STTNotice{OpenAIRealtimeError::server(message).description()});
        return out;
    }

    return {};
}

// Call this before the answers to the closing commit are parsed; until then their errors throw.
void OpenAIRealtimeEventParser::awaitClosingAnswers(const QString& commitID, const QString& markID) {
    m_closingCommit = commitID;
    m_pendingMark = markID;
}

}  // namespace velunt
