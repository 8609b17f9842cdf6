#pragma once

// The on-device system language model's interface as the translation engine uses it. Linux has
// none: systemLanguageModel() is unavailable because the device is not eligible.

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace velunt::apple {

enum class ModelUnavailableReason { deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady, other };

struct ModelAvailability {
    bool available = false;
    ModelUnavailableReason reason = ModelUnavailableReason::deviceNotEligible;
    QString reasonDescription;  // textual description of the reason
};

// Errors of one generation turn.
class GenerationError : public std::runtime_error {
public:
    enum class Kind { exceededContextWindowSize, unsupportedLanguageOrLocale, other };
    GenerationError(Kind kind, const std::string& what) : std::runtime_error(what), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// A conversation with the model: every turn sees the earlier ones.
class LanguageModelSession {
public:
    virtual ~LanguageModelSession() = default;
    virtual QCoro::Task<QString> respond(QString prompt) = 0;
};

class SystemLanguageModel {
public:
    virtual ~SystemLanguageModel() = default;
    virtual ModelAvailability availability() const = 0;
    virtual std::shared_ptr<LanguageModelSession> makeSession(const QString& instructions) = 0;
};

std::shared_ptr<SystemLanguageModel> systemLanguageModel();

}  // namespace velunt::apple
