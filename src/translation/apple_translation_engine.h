#pragma once

#include "core/clock.h"
#include "core/errors.h"
#include "pipeline/engines.h"
#include "platform/apple/translation_framework.h"
#include "translation/translation_session_broker.h"

#include <functional>
#include <memory>
#include <optional>

namespace velunt {

// Translation through the system translation framework, with sessions from the broker. On Linux
// the framework reports every pair unsupported, so the session controller falls back to the local
// model before building this engine.
class AppleTranslationEngine final : public TranslationEngine {
public:
    class EngineError : public Error {
    public:
        enum class Kind { languagePairUnsupported, languagePackNotReady, availabilityCheckFailed };
        static EngineError languagePairUnsupported(const QString& target);
        static EngineError languagePackNotReady(const QString& pair);
        static EngineError availabilityCheckFailed();
        Kind kind() const { return m_kind; }
        const QString& payload() const { return m_payload; }

    private:
        EngineError(Kind kind, const QString& description, QString payload)
            : Error(description), m_kind(kind), m_payload(std::move(payload)) {}
        Kind m_kind;
        QString m_payload;
    };

    // Names the dominant language of a text, or none.
    using LanguageDetector = std::function<std::optional<QString>(const QString&)>;

    struct Dependencies {
        std::shared_ptr<apple::TranslationFramework> framework = apple::systemTranslationFramework();
        std::shared_ptr<Clock> clock = Clock::system();
        LanguageDetector detectLanguage;
    };

    AppleTranslationEngine(TranslationSessionBroker& broker, std::optional<QString> source, Dependencies dependencies);
    AppleTranslationEngine(TranslationSessionBroker& broker, std::optional<QString> source);

    QCoro::Task<QStringList> translate(QStringList texts, QString targetLanguage, std::stop_token stop = {}) override;
    QCoro::Task<> shutdown() override;

    // Nothing when the pair is installed; otherwise the matching EngineError is thrown.
    static QCoro::Task<> checkLanguagePair(apple::TranslationFramework& framework, QString source, QString target);
    // Downloads the pair's language pack (after the framework's consent); returns when installed.
    QCoro::Task<> prepareLanguagePack(std::optional<QString> source, QString target);

    bool verifiedInstalled() const { return m_verifiedInstalled; }

    static constexpr std::chrono::seconds sessionTimeout{10};
    static constexpr std::chrono::seconds preparationTimeout{300};

    // "en → ko" (no source: "auto → ko").
    static QString pairText(const std::optional<QString>& source, const QString& target);

private:
    QCoro::Task<> verifyLanguagePair(QString firstText, QString target);
    QCoro::Task<> prepareWithTimeout(std::shared_ptr<TranslationSessionBox> box, Clock::Duration limit);

    TranslationSessionBroker& m_broker;
    std::optional<QString> m_source;
    Dependencies m_deps;
    bool m_verifiedInstalled = false;
};

}  // namespace velunt
