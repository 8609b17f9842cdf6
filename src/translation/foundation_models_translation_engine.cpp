/*
 * Translates texts one after another as turns of a single cached conversation with the system
 * language model. A batch first checks that the model is available, then takes the turn lock and
 * sends its texts in order, looking for a stop request between them. The conversation is rebuilt
 * when the target language changes or when it outgrows the model's context. Availability can also
 * be queried beforehand, as a returned error instead of a thrown one.
 */
#include "translation/foundation_models_translation_engine.h"

#include "core/text.h"
#include "translation/translation_instruction.h"

#include <QCoreApplication>

namespace velunt {

using Error_ = FoundationModelsTranslationEngine::EngineError;

Error_ Error_::unavailable(const QString& reason) {
    return EngineError(Kind::unavailable, QCoreApplication::translate("FoundationModelsTranslationEngine", "Apple Intelligence를 사용할 수 없습니다: %1").arg(reason));
}
Error_ Error_::unsupportedLanguage(const QString& language) {
    return EngineError(Kind::unsupportedLanguage, QCoreApplication::translate("FoundationModelsTranslationEngine", "Apple Intelligence가 이 언어를 지원하지 않습니다: %1").arg(language));
}
Error_ Error_::deviceNotEligible() {
    return EngineError(Kind::deviceNotEligible,
                       QCoreApplication::translate("FoundationModelsTranslationEngine", "이 기기는 Apple Intelligence를 지원하지 않습니다."));
}
Error_ Error_::appleIntelligenceNotEnabled() {
    return EngineError(Kind::appleIntelligenceNotEnabled,
                       QCoreApplication::translate("FoundationModelsTranslationEngine",
                                                   "시스템 설정 → Apple Intelligence 및 Siri에서 Apple Intelligence를 켜야 합니다."));
}
Error_ Error_::modelNotReady() {
    return EngineError(Kind::modelNotReady, QCoreApplication::translate("FoundationModelsTranslationEngine",
                                                                        "Apple Intelligence 모델을 준비 중입니다. 잠시 후 다시 시도하세요."));
}

FoundationModelsTranslationEngine::FoundationModelsTranslationEngine(std::shared_ptr<apple::SystemLanguageModel> model)
    : m_model(std::move(model)) {}

void FoundationModelsTranslationEngine::checkAvailability(const apple::SystemLanguageModel& model) {
    const apple::ModelAvailability availability = model.availability();
    if (availability.available) return;
    switch (availability.reason) {
        case apple::ModelUnavailableReason::deviceNotEligible: throw EngineError::deviceNotEligible();
        case apple::ModelUnavailableReason::appleIntelligenceNotEnabled: throw EngineError::appleIntelligenceNotEnabled();
        case apple::ModelUnavailableReason::modelNotReady: throw EngineError::modelNotReady();
        case apple::ModelUnavailableReason::other: throw EngineError::unavailable(availability.reasonDescription);
    }
}

// Turns the throwing check into a value. Exceptions derived from std::exception that are not
// EngineError become `unavailable` with their message; exceptions of other types still reach the
// caller.
std::optional<FoundationModelsTranslationEngine::EngineError> FoundationModelsTranslationEngine::availabilityError(
    const apple::SystemLanguageModel& model) {
    try {
        checkAvailability(model);
        return std::nullopt;
    } catch (const EngineError& error) {
        return error;
    } catch (const std::exception& error) {
        return EngineError::unavailable(QString::fromUtf8(error.what()));
    }
}

// Returns the cached conversation only for the same target. Alternating targets such as ko, ja, ko
// therefore creates three conversations, each starting without the earlier turns.
std::shared_ptr<apple::LanguageModelSession> FoundationModelsTranslationEngine::session(const QString& target) {
    if (m_session && m_sessionTarget == target) return m_session;
    // If makeSession() throws, the old conversation and its target both stay as they were, still
    // matching each other.
    m_session = m_model->makeSession(translationInstruction(target));
    m_sessionTarget = target;
    return m_session;
}

QCoro::Task<QStringList> FoundationModelsTranslationEngine::translate(QStringList texts, QString targetLanguage, std::stop_token stop) {
    if (texts.isEmpty()) co_return QStringList{};
    // Checked before waiting for the lock, so an unusable model fails at once instead of after
    // another batch.
    checkAvailability(*m_model);
    // Held until this coroutine ends. Without it, two batches could interleave their turns or
    // replace the conversation under each other at any suspension.
    auto turn = co_await m_turns.lock();
    QStringList results;
    for (const QString& text : texts) {
        // The token is not passed to the model, so a stop takes effect between texts; the check
        // after the loop covers one requested during the last text. Either way the partial results
        // are discarded.
        if (stop.stop_requested()) throw Cancelled();
        results << co_await translateOne(text, targetLanguage);
    }
    if (stop.stop_requested()) throw Cancelled();
    co_return results;
}

QCoro::Task<QString> FoundationModelsTranslationEngine::translateOne(QString text, QString target) {
    // This local pointer keeps the conversation alive while its reply is awaited, even if
    // shutdown() clears the cached one.
    auto conversation = session(target);
    try {
        co_return text::trimmed(co_await conversation->respond(text));
    } catch (const apple::GenerationError& error) {
        if (error.kind() == apple::GenerationError::Kind::unsupportedLanguageOrLocale)
            throw EngineError::unsupportedLanguage(minimalLanguageIdentifier(target));
        // Only an exceeded context leads to the retry; other generation errors go to the caller
        // unchanged.
        if (error.kind() != apple::GenerationError::Kind::exceededContextWindowSize) throw;
    }
    // The conversation outgrew the model's context: start a fresh one and try once more.
    m_session.reset();
    auto fresh = session(target);
    co_return text::trimmed(co_await fresh->respond(text));
}

// Does not take the turn lock, so it can run between the texts of a batch; the next text then
// starts a new conversation.
QCoro::Task<> FoundationModelsTranslationEngine::shutdown() {
    m_session.reset();
    m_sessionTarget.reset();
    co_return;
}

}  // namespace velunt
