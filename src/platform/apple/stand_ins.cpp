/*
 * Supplies the Linux translation framework and language model, which do no work: status queries
 * finish at once with a fixed refusal, and no session is ever provided.
 */
#include "platform/apple/foundation_models.h"
#include "platform/apple/translation_framework.h"

#include <QCoreApplication>

namespace velunt::apple {

namespace {

class LinuxTranslationFramework final : public TranslationFramework {
public:
    QCoro::Task<LanguageAvailabilityStatus> status(QString, QString) override {
        co_return LanguageAvailabilityStatus::unsupported;
    }
    QCoro::Task<LanguageAvailabilityStatus> status(QString, QString, bool) override {
        co_return LanguageAvailabilityStatus::unsupported;
    }
    // Drops the action without calling it, so code that waits for a session here would wait
    // forever; status() is what tells a caller not to.
    void setConfiguration(std::optional<TranslationConfiguration>, SessionAction) override {}
};

class LinuxSystemLanguageModel final : public SystemLanguageModel {
public:
    ModelAvailability availability() const override {
        return {false, ModelUnavailableReason::deviceNotEligible, QStringLiteral("deviceNotEligible")};
    }
    // Null instead of an exception: check availability() before using the result.
    std::shared_ptr<LanguageModelSession> makeSession(const QString&) override { return nullptr; }
};

}  // namespace

std::shared_ptr<TranslationFramework> systemTranslationFramework() {
    static const auto framework = std::make_shared<LinuxTranslationFramework>();
    return framework;
}

// One stateless model, created on first use and shared by all callers.
std::shared_ptr<SystemLanguageModel> systemLanguageModel() {
    static const auto model = std::make_shared<LinuxSystemLanguageModel>();
    return model;
}

}  // namespace velunt::apple
