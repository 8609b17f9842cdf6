#pragma once

// The chat formats of the supported model families, built in: they render exactly what the
// families' chat templates render for a system message, user and assistant turns, a generation
// prompt, and thinking switched off.

#include <QString>

#include <vector>

namespace velunt::llm {

struct ChatMessage {
    enum class Role { system, user, assistant };
    Role role = Role::user;
    QString content;
};

enum class ChatFormat {
    chatML,  // Qwen3: <|im_start|>role\n...<|im_end|>\n
    gemma,   // Gemma 3: <bos><start_of_turn>user\n...<end_of_turn>\n
};

// A run of the rendered prompt. `markup` runs come from the template and may hold added and
// special tokens; the others are message contents, encoded as plain text.
struct PromptPiece {
    QString text;
    bool markup = false;
};

struct ChatOptions {
    bool addGenerationPrompt = true;
    bool enableThinking = true;  // Qwen3 only: false renders an empty think block after the prompt
};

// Throws LLMError (malformedFile) for a conversation the template refuses (Gemma: roles that do
// not alternate user/assistant after an optional first system message).
std::vector<PromptPiece> renderChat(ChatFormat format, const std::vector<ChatMessage>& messages, const ChatOptions& options);
QString renderChatText(ChatFormat format, const std::vector<ChatMessage>& messages, const ChatOptions& options);

// The token text that ends a turn in the format ("<|im_end|>", "<end_of_turn>").
QString endOfTurnToken(ChatFormat format);

}  // namespace velunt::llm
