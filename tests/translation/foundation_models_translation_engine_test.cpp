/*
 * Runs the on-device translation engine against a fake system model that records availability
 * reads, sessions, instructions and prompts. The tests script the fake first, through its state or
 * a configure callback applied to the sessions it makes, then await the engine's tasks and compare
 * both the replies and the recorded traffic. Together they pin down the engine's path: an empty
 * batch returns early, availability is checked before a session exists, and one session per target
 * language is kept and reused. Configuration has to be set before translate(), because that call
 * may create the session.
 */
#include "translation/foundation_models_translation_engine.h"
#include "translation/translation_instruction.h"

#include "support/fake_apple_frameworks.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace velunt;
using test::FakeSystemLanguageModel;
using Kind = apple::GenerationError::Kind;

TEST(FoundationModelsTranslationEngine, EmptyBatchReadsNothing) {
    auto model = std::make_shared<FakeSystemLanguageModel>();
    FoundationModelsTranslationEngine engine(model);
    EXPECT_TRUE(test::await(engine.translate({}, "ko")).isEmpty());
    // Zero reads means the empty batch returns before the availability check, so it succeeds even
    // where the model can't be used.
    EXPECT_EQ(model->availabilityReads, 0);
}

TEST(FoundationModelsTranslationEngine, AvailabilityErrors) {
    using R = apple::ModelUnavailableReason;
    const std::vector<std::pair<R, QString>> cases{
        {R::deviceNotEligible, "이 기기는 Apple Intelligence를 지원하지 않습니다."},
        {R::appleIntelligenceNotEnabled, "시스템 설정 → Apple Intelligence 및 Siri에서 Apple Intelligence를 켜야 합니다."},
        {R::modelNotReady, "Apple Intelligence 모델을 준비 중입니다. 잠시 후 다시 시도하세요."},
        {R::other, "Apple Intelligence를 사용할 수 없습니다: busy"},
    };
    for (const auto& [reason, text] : cases) {
        auto model = std::make_shared<FakeSystemLanguageModel>();
        // The detail "busy" shows up only in the text for `other`; the three named reasons have
        // fixed messages.
        model->state = {false, reason, "busy"};
        FoundationModelsTranslationEngine engine(model);
        try {
            test::await(engine.translate({"x"}, "ko"));
            ADD_FAILURE();
        } catch (const FoundationModelsTranslationEngine::EngineError& e) {
            EXPECT_EQ(e.description(), text);
        }
        EXPECT_TRUE(model->sessions.empty());
        EXPECT_EQ(FoundationModelsTranslationEngine::availabilityError(*model)->description(), text);
    }
    // This system has no on-device model.
    auto linux = FoundationModelsTranslationEngine::availabilityError();
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(linux);
    EXPECT_EQ(linux->kind(), FoundationModelsTranslationEngine::EngineError::Kind::deviceNotEligible);
}

TEST(FoundationModelsTranslationEngine, OneConversationPerTargetAndTrimmedReplies) {
    auto model = std::make_shared<FakeSystemLanguageModel>();
    model->configure = [](test::FakeLanguageModelSession& s) {
        // Pads the replies with line breaks: "a" is answered with "\n\na!\n" and must come back as
        // "a!". The whitespace-only reply becomes an empty string that still keeps its place in
        // the result.
        s.answer = [](const QString& p) { return p == "blank" ? QStringLiteral(" \n ") : QStringLiteral("\n\n") + p + QStringLiteral("!\n"); };
    };
    FoundationModelsTranslationEngine engine(model);
    EXPECT_EQ(test::await(engine.translate({"a", "blank"}, "ko")), (QStringList{"a!", ""}));
    EXPECT_EQ(test::await(engine.translate({"b"}, "ko")), QStringList{"b!"});
    ASSERT_EQ(model->sessions.size(), 1u);
    // Prompts from both "ko" batches pile up in one session, in call order.
    EXPECT_EQ(model->sessions[0]->prompts, (QStringList{"a", "blank", "b"}));
    EXPECT_EQ(model->instructions[0], translationInstruction("ko"));
    test::await(engine.translate({"c"}, "ja"));
    EXPECT_EQ(model->sessions.size(), 2u);
    EXPECT_EQ(engine.sessionTarget(), QStringLiteral("ja"));
    test::await(engine.shutdown());
    EXPECT_FALSE(engine.hasSession());
}

TEST(FoundationModelsTranslationEngine, ContextWindowRetryAndLanguageErrors) {
    auto model = std::make_shared<FakeSystemLanguageModel>();
    int made = 0;
    model->configure = [&](test::FakeLanguageModelSession& s) {
        // Only the first session fails, so the retry in a second session gets the fake's normal
        // reply, "T:x".
        if (made++ == 0) s.failures = {Kind::exceededContextWindowSize};
    };
    FoundationModelsTranslationEngine engine(model);
    EXPECT_EQ(test::await(engine.translate({"x"}, "ko")), QStringList{"T:x"});
    EXPECT_EQ(model->sessions.size(), 2u);

    auto unsupported = std::make_shared<FakeSystemLanguageModel>();
    unsupported->configure = [](test::FakeLanguageModelSession& s) { s.failures = {Kind::unsupportedLanguageOrLocale}; };
    FoundationModelsTranslationEngine other(unsupported);
    try {
        test::await(other.translate({"x"}, "en-US"));
        ADD_FAILURE();
    } catch (const FoundationModelsTranslationEngine::EngineError& e) {
        // The target was "en-US", but the message names just the language part, "en".
        EXPECT_EQ(e.description(), QStringLiteral("Apple Intelligence가 이 언어를 지원하지 않습니다: en"));
    }
}

TEST(FoundationModelsTranslationEngine, BatchesSharingTheConversationTakeTurns) {
    auto model = std::make_shared<FakeSystemLanguageModel>();
    model->configure = [](test::FakeLanguageModelSession& s) { s.gated = true; };
    FoundationModelsTranslationEngine engine(model);
    auto first = engine.translate({"a1", "a2"}, "ko");
    auto second = engine.translate({"b1"}, "ko");
    // Both calls are still pending, yet a single session exists: the second batch joined the first
    // one's conversation.
    ASSERT_EQ(model->sessions.size(), 1u);
    auto& session = *model->sessions[0];
    // One send for each of the three prompts. Draining events in between lets the engine take the
    // reply and issue the next prompt.
    for (int i = 0; i < 3; ++i) {
        session.gate.send(i);
        test::drainEvents(5);
    }
    EXPECT_EQ(test::await(std::move(first)), (QStringList{"T:a1", "T:a2"}));
    EXPECT_EQ(test::await(std::move(second)), QStringList{"T:b1"});
    EXPECT_EQ(session.prompts, (QStringList{"a1", "a2", "b1"}));
    // At no time were two prompts active in the session. With the order above, this shows that
    // "b1" waited for the whole first batch.
    EXPECT_EQ(session.maxActive, 1);
}
