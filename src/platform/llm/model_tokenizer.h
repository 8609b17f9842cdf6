#pragma once

// What the runner needs of a tokenizer. The application adapts the tokenizer of its choice to it.

#include "platform/llm/chat_format.h"

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace velunt::llm {

class ModelTokenizer {
public:
    virtual ~ModelTokenizer() = default;
    virtual std::vector<int> encode(const QString& text, bool addSpecialTokens) const = 0;
    virtual QString decode(const std::vector<int>& ids, bool skipSpecialTokens) const = 0;
    virtual std::optional<int> tokenToId(const QString& token) const = 0;
    virtual std::optional<QString> idToToken(int id) const = 0;
    virtual std::optional<QString> bosToken() const = 0;
    virtual std::optional<QString> eosToken() const = 0;
    virtual std::optional<QString> unknownToken() const = 0;
    // Throws LLMError::missingChatTemplate when the model has no chat template.
    virtual std::vector<int> applyChatTemplate(const std::vector<ChatMessage>& messages,
                                               const std::map<QString, bool>& additionalContext) const = 0;
};

}  // namespace velunt::llm
