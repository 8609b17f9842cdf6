#pragma once

// The system translation framework's interface as the translation engine and its session broker
// use it. Linux has no such framework: systemTranslationFramework() reports every language pair
// unsupported and never hands out a session. Tests drive the engine through scripted fakes.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace velunt::apple {

enum class LanguageAvailabilityStatus { installed, supported, unsupported, unknown };

// A language pair the framework sets a session up for; no source lets it detect the source.
struct TranslationConfiguration {
    std::optional<QString> source;
    QString target;
    bool operator==(const TranslationConfiguration&) const = default;
};

struct TranslationRequest {
    QString sourceText;
    std::optional<QString> clientIdentifier;
};

struct TranslationResponse {
    QString targetText;
    std::optional<QString> clientIdentifier;
};

class TranslationSession {
public:
    virtual ~TranslationSession() = default;
    // Translates every request in one call; responses may come in any order.
    virtual QCoro::Task<std::vector<TranslationResponse>> translations(std::vector<TranslationRequest> requests) = 0;
    // Downloads the pair's language pack after the user's consent. Runs off the main thread; may
    // block for a long time; throws Cancelled when `stop` is requested.
    virtual void prepareTranslation(std::stop_token stop) = 0;
};

class TranslationFramework {
public:
    virtual ~TranslationFramework() = default;
    virtual QCoro::Task<LanguageAvailabilityStatus> status(QString source, QString target) = 0;
    // Detects the text's language itself; may throw.
    virtual QCoro::Task<LanguageAvailabilityStatus> status(QString text, QString target, bool textBased) = 0;

    // The host of sessions: the framework calls `action` with each session it provides for the
    // configuration, with a stop token that is requested when the configuration changes (or the
    // host goes away). Setting a new configuration replaces the previous one.
    using SessionAction = std::function<void(std::shared_ptr<TranslationSession>, std::stop_token)>;
    virtual void setConfiguration(std::optional<TranslationConfiguration> configuration, SessionAction action) = 0;
};

// The framework of this system (the Linux stand-in).
std::shared_ptr<TranslationFramework> systemTranslationFramework();

}  // namespace velunt::apple
