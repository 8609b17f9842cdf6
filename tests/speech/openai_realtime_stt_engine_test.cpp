#include "speech/openai_realtime_stt_engine.h"

#include "speech/openai_realtime_error.h"
#include "stt_test_helpers.h"
#include "support/fake_http_server.h"
#include "support/fake_realtime_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

using namespace velunt;
using namespace velunt::test;

namespace {

const QString kKey = QStringLiteral("sk-test-realtime-key");

QString q(const char* s) { return QString::fromUtf8(s); }

std::vector<int16_t> ramp(int count, int offset) {
    std::vector<int16_t> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out[std::size_t(i)] = int16_t((i + offset) * 7 % 30000 - 15000);
    return out;
}

// Spins until the stream said it is ready.
bool waitForReady(STTEventStream& stream, CollectedEvents& collected) {
    return waitUntil([&] {
        pump(stream, collected);
        return collected.readyCount() == 1;
    }, std::chrono::seconds(20));
}

}  // namespace

TEST(OpenAIRealtimeSTTEngine, StreamsSessionAndAudioAndTurnsEventsIntoPartialsAndFinals) {
    FakeRealtimeServer server;
    OpenAIRealtimeSTTEngine engine(kKey);
    auto [audioSink, audio] = makeChannel<AudioChunk>(64);
    auto stream = engine.start(std::move(audio));
    CollectedEvents collected;
    ASSERT_TRUE(waitForReady(stream, collected));

    EXPECT_EQ(server.requestUrl.path(), QStringLiteral("/v1/realtime"));
    EXPECT_EQ(server.requestUrl.query(), QStringLiteral("intent=transcription"));
    EXPECT_TRUE(server.authorization == "Bearer " + kKey.toUtf8());
    ASSERT_TRUE(waitUntil([&] { return !server.messages.isEmpty(); }, std::chrono::seconds(20)));
    const auto update = nlohmann::json::parse(server.messages[0].toStdString());
    EXPECT_EQ(update, nlohmann::json::parse(R"({"type":"session.update","session":{"type":"transcription",
        "audio":{"input":{"format":{"type":"audio/pcm","rate":24000},
                          "transcription":{"model":"gpt-4o-mini-transcribe"},
                          "turn_detection":{"type":"server_vad"}}}}})"));

    // 24 kHz 16-bit mono passes through unchanged: 5 chunks of 1,000 frames = 10,000 bytes.
    std::vector<int16_t> all;
    for (int i = 0; i < 5; ++i) {
        const auto samples = ramp(1000, i * 1000);
        all.insert(all.end(), samples.begin(), samples.end());
        audioSink.send(int16Chunk(samples, 24000));
    }
    audioSink.finish();
    ASSERT_TRUE(waitUntil([&] {
        std::size_t total = 0;
        for (const auto& a : server.appends()) total += std::size_t(a.size());
        return total == all.size() * 2;
    }, std::chrono::seconds(20)));
    const auto appends = server.appends();
    ASSERT_EQ(appends.size(), 2u);
    EXPECT_EQ(appends[0].size(), 6000);  // three chunks reach 4,800 bytes
    EXPECT_EQ(appends[1].size(), 4000);  // the rest, once the audio has ended
    QByteArray joined = appends[0] + appends[1];
    EXPECT_EQ(0, memcmp(joined.constData(), all.data(), std::size_t(joined.size())));
    // The end of the audio commits what was sent, then the emptied buffer as a mark; the service
    // answers with the committed item, which stays open until its transcript comes, and refuses
    // the mark.
    ASSERT_TRUE(waitUntil([&] { return server.messages.size() == 5; }, std::chrono::seconds(20)));
    EXPECT_EQ(nlohmann::json::parse(server.messages[3].toStdString()),
              nlohmann::json::parse(R"({"type":"input_audio_buffer.commit","event_id":"velunt_closing_commit"})"));
    EXPECT_EQ(nlohmann::json::parse(server.messages[4].toStdString()),
              nlohmann::json::parse(R"({"type":"input_audio_buffer.commit","event_id":"velunt_closing_mark"})"));

    server.send(R"({"type":"input_audio_buffer.speech_started","item_id":"i1","audio_start_ms":120})");
    server.send(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"i1","delta":"Hello"})");
    server.sendBinary(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"i1","delta":" world"})");
    server.send(R"({"type":"input_audio_buffer.speech_stopped","item_id":"i1","audio_end_ms":1900})");
    server.send(R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"i1","transcript":"Hello world."})");
    ASSERT_TRUE(waitUntil([&] {
        pump(stream, collected);
        return !collected.all<STTFinal>().empty();
    }, std::chrono::seconds(20)));
    const auto partials = collected.all<STTPartial>();
    ASSERT_EQ(partials.size(), 2u);
    EXPECT_EQ(partials[1].text, QStringLiteral("Hello world"));
    EXPECT_DOUBLE_EQ(partials[0].start, 0.12);
    const auto finals = collected.all<STTFinal>();
    EXPECT_EQ(finals[0].text, QStringLiteral("Hello world."));
    EXPECT_EQ(finals[0].id, partials[0].id);
    EXPECT_DOUBLE_EQ(finals[0].start, 0.12);
    EXPECT_DOUBLE_EQ(finals[0].end, 1.9);
    EXPECT_FALSE(finals[0].languageCode.has_value());

    // The committed item has no transcript yet, so the stream stays open; stop ends it cleanly.
    EXPECT_FALSE(collected.ended);
    test::await(engine.stop());
    ASSERT_TRUE(readToEnd(stream, collected));
    EXPECT_FALSE(collected.error);
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed; }, std::chrono::seconds(20)));
}

