/*
 * Feeds JSON messages to the OpenAI realtime event parser and checks the transcript events,
 * notices and errors that come out. The parser keeps state between messages: open items by
 * item_id, each with its start time and the text gathered so far, and the last time the service
 * mentioned, which stands in for missing times. An item gives partials while deltas arrive and
 * leaves the map when it completes or fails. Errors from the service come out as exceptions, not
 * events.
 */
#include "speech/openai_realtime_error.h"
#include "speech/openai_realtime_event_parser.h"

#include <gtest/gtest.h>

#include <random>

using namespace velunt;

namespace {

// Decodes as UTF-8, which the Korean error texts below need.
QString q(const char* s) { return QString::fromUtf8(s); }

}  // namespace

TEST(OpenAIRealtimeEventParser, ItemLifecycle) {
    OpenAIRealtimeEventParser parser;
    // Opens the item and notes its start, but nothing has been said yet, so there is no event.
    EXPECT_TRUE(parser.parse(q(R"({"type":"input_audio_buffer.speech_started","item_id":"a","audio_start_ms":1500})")).empty());
    auto first = parser.parse(q(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"a","delta":"Hel"})"));
    auto second = parser.parse(q(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"a","delta":"lo "})"));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    const auto& p1 = std::get<STTPartial>(first[0]);
    const auto& p2 = std::get<STTPartial>(second[0]);
    EXPECT_EQ(p1.text, q("Hel"));
    EXPECT_EQ(p2.text, q("Hello "));  // joined without separator, not trimmed
    EXPECT_EQ(p1.id, p2.id);
    EXPECT_DOUBLE_EQ(p1.start, 1.5);
    // The service's message names no language, and the parser leaves the field unset instead of
    // guessing one.
    EXPECT_FALSE(p1.languageCode.has_value());

    // Notes the end, 4200 ms or 4.2 s, for the final that arrives with the completion.
    EXPECT_TRUE(parser.parse(q(R"({"type":"input_audio_buffer.speech_stopped","item_id":"a","audio_end_ms":4200})")).empty());
    auto done = parser.parse(q(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"a","transcript":"  Hello there.\n"})"));
    ASSERT_EQ(done.size(), 1u);
    const auto& f = std::get<STTFinal>(done[0]);
    EXPECT_EQ(f.id, p1.id);
    EXPECT_EQ(f.text, q("Hello there."));  // the transcript, trimmed, not the deltas
    EXPECT_DOUBLE_EQ(f.start, 1.5);
    EXPECT_DOUBLE_EQ(f.end, 4.2);
    // Completion removes the item, so a later message with the same item_id starts afresh.
    EXPECT_TRUE(parser.items().isEmpty());
}

