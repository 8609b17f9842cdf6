#pragma once

// Tokenizers of the model repositories, read from tokenizer.json and tokenizer_config.json:
// byte-level BPE with a regular-expression pre-split (Qwen3) and SentencePiece-style BPE with byte
// fallback (Gemma 3). Added and special tokens are matched before anything else.

#include "core/errors.h"
#include "platform/llm/chat_format.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velunt::llm {

// An error of the tokenizer itself (the model's chat template is missing).
class TokenizerError : public Error {
public:
    enum class Kind { missingChatTemplate };
    explicit TokenizerError(Kind kind);
    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

class Tokenizer {
public:
    // Reads the folder's tokenizer files; throws LLMError when they are missing or malformed.
    static std::shared_ptr<Tokenizer> load(const QString& folder);
    ~Tokenizer();

    // Added and special tokens in the text are matched as such. With `addSpecialTokens` the
    // tokenizer's own prefix (a BOS token, when its configuration asks for one) is added.
    std::vector<int> encode(const QString& text, bool addSpecialTokens = true) const;
    // Encodes a rendered prompt: added tokens are matched only inside markup pieces, so message
    // contents can never produce control tokens; otherwise the same as encoding the whole text.
    std::vector<int> encode(const std::vector<PromptPiece>& pieces) const;
    QString decode(const std::vector<int>& ids, bool skipSpecialTokens = false) const;

    std::optional<int> tokenToId(const QString& token) const;
    std::optional<QString> idToToken(int id) const;
    std::optional<QString> bosToken() const { return m_bosToken; }
    std::optional<QString> eosToken() const { return m_eosToken; }
    std::optional<QString> unknownToken() const { return m_unkToken; }
    bool isSpecial(int id) const;

    // The chat template's format, when the repository has a chat template.
    bool hasChatTemplate() const { return m_hasChatTemplate; }
    // Renders the conversation in the repository's chat format and encodes it. Throws
    // TokenizerError::missingChatTemplate when the repository has no chat template. The additional
    // context understands "enable_thinking" (false switches thinking off).
    std::vector<int> applyChatTemplate(const std::vector<ChatMessage>& messages,
                                       const std::map<QString, bool>& additionalContext = {}) const;
    ChatFormat chatFormat() const { return m_chatFormat; }

private:
    struct Impl;
    Tokenizer();
    std::unique_ptr<Impl> d;
    std::optional<QString> m_bosToken, m_eosToken, m_unkToken;
    bool m_addBos = false;
    bool m_hasChatTemplate = false;
    ChatFormat m_chatFormat = ChatFormat::chatML;
};

}  // namespace velunt::llm