TEST(OpenAIRealtimeSTTEngine, ShortAudioGoesOutAsOneAppendAtTheEnd) {
    FakeRealtimeServer server;
    OpenAIRealtimeSTTEngine engine(kKey);
    auto [audioSink, audio] = makeChannel<AudioChunk>(64);
    auto stream = engine.start(std::move(audio));
    // A first chunk that cannot be converted is skipped.
    audioSink.send(AudioChunk{std::make_shared<PcmBuffer>(AudioFormat{SampleFormat::float32, 0, 1, false}, 10), {}});
    // 48 kHz float: 0.1 s → about 2,400 samples at 24 kHz, less than one batch in all.
    audioSink.send(floatChunk(sine(2000, 48000), 48000));
    audioSink.send(floatChunk(sine(2000, 48000, 440, 0.3f, 2000), 48000));
    audioSink.finish();
    // Less than 100 ms reached the service: it refuses the closing commit as empty, which ends the
    // stream without an error and without a stop.
    CollectedEvents collected;
    ASSERT_TRUE(readToEnd(stream, collected));
    test::await(engine.stop());
    const auto appends = server.appends();
    ASSERT_EQ(appends.size(), 1u);
    EXPECT_LT(appends[0].size(), OpenAIRealtimeSTTEngine::kAudioBatchBytes);
    EXPECT_NEAR(appends[0].size(), 4000, 200);  // 4,000 frames at 48 kHz are 2,000 samples at 24 kHz
    EXPECT_EQ(collected.readyCount(), 1);
    EXPECT_FALSE(collected.error);
}

TEST(OpenAIRealtimeSTTEngine, StopBeforeAnyAudioGivesReadyThenACleanEnd) {
    FakeRealtimeServer server;
    OpenAIRealtimeSTTEngine engine(kKey);
    auto [audioSink, audio] = makeChannel<AudioChunk>(64);
    auto stream = engine.start(std::move(audio));
    test::await(engine.stop());
    CollectedEvents collected;
    ASSERT_TRUE(readToEnd(stream, collected));
    EXPECT_FALSE(collected.error) << collected.errorText().toStdString();
    ASSERT_EQ(collected.events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<STTReady>(collected.events[0]));
    ASSERT_TRUE(waitUntil([&] { return server.clientClosed; }, std::chrono::seconds(20)));
    ASSERT_EQ(server.messages.size(), 1);  // the session update only
    test::await(engine.stop());            // nothing left to stop
}