TEST(OpenAIRealtimeEventParser, Table) {
    // One message and the single event it should give; an empty expectation means no event at all.
    struct Step {
        const char* message;
        const char* expect;  // "", "partial:<text>@<start>", "final:<text>@<start>-<end>"
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The prefixes such as x. and k. in the types show that transcription messages are matched by
    // how the type ends; a type that goes on after delta is ignored. In the empty completion case,
    // e starts at 1 s and stops at 2 s, so the next delta opens a new e at the last known time, 2,
    // not at the old start. In the last case a second start discards the text so far, giving two
    // and not onetwo.
    const std::vector<Case> cases = {
        {"delta for an unseen item starts at lastKnownTime",
         {{R"({"type":"input_audio_buffer.speech_stopped","item_id":"x","audio_end_ms":2500})", ""},
          {R"({"type":"x.input_audio_transcription.delta","item_id":"n","delta":"hi"})", "partial:hi@2.5"}}},
        {"speech_started without audio_start_ms uses lastKnownTime",
         {{R"({"type":"input_audio_buffer.speech_stopped","item_id":"x","audio_end_ms":800})", ""},
          {R"({"type":"input_audio_buffer.speech_started","item_id":"b"})", ""},
          {R"({"type":"a.input_audio_transcription.delta","item_id":"b","delta":"yo"})", "partial:yo@0.8"}}},
        {"completion without speech_stopped ends at max(lastKnownTime, start)",
         {{R"({"type":"input_audio_buffer.speech_started","item_id":"c","audio_start_ms":3000})", ""},
          {R"({"type":"input_audio_buffer.speech_started","item_id":"d","audio_start_ms":1000})", ""},
          {R"({"type":"z.input_audio_transcription.completed","item_id":"c","transcript":"x"})", "final:x@3-3"}}},
        {"empty completion yields nothing and forgets the item",
         {{R"({"type":"input_audio_buffer.speech_started","item_id":"e","audio_start_ms":1000})", ""},
          {R"({"type":"input_audio_buffer.speech_stopped","item_id":"e","audio_end_ms":2000})", ""},
          {R"({"type":"q.input_audio_transcription.completed","item_id":"e","transcript":" \n "})", ""},
          {R"({"type":"q.input_audio_transcription.delta","item_id":"e","delta":"again"})", "partial:again@2"}}},
        {"integer and fractional numbers both count",
         {{R"({"type":"input_audio_buffer.speech_started","item_id":"f","audio_start_ms":1234.5})", ""},
          {R"({"type":"k.input_audio_transcription.delta","item_id":"f","delta":"a"})", "partial:a@1.2345"}}},
        {"mistyped fields are ignored",
         {{R"({"type":"input_audio_buffer.speech_started","item_id":7,"audio_start_ms":1000})", ""},
          {R"({"type":"input_audio_buffer.speech_started","item_id":"g","audio_start_ms":"1000"})", ""},
          {R"({"type":"k.input_audio_transcription.delta","item_id":"g","delta":5})", ""},
          {R"({"type":"k.input_audio_transcription.delta","item_id":"g","delta":"ok"})", "partial:ok@0"}}},
        {"unknown and malformed messages are ignored",
         {{R"({"type":"session.created"})", ""},
          {R"({"type":"input_audio_transcription.delta_extra","item_id":"h","delta":"no"})", ""},
          {R"(not json)", ""},
          {R"([1,2,3])", ""},
          {R"({"type":5})", ""},
          {R"({})", ""},
          {"", ""}}},
        {"a repeated speech_started starts the item over",
         {{R"({"type":"input_audio_buffer.speech_started","item_id":"i","audio_start_ms":1000})", ""},
          {R"({"type":"k.input_audio_transcription.delta","item_id":"i","delta":"one"})", "partial:one@1"},
          {R"({"type":"input_audio_buffer.speech_started","item_id":"i","audio_start_ms":500})", ""},
          {R"({"type":"k.input_audio_transcription.delta","item_id":"i","delta":"two"})", "partial:two@0.5"}}},
    };
    for (const auto& c : cases) {
        // A fresh parser for each case, kept through its steps, because each expected time depends
        // on the messages before it.
        OpenAIRealtimeEventParser parser;
        std::optional<QUuid> lastID;
        for (const auto& step : c.steps) {
            const auto events = parser.parse(q(step.message));
            const QString expect = q(step.expect);
            if (expect.isEmpty()) {
                EXPECT_TRUE(events.empty()) << c.name << " / " << step.message;
                continue;
            }
            // Must be an ASSERT, since the first event is read right after.
            ASSERT_EQ(events.size(), 1u) << c.name << " / " << step.message;
            QString got;
            // Both kinds are written in the table's form. Numbers print without trailing zeros, so
            // 3.0 s appears as 3, which is why the table says 3-3. The text is substituted first,
            // so table texts must not contain markers like %1.
            if (const auto* p = std::get_if<STTPartial>(&events[0]))
                got = QStringLiteral("partial:%1@%2").arg(p->text).arg(p->start);
            else if (const auto* f = std::get_if<STTFinal>(&events[0]))
                got = QStringLiteral("final:%1@%2-%3").arg(f->text).arg(f->start).arg(f->end);
            EXPECT_EQ(got, expect) << c.name;
        }
        (void)lastID;
    }
}

// The empty completion gives no final, yet it still ends the utterance. If the id were reused, the
// next utterance would be shown as a continuation of the one that ended.
TEST(OpenAIRealtimeEventParser, NewItemAfterEmptyCompletionHasNewID) {
    OpenAIRealtimeEventParser parser;
    auto a = parser.parse(q(R"({"type":"x.input_audio_transcription.delta","item_id":"e","delta":"a"})"));
    EXPECT_TRUE(parser.parse(q(R"({"type":"x.input_audio_transcription.completed","item_id":"e","transcript":""})")).empty());
    auto b = parser.parse(q(R"({"type":"x.input_audio_transcription.delta","item_id":"e","delta":"b"})"));
    EXPECT_NE(std::get<STTPartial>(a[0]).id, std::get<STTPartial>(b[0]).id);
}

// Each block catches the exception itself to look inside it; FAIL after the call catches the case
// where nothing is thrown.
TEST(OpenAIRealtimeEventParser, ErrorEvents) {
    OpenAIRealtimeEventParser parser;
    try {
        parser.parse(q(R"({"type":"error","error":{"message":"Invalid API key","code":"invalid_api_key"}})"));
        FAIL() << "no error raised";
    } catch (const OpenAIRealtimeError& e) {
        EXPECT_EQ(e.kind(), OpenAIRealtimeError::Kind::refused);
        // The message carries no HTTP status. The 401 is derived from the code invalid_api_key, so
        // a bad key is reported in the same form as a refusal over HTTP.
        EXPECT_EQ(e.status(), 401);
        EXPECT_EQ(e.message(), q("Invalid API key"));
        EXPECT_EQ(e.description(), q("OpenAI API가 키를 거부했습니다 (HTTP 401): Invalid API key"));
    }
    try {
        parser.parse(q(R"({"type":"error","error":{"message":"Bad event","code":"invalid_value"}})"));
        FAIL() << "no error raised";
    } catch (const OpenAIRealtimeError& e) {
        // Any other code, as here, is a plain server error whose description holds just the
        // service's text.
        EXPECT_EQ(e.kind(), OpenAIRealtimeError::Kind::server);
        EXPECT_EQ(e.description(), q("OpenAI Realtime 오류: Bad event"));
    }
    // The error is a string here and not an object, so there is no message field to read and the
    // whole JSON text is reported instead.
    const QString whole = q(R"({"type":"error","error":"boom"})");
    try {
        parser.parse(whole);
        FAIL() << "no error raised";
    } catch (const OpenAIRealtimeError& e) {
        EXPECT_EQ(e.message(), whole);
    }
}

// An item is open from its first sign until it completes or fails; a failure keeps what was shown
// as the final and gives the service's message as a notice.
TEST(OpenAIRealtimeEventParser, OpenItemsCommitsAndFailures) {
    OpenAIRealtimeEventParser parser;
    EXPECT_FALSE(parser.hasOpenItems());
    // A commit alone opens an item, without speech_started, because a transcription is now owed
    // for it.
    parser.parse(q(R"({"type":"input_audio_buffer.committed","event_id":"e","previous_item_id":null,"item_id":"c"})"));
    EXPECT_TRUE(parser.hasOpenItems());
    auto failed = parser.parse(q(R"({"type":"conversation.item.input_audio_transcription.failed","item_id":"c",)"
                                 R"("content_index":0,"error":{"type":"transcription_error","message":"Too noisy"}})"));
    ASSERT_EQ(failed.size(), 1u);  // nothing was shown: the notice alone
    EXPECT_EQ(std::get<STTNotice>(failed[0]).text, q("OpenAI Realtime 오류: Too noisy"));
    EXPECT_FALSE(parser.hasOpenItems());

    // The other side of a failure: a delta has been shown, so the partial must be closed by a
    // final with the same id, or it would stay open for good.
    parser.parse(q(R"({"type":"input_audio_buffer.speech_started","item_id":"d","audio_start_ms":2000})"));
    const auto partial = parser.parse(q(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"d","delta":" half "})"));
    failed = parser.parse(q(R"({"type":"conversation.item.input_audio_transcription.failed","item_id":"d","error":{}})"));
    // The final comes first and the notice second, as the reads by index below rely on.
    ASSERT_EQ(failed.size(), 2u);
    const auto& final = std::get<STTFinal>(failed[0]);
    EXPECT_EQ(final.id, std::get<STTPartial>(partial[0]).id);
    EXPECT_EQ(final.text, q("half"));
    EXPECT_DOUBLE_EQ(final.start, 2.0);
    // An empty error object has no message to quote, so the notice has to name the failed event
    // some other way, and it includes the type.
    EXPECT_TRUE(std::get<STTNotice>(failed[1]).text.contains(q("input_audio_transcription.failed")));
    EXPECT_FALSE(parser.hasOpenItems());

    // Before any closing commit an empty-buffer error is the service's error like any other.
    EXPECT_THROW(parser.parse(q(R"({"type":"error","error":{"type":"invalid_request_error",)"
                                R"("code":"input_audio_buffer_commit_empty","message":"buffer too small"}})")),
                 OpenAIRealtimeError);
    // After the closing commit and its mark, a refusal of either (by code or by event id) is no
    // error; only the mark's refusal tells that the closing commit has been answered. A committed
    // buffer does not: it may be one the turn detection committed before the service read the
    // closing commit.
    struct Answer {
        // The message sent by the service, and whether it settles the wait for the closing commit.
        const char* json;
        bool answered;
    };
    // The rows refuse the commit by code without an event id, refuse it by event id without a
    // code, report a committed buffer, and finally refuse the mark. The first three leave the
    // parser waiting.
    for (const Answer answer :
         {Answer{R"({"type":"error","error":{"type":"invalid_request_error","code":"input_audio_buffer_commit_empty","message":"x"}})", false},
          Answer{R"({"type":"error","error":{"type":"invalid_request_error","message":"x","event_id":"close"}})", false},
          Answer{R"({"type":"input_audio_buffer.committed","item_id":"z"})", false},
          Answer{R"({"type":"error","error":{"type":"invalid_request_error","code":"input_audio_buffer_commit_empty",)"
                 R"("message":"x","event_id":"mark"}})", true}}) {
        // A new parser for each answer, because the last row ends the wait and would affect
        // whatever followed it.
        OpenAIRealtimeEventParser closing;
        closing.awaitClosingAnswers(q("close"), q("mark"));
        EXPECT_TRUE(closing.isAwaitingCommitAnswer());
        EXPECT_NO_THROW(closing.parse(q(answer.json))) << answer.json;
        EXPECT_EQ(closing.isAwaitingCommitAnswer(), !answer.answered) << answer.json;
    }
    OpenAIRealtimeEventParser closing;
    closing.awaitClosingAnswers(q("close"), q("mark"));
    // Waiting for the closing answers does not silence other errors: this one belongs to another
    // event and has no empty-commit code, so it is still thrown.
    EXPECT_THROW(closing.parse(q(R"({"type":"error","error":{"message":"Incorrect API key","event_id":"other"}})")),
                 OpenAIRealtimeError);
}

// Random and mutated messages never crash the parser and raise nothing but its server error.
TEST(OpenAIRealtimeEventParser, SeededFuzz) {
    // The seeds cover the main message kinds but no failed transcription, which can give two
    // events where the check below allows one.
    const std::vector<std::string> seeds = {
        R"({"type":"input_audio_buffer.speech_started","item_id":"a","audio_start_ms":1500})",
        R"({"type":"input_audio_buffer.speech_stopped","item_id":"a","audio_end_ms":4200})",
        R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"a","delta":"Hel"})",
        R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"a","transcript":"Hi"})",
        R"({"type":"error","error":{"message":"x"}})",
    };
    // A fixed seed makes the run repeatable, so a failing round fails again in the same place.
    std::mt19937 random(20260105);
    // Holds JSON punctuation, the characters of a unicode escape, and multi-byte sequences
    // including an encoded surrogate, which is not valid UTF-8. Single bytes are picked from it,
    // so broken sequences are common. The literal is split after \x80 because the letters a to f
    // that follow would otherwise be read as part of the hex escape.
    const std::string alphabet = "{}[]\":,0123456789.-eE truefalsnul\\u00ff\xc3\xa9\xed\xa0\x80" "abcdefghijklmnopqrstuvwxyz_";
    // One parser serves every round, so odd items and times left by earlier messages are part of
    // what later ones meet.
    OpenAIRealtimeEventParser parser;
    for (int round = 0; round < 20000; ++round) {
        std::string message = seeds[random() % seeds.size()];
        const int edits = 1 + int(random() % 6);
        // Cutting the message can leave it empty, and taking a remainder by a size of zero must be
        // avoided, so the edits stop there.
        for (int e = 0; e < edits && !message.empty(); ++e) {
            const std::size_t at = random() % message.size();
            switch (random() % 4) {
            case 0: message[at] = alphabet[random() % alphabet.size()]; break;
            // Removes one to eight bytes; erase stops at the end of the string if fewer are left.
            case 1: message.erase(at, 1 + random() % 8); break;
            case 2: message.insert(at, 1, alphabet[random() % alphabet.size()]); break;
            case 3: message = message.substr(0, at); break;
            }
        }
        // Only OpenAIRealtimeError is caught. Any other exception leaves the test body and fails
        // the test.
        try {
            const auto events = parser.parse(QString::fromUtf8(message.data(), qsizetype(message.size())));
            EXPECT_LE(events.size(), 1u);
        } catch (const OpenAIRealtimeError& e) {
            // The error seed has no code, so it is reported as a server error and not as a refused
            // key.
            EXPECT_EQ(e.kind(), OpenAIRealtimeError::Kind::server);
        }
    }
}

