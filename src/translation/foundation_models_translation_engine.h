#pragma once

#include "core/async_mutex.h"
#include "core/errors.h"
#include "pipeline/engines.h"
#include "platform/apple/foundation_models.h"

#include <memory>
#include <optional>

namespace velunt {

// Translation with the on-device system language model: one conversation per target language,
// every text a turn of it. Linux has no such model: availabilityError() reports the device as
// not eligible and the session controller never builds this engine here.
class FoundationModelsTranslationEngine final : public TranslationEngine {
public:
    class EngineError : public Error {
    public:
        enum class Kind { unavailable, unsupportedLanguage, deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady };
        static EngineError unavailable(const QString& reason);
        static EngineError unsupportedLanguage(const QString& language);
        static EngineError deviceNotEligible();
        static EngineError appleIntelligenceNotEnabled();
        static EngineError modelNotReady();
        Kind kind() const { return m_kind; }

    private:
        EngineError(Kind kind, const QString& description) : Error(description), m_kind(kind) {}
        Kind m_kind;
    };

    explicit FoundationModelsTranslationEngine(std::shared_ptr<apple::SystemLanguageModel> model = apple::systemLanguageModel());

    QCoro::Task<QStringList> translate(QStringList texts, QString targetLanguage, std::stop_token stop = {}) override;
    QCoro::Task<> shutdown() override;

    // None when the model can be used.
    static std::optional<EngineError> availabilityError(const apple::SystemLanguageModel& model = *apple::systemLanguageModel());

    bool hasSession() const { return static_cast<bool>(m_session); }
    const std::optional<QString>& sessionTarget() const { return m_sessionTarget; }

private:
    static void checkAvailability(const apple::SystemLanguageModel& model);
    std::shared_ptr<apple::LanguageModelSession> session(const QString& target);
    QCoro::Task<QString> translateOne(QString text, QString target);

    std::shared_ptr<apple::SystemLanguageModel> m_model;
    std::shared_ptr<apple::LanguageModelSession> m_session;
    std::optional<QString> m_sessionTarget;
    // Batches take turns on the one cached conversation.
    AsyncMutex m_turns;
};

}  // namespace velunt
