#pragma once

#include "core/errors.h"

#include <QString>

namespace velunt::llm {

// An error of the local language-model runner. `description()` is the text shown to people.
class LLMError : public Error {
public:
    enum class Kind {
        malformedFile,          // a weight, configuration or tokenizer file that cannot be read as one
        missingFile,            // a file the model needs is not in its folder
        unsupportedModel,       // an architecture, data type or quantization the runner does not run
        missingChatTemplate,    // the repository has no chat template
        contextTooLong,         // the prompt and the reply do not fit the model's context
    };

    Kind kind() const noexcept { return m_kind; }

    static LLMError malformedFile(const QString& file, const QString& reason);
    static LLMError missingFile(const QString& file);
    static LLMError unsupportedModel(const QString& reason);
    static LLMError missingChatTemplate();
    static LLMError contextTooLong(qint64 tokens, qint64 limit);

private:
    LLMError(Kind kind, const QString& description) : Error(description), m_kind(kind) {}
    Kind m_kind;
};

}  // namespace velunt::llm