// The service's times are not taken on trust: negative values are raised to zero and an end before
// its start is moved up.
TEST(OpenAIRealtimeEventParser, TimesAreNeverNegativeAndAFinalNeverEndsBeforeItStarts) {
    OpenAIRealtimeEventParser parser;
    parser.parse(q(R"({"type":"input_audio_buffer.speech_started","item_id":"a","audio_start_ms":5000})"));
    // The stop at 2 s lies before the start at 5 s, so the final must end at 5 s or later, or its
    // duration would be negative.
    parser.parse(q(R"({"type":"input_audio_buffer.speech_stopped","item_id":"a","audio_end_ms":2000})"));
    auto done = parser.parse(q(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"a","transcript":"x"})"));
    ASSERT_EQ(done.size(), 1u);
    const auto& final = std::get<STTFinal>(done[0]);
    EXPECT_DOUBLE_EQ(final.start, 5.0);
    EXPECT_GE(final.end, final.start);

    parser.parse(q(R"({"type":"input_audio_buffer.speech_started","item_id":"b","audio_start_ms":-4000})"));
    // A huge negative value as well as a small one, to show that the bound holds at the far end of
    // the double range and that the last known time is covered too.
    parser.parse(q(R"({"type":"input_audio_buffer.speech_stopped","item_id":"b","audio_end_ms":-1e308})"));
    done = parser.parse(q(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"b","transcript":"y"})"));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_GE(std::get<STTFinal>(done[0]).start, 0.0);
    EXPECT_GE(std::get<STTFinal>(done[0]).end, std::get<STTFinal>(done[0]).start);
    EXPECT_GE(parser.lastKnownTime(), 0.0);
}

// Items normally leave on completion or failure. Without a limit, a long session in which neither
// arrives would keep growing the map.
TEST(OpenAIRealtimeEventParser, UtterancesThatNeverCompleteAreNotKeptForever) {
    OpenAIRealtimeEventParser parser;
    // Goes ten times over the limit, each message opening its own item, so old ones have to be
    // dropped again and again and not just once.
    for (int i = 0; i < 10 * OpenAIRealtimeEventParser::maxOpenItems; ++i)
        parser.parse(QStringLiteral(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"i%1","delta":"w"})").arg(i));
    EXPECT_EQ(parser.items().size(), OpenAIRealtimeEventParser::maxOpenItems);
    // Numbering starts at zero, so the newest item is one less than the count. Keeping the newest
    // matters because it is the one most likely still to receive deltas.
    const int newest = 10 * OpenAIRealtimeEventParser::maxOpenItems - 1;
    EXPECT_TRUE(parser.items().contains(QStringLiteral("i%1").arg(newest))) << "the newest are the ones kept";
    EXPECT_FALSE(parser.items().contains(QStringLiteral("i0")));
}