TEST(OpenAIRealtimeSTTEngine, ErrorEventEndsTheStreamAtOnce) {
    FakeRealtimeServer server;
    OpenAIRealtimeSTTEngine engine(kKey);
    auto [audioSink, audio] = makeChannel<AudioChunk>(64);
    auto stream = engine.start(std::move(audio));
    CollectedEvents collected;
    ASSERT_TRUE(waitForReady(stream, collected));
    server.send(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"i","delta":"so far"})");
    server.send(R"({"type":"error","error":{"type":"invalid_request_error","message":"Incorrect API key provided"}})");
    // The audio is still open: the stream ends anyway, with the service's error.
    ASSERT_TRUE(readToEnd(stream, collected));
    ASSERT_TRUE(collected.error);
    EXPECT_EQ(collected.errorText(), QStringLiteral("OpenAI Realtime 오류: Incorrect API key provided"));
    EXPECT_EQ(collected.all<STTPartial>().size(), 1u);  // delivered before the error, kept
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed; }, std::chrono::seconds(20)));
}

// An error event whose code is a refused key or a reached rate limit is said as the other online
// engines say those HTTP answers, with the service's message; other error events stay the
// service's message.
TEST(OpenAIRealtimeSTTEngine, ARefusedKeyOrRateLimitEventIsSaidAsTheOtherEnginesSayIt) {
    struct Case {
        const char* event;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"type":"error","event_id":"event_1","error":{"type":"invalid_request_error","code":"invalid_api_key",)"
         R"("message":"Incorrect API key provided: sk-te****key.","param":null,"event_id":null}})",
         "OpenAI API가 키를 거부했습니다 (HTTP 401): Incorrect API key provided: sk-te****key."},
        {R"({"type":"error","event_id":"event_2","error":{"type":"invalid_request_error","code":"rate_limit_exceeded",)"
         R"("message":"Rate limit reached for requests.","param":null,"event_id":null}})",
         "OpenAI API 요청 한도에 도달했습니다 (HTTP 429): Rate limit reached for requests."},
        {R"({"type":"error","event_id":"event_3","error":{"type":"server_error","code":"server_error",)"
         R"("message":"The server had an error.","param":null,"event_id":null}})",
         "OpenAI Realtime 오류: The server had an error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        FakeRealtimeServer server;
        OpenAIRealtimeSTTEngine engine(kKey);
        auto [audioSink, audio] = makeChannel<AudioChunk>(64);
        auto stream = engine.start(std::move(audio));
        CollectedEvents collected;
        ASSERT_TRUE(waitForReady(stream, collected));
        server.send(c.event);
        ASSERT_TRUE(readToEnd(stream, collected));
        ASSERT_TRUE(collected.error);
        EXPECT_EQ(collected.errorText(), q(c.expected));
    }
}

// The service refuses the upgrade to a WebSocket with 401 or 429: the start fails saying so.
// (The socket keeps no body of the refusal: the service's message cannot be shown.)
TEST(OpenAIRealtimeSTTEngine, ARefusedUpgradeSaysTheKeyOrTheRateLimit) {
    struct Case {
        int status;
        const char* expected;
    };
    const Case cases[] = {
        {401, "OpenAI API가 키를 거부했습니다 (HTTP 401)"},
        {429, "OpenAI API 요청 한도에 도달했습니다 (HTTP 429)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        FakeHttpServer service([&](const auto&) {
            return FakeHttpServer::Reply{c.status, R"({"error":{"message":"refused","type":"invalid_request_error"}})",
                                         {{"Content-Type", "application/json"}}};
        });
        qputenv("OPENAI_BASE_URL", service.url(QStringLiteral("/v1")).toEncoded());
        OpenAIRealtimeSTTEngine engine(kKey);
        auto [audioSink, audio] = makeChannel<AudioChunk>(64);
        auto stream = engine.start(std::move(audio));
        CollectedEvents collected;
        const bool ended = readToEnd(stream, collected);
        qunsetenv("OPENAI_BASE_URL");
        ASSERT_TRUE(ended);
        ASSERT_TRUE(collected.error);
        EXPECT_EQ(collected.errorText(), q(c.expected)) << collected.errorText().toStdString();
        EXPECT_EQ(collected.readyCount(), 0);
        EXPECT_EQ(service.requests().size(), 1);
    }
}

TEST(OpenAIRealtimeSTTEngine, ServerDisconnectEndsTheStreamWithAnError) {
    FakeRealtimeServer server;
    OpenAIRealtimeSTTEngine engine(kKey);
    auto [audioSink, audio] = makeChannel<AudioChunk>(64);
    auto stream = engine.start(std::move(audio));
    CollectedEvents collected;
    ASSERT_TRUE(waitForReady(stream, collected));
    server.close();
    ASSERT_TRUE(readToEnd(stream, collected));
    EXPECT_TRUE(collected.error);
    EXPECT_FALSE(collected.errorText().contains(kKey));
}

TEST(OpenAIRealtimeSTTEngine, RefusesUnsafeKeysAndURLs) {
    {
        FakeRealtimeServer server;
        for (const QString& key : {QStringLiteral("sk-a\nInjected: 1"), QStringLiteral("sk-\x01"), QString()}) {
            OpenAIRealtimeSTTEngine engine(key);
            auto [audioSink, audio] = makeChannel<AudioChunk>(64);
            auto stream = engine.start(std::move(audio));
            CollectedEvents collected;
            ASSERT_TRUE(readToEnd(stream, collected));
            ASSERT_TRUE(collected.error);
            EXPECT_TRUE(collected.events.empty());
            EXPECT_FALSE(server.connected());
        }
    }
    qputenv("OPENAI_BASE_URL", "http://example.com/v1");  // plain text to a remote host
    EXPECT_FALSE(OpenAIRealtimeSTTEngine::serviceURL().isValid());
    OpenAIRealtimeSTTEngine engine(kKey);
    auto [audioSink, audio] = makeChannel<AudioChunk>(64);
    auto stream = engine.start(std::move(audio));
    CollectedEvents collected;
    ASSERT_TRUE(readToEnd(stream, collected));
    EXPECT_EQ(collected.errorText(), QStringLiteral("OpenAI Realtime URL이 잘못되었습니다."));
    qputenv("OPENAI_BASE_URL", "https://api.example.com/v1");
    EXPECT_EQ(OpenAIRealtimeSTTEngine::serviceURL().toString(),
              QStringLiteral("wss://api.example.com/v1/realtime?intent=transcription"));
    qunsetenv("OPENAI_BASE_URL");
}

TEST(OpenAIRealtimeSTTEngine, TheKeyNeverFollowsARedirectToAnotherOrigin) {
    // Another loopback address is another origin, just as another host would be.
    FakeHttpServer elsewhere([](const auto&) { return FakeHttpServer::Reply{404}; }, QHostAddress(QStringLiteral("127.0.0.2")));
    QUrl target = elsewhere.url(QStringLiteral("/v1/realtime?intent=transcription"));
    target.setScheme(QStringLiteral("ws"));
    FakeHttpServer service([&](const auto&) { return FakeHttpServer::Reply{307, {}, {{"Location", target.toEncoded()}}}; });
    qputenv("OPENAI_BASE_URL", service.url(QStringLiteral("/v1")).toEncoded());
    OpenAIRealtimeSTTEngine engine(kKey);
    auto [audioSink, audio] = makeChannel<AudioChunk>(64);
    auto stream = engine.start(std::move(audio));
    CollectedEvents collected;
    ASSERT_TRUE(readToEnd(stream, collected));
    qunsetenv("OPENAI_BASE_URL");
    EXPECT_TRUE(collected.error);
    EXPECT_EQ(collected.readyCount(), 0);
    EXPECT_EQ(service.requests().size(), 1);
    EXPECT_TRUE(elsewhere.requests().isEmpty()) << "the key went to another host";
}

TEST(OpenAIRealtimeSTTEngine, DroppingTheStreamStopsTheWorker) {
    FakeRealtimeServer server;
    auto engine = std::make_unique<OpenAIRealtimeSTTEngine>(kKey);
    auto [audioSink, audio] = makeChannel<AudioChunk>(64);
    {
        auto stream = engine->start(std::move(audio));
        CollectedEvents collected;
        ASSERT_TRUE(waitForReady(stream, collected));
    }
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed; }, std::chrono::seconds(20)));
    EXPECT_TRUE(audioSink.isTerminated());
    test::await(engine->stop());
    engine.reset();
}

namespace {

// Sends `count` chunks of 100 ms of 24 kHz audio and waits until the service holds all of them.
void sendAudio(Sender<AudioChunk>& sink, FakeRealtimeServer& server, int count) {
    std::size_t before = 0;
    for (const auto& a : server.appends()) before += std::size_t(a.size());
    for (int i = 0; i < count; ++i) sink.send(int16Chunk(ramp(2400, i * 2400), 24000));
    ASSERT_TRUE(waitUntil([&] {
        std::size_t total = 0;
        for (const auto& a : server.appends()) total += std::size_t(a.size());
        return total == before + std::size_t(count) * 4800;
    }, std::chrono::seconds(20)));
}

bool hasClosingCommit(const FakeRealtimeServer& server) {
    for (const auto& message : server.messages)
        if (message.contains(QStringLiteral("input_audio_buffer.commit\""))) return true;
    return false;
}

// One whole utterance, item i1: its audio, the turn the service detected and committed, and its
// final "First.".
void sayFirstUtterance(Sender<AudioChunk>& sink, FakeRealtimeServer& server) {
    sendAudio(sink, server, 5);
    server.send(R"({"type":"input_audio_buffer.speech_started","event_id":"e1","item_id":"i1","audio_start_ms":100})");
    server.send(R"({"type":"input_audio_buffer.speech_stopped","event_id":"e2","item_id":"i1","audio_end_ms":400})");
    server.bufferCommittedByService();
    server.send(R"({"type":"input_audio_buffer.committed","event_id":"e3","previous_item_id":null,"item_id":"i1"})");
    server.send(R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"e4","item_id":"i1",)"
                R"("content_index":0,"transcript":"First.","usage":{"type":"duration","seconds":1}})");
}

// A second utterance, item i2, left open: more audio, its start and a first partial "Sec".
void openSecondUtterance(Sender<AudioChunk>& sink, FakeRealtimeServer& server) {
    sendAudio(sink, server, 3);
    server.send(R"({"type":"input_audio_buffer.speech_started","event_id":"e5","item_id":"i2","audio_start_ms":600})");
    server.send(R"({"type":"conversation.item.input_audio_transcription.delta","event_id":"e6","item_id":"i2",)"
                R"("content_index":0,"delta":"Sec"})");
}

QStringList finalTexts(const CollectedEvents& collected) {
    QStringList finals;
    for (const auto& f : collected.all<STTFinal>()) finals << f.text;
    return finals;
}

// What a stream that ended by itself leaves: no error, the finals expected, and the client
// closing the socket.
void expectCleanEnd(const CollectedEvents& collected, const FakeRealtimeServer& server, const QStringList& expected) {
    EXPECT_FALSE(collected.error) << collected.errorText().toStdString();
    EXPECT_EQ(finalTexts(collected), expected);
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed; }, std::chrono::seconds(20)));
}

}  // namespace

// The end of the audio ends the stream by itself once nothing is left to transcribe: with every
// utterance completed it ends as soon as the service answers the closing commit; an utterance
// still open at the end gets its final first.
TEST(OpenAIRealtimeSTTEngine, AudioEndEndsTheStreamOnceNoUtteranceIsOpen) {
    struct Case {
        const char* name;
        bool openAtEnd;
    };
    for (const Case c : {Case{"all utterances completed", false}, Case{"one still open", true}}) {
        SCOPED_TRACE(c.name);
        FakeRealtimeServer server;
        server.commitItemID = QStringLiteral("i2");
        OpenAIRealtimeSTTEngine engine(kKey);
        auto [audioSink, audio] = makeChannel<AudioChunk>(64);
        auto stream = engine.start(std::move(audio));
        CollectedEvents collected;
        ASSERT_TRUE(waitForReady(stream, collected));
        sayFirstUtterance(audioSink, server);
        if (c.openAtEnd) {
            openSecondUtterance(audioSink, server);
        }
        audioSink.finish();
        ASSERT_TRUE(waitUntil([&] { return hasClosingCommit(server); }, std::chrono::seconds(20)));
        if (c.openAtEnd) {
            pump(stream, collected);
            EXPECT_FALSE(collected.ended);
            server.send(R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"e7","item_id":"i2",)"
                        R"("content_index":0,"transcript":"Second.","usage":{"type":"duration","seconds":1}})");
        }
        // No stop: the stream ends on its own, cleanly.
        ASSERT_TRUE(readToEnd(stream, collected));
        expectCleanEnd(collected, server,
                       c.openAtEnd ? QStringList{q("First."), q("Second.")} : QStringList{q("First.")});
    }
}

// The service's turn detection committed a stretch of speech before it read the closing commit,
// and that arrives after the closing commit went out: it is no answer to the closing commit, whose
// own item (the last words) is still to come. The stream ends only once the service has answered
// the closing commit (its mark refused) and that item has its final.
TEST(OpenAIRealtimeSTTEngine, ATurnCommittedBeforeTheClosingCommitIsNoAnswerToIt) {
    FakeRealtimeServer server;
    server.answerCommits = false;  // answered below, in the service's order
    OpenAIRealtimeSTTEngine engine(kKey);
    auto [audioSink, audio] = makeChannel<AudioChunk>(64);
    auto stream = engine.start(std::move(audio));
    CollectedEvents collected;
    ASSERT_TRUE(waitForReady(stream, collected));
    sendAudio(audioSink, server, 8);
    server.send(R"({"type":"input_audio_buffer.speech_started","event_id":"e1","item_id":"i1","audio_start_ms":100})");
    audioSink.finish();
    ASSERT_TRUE(waitUntil([&] { return hasClosingCommit(server); }, std::chrono::seconds(20)));
    // Sent by the service before it read the closing commit.
    server.send(R"({"type":"input_audio_buffer.speech_stopped","event_id":"e2","item_id":"i1","audio_end_ms":400})");
    server.send(R"({"type":"input_audio_buffer.committed","event_id":"e3","previous_item_id":null,"item_id":"i1"})");
    server.send(R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"e4","item_id":"i1",)"
                R"("content_index":0,"transcript":"First.","usage":{"type":"duration","seconds":1}})");
    // Its answers: the rest of the audio committed, the mark refused as empty.
    server.send(R"({"type":"input_audio_buffer.committed","event_id":"e5","previous_item_id":"i1","item_id":"i2"})");
    server.send(R"({"type":"error","event_id":"e6","error":{"type":"invalid_request_error",)"
                R"("code":"input_audio_buffer_commit_empty","message":"buffer too small","param":null,)"
                R"("event_id":"velunt_closing_mark"}})");
    ASSERT_TRUE(waitUntil([&] {
        pump(stream, collected);
        return collected.all<STTFinal>().size() == 1;
    }, std::chrono::seconds(20)));
    server.send(R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"e7","item_id":"i2",)"
                R"("content_index":0,"transcript":"Second.","usage":{"type":"duration","seconds":1}})");
    ASSERT_TRUE(readToEnd(stream, collected));
    EXPECT_FALSE(collected.error) << collected.errorText().toStdString();
    EXPECT_EQ(finalTexts(collected), (QStringList{q("First."), q("Second.")}));
}

// A compatible service that never says that it answered the closing commit (it does not refuse
// the empty mark, or refuses it without naming it): the stream still ends by itself once no
// utterance is open, a short while after the last final, instead of holding a stop or a pause
// until its drain gives up. An utterance still open at the end of the audio is waited for, and the
// while counts from its final. The while is made nothing here, so that the order is what counts.
TEST(OpenAIRealtimeSTTEngine, AMarkThatIsNeverRefusedByNameIsWaitedForOnlyAfterTheLastFinal) {
    using Answer = FakeRealtimeServer::EmptyCommitAnswer;
    struct Case {
        const char* name;
        Answer emptyCommits;
        bool openAtEnd;
    };
    const Case cases[] = {
        {"never answered, all utterances completed", Answer::none, false},
        {"never answered, one still open", Answer::none, true},
        {"refused without its event id, all utterances completed", Answer::refusalWithoutEventID, false},
        {"refused without its event id, one still open", Answer::refusalWithoutEventID, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRealtimeServer server;
        server.emptyCommits = c.emptyCommits;
        server.commitItemID = QStringLiteral("i2");
        OpenAIRealtimeSTTEngine engine(kKey);
        engine.setClosingMarkWait(std::chrono::milliseconds(0));
        auto [audioSink, audio] = makeChannel<AudioChunk>(64);
        auto stream = engine.start(std::move(audio));
        CollectedEvents collected;
        ASSERT_TRUE(waitForReady(stream, collected));
        sayFirstUtterance(audioSink, server);
        ASSERT_TRUE(waitUntil([&] {
            pump(stream, collected);
            return collected.all<STTFinal>().size() == 1;
        }, std::chrono::seconds(20)));
        if (c.openAtEnd) {
            openSecondUtterance(audioSink, server);
            // The engine knows of the open utterance before the audio ends.
            ASSERT_TRUE(waitUntil([&] {
                pump(stream, collected);
                return collected.all<STTPartial>().size() == 1;
            }, std::chrono::seconds(20)));
        }
        audioSink.finish();
        ASSERT_TRUE(waitUntil([&] {
            return server.messages.filter(QStringLiteral("velunt_closing_mark")).size() == 1;
        }, std::chrono::seconds(20)));
        if (c.openAtEnd) {
            // The closing commit's answer (its audio committed as the open item) has come, the
            // mark's never will: the open utterance still holds the stream.
            server.send(R"({"type":"conversation.item.input_audio_transcription.delta","event_id":"e7","item_id":"i2",)"
                        R"("content_index":0,"delta":"ond"})");
            ASSERT_TRUE(waitUntil([&] {
                pump(stream, collected);
                return collected.all<STTPartial>().size() == 2 || collected.ended;
            }, std::chrono::seconds(20)));
            EXPECT_FALSE(collected.ended) << "ended before the open utterance had its final";
            server.send(R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"e8","item_id":"i2",)"
                        R"("content_index":0,"transcript":"Second.","usage":{"type":"duration","seconds":1}})");
        }
        // No stop: the stream ends on its own, cleanly, with every final.
        ASSERT_TRUE(readToEnd(stream, collected)) << "the stream waited for a refusal that never comes";
        expectCleanEnd(collected, server,
                       c.openAtEnd ? QStringList{q("First."), q("Second.")} : QStringList{q("First.")});
    }
}

// A failed transcription ends its utterance with what was shown and tells the user why; the
// session goes on.
TEST(OpenAIRealtimeSTTEngine, FailedTranscriptionEndsTheUtteranceAndGoesOn) {
    FakeRealtimeServer server;
    OpenAIRealtimeSTTEngine engine(kKey);
    auto [audioSink, audio] = makeChannel<AudioChunk>(64);
    auto stream = engine.start(std::move(audio));
    CollectedEvents collected;
    ASSERT_TRUE(waitForReady(stream, collected));
    server.send(R"({"type":"input_audio_buffer.speech_started","event_id":"e1","item_id":"i1","audio_start_ms":0})");
    server.send(R"({"type":"conversation.item.input_audio_transcription.delta","event_id":"e2","item_id":"i1","delta":"so far"})");
    server.send(R"({"type":"conversation.item.input_audio_transcription.failed","event_id":"e3","item_id":"i1",)"
                R"("content_index":0,"error":{"type":"transcription_error","code":"audio_unintelligible",)"
                R"("message":"Audio could not be transcribed.","param":null}})");
    server.send(R"({"type":"conversation.item.input_audio_transcription.completed","event_id":"e4","item_id":"i2",)"
                R"("content_index":0,"transcript":"Next one.","usage":{"type":"duration","seconds":1}})");
    ASSERT_TRUE(waitUntil([&] {
        pump(stream, collected);
        return collected.all<STTFinal>().size() == 2;
    }, std::chrono::seconds(20)));
    const auto partials = collected.all<STTPartial>();
    const auto finals = collected.all<STTFinal>();
    ASSERT_EQ(partials.size(), 1u);
    EXPECT_EQ(finals[0].id, partials[0].id);
    EXPECT_EQ(finals[0].text, q("so far"));
    EXPECT_EQ(finals[1].text, q("Next one."));
    const auto notices = collected.all<STTNotice>();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, q("OpenAI Realtime 오류: Audio could not be transcribed."));
    EXPECT_FALSE(collected.ended);
    test::await(engine.stop());
    ASSERT_TRUE(readToEnd(stream, collected));
    EXPECT_FALSE(collected.error);
}
