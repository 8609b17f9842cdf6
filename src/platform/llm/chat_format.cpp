/*
 * Turns a conversation into an ordered list of prompt pieces, with one renderer for each format.
 * Template text is pushed as markup and message text as content, so a "<|im_end|>" typed by a user
 * stays in a piece not flagged as markup. Joining the pieces into one string loses that
 * distinction.
 */
#include "platform/llm/chat_format.h"

#include "core/text.h"
#include "platform/llm/llm_error.h"

namespace velunt::llm {

namespace {

// Python's str.strip() without arguments, which the templates' `trim` filter uses.
QString pythonStrip(const QString& s) {
    const std::u32string cps = text::codePoints(s);
    // The four separators are listed because Python counts them as whitespace.
    auto isSpace = [](char32_t c) {
        return c == 0x1C || c == 0x1D || c == 0x1E || c == 0x1F || text::isWhitespaceOrNewline(c);
    };
    // For a text of whitespace alone, b reaches e, the second loop does not run and the result is
    // empty.
    std::size_t b = 0, e = cps.size();
    while (b < e && isSpace(cps[b])) ++b;
    while (e > b && isSpace(cps[e - 1])) --e;
    return text::fromCodePoints(cps.substr(b, e - b));
}

// Drops leading "\n" only: "\n\n hi" becomes " hi", its space kept.
QString lstripNewlines(QString s) {
    qsizetype i = 0;
    while (i < s.size() && s[i] == QLatin1Char('\n')) ++i;
    return s.mid(i);
}

// Does not check the order of roles, and takes system messages at any position.
void chatML(std::vector<PromptPiece>& out, const std::vector<ChatMessage>& messages, const ChatOptions& options) {
    auto markup = [&](const QString& t) { out.push_back({t, true}); };
    auto content = [&](const QString& t) {
        if (!t.isEmpty()) out.push_back({t, false});
    };
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const ChatMessage& m = messages[i];
        switch (m.role) {
            case ChatMessage::Role::system:
                markup(QStringLiteral("<|im_start|>system\n"));
                break;
            case ChatMessage::Role::user:
                markup(QStringLiteral("<|im_start|>user\n"));
                break;
            case ChatMessage::Role::assistant: {
                // Earlier answers keep only the text after their reasoning.
                QString c = m.content;
                const qsizetype end = c.lastIndexOf(QStringLiteral("</think>"));
                // 8 is the length of "</think>". "<think>a</think>\n\nB" becomes "B"; without the
                // tag the content stays whole.
                if (end >= 0) c = lstripNewlines(c.mid(end + 8));
                markup(QStringLiteral("<|im_start|>assistant\n"));
                content(c);
                markup(QStringLiteral("<|im_end|>\n"));
                // This turn is already closed, so the shared ending below must be skipped.
                continue;
            }
        }
        content(m.content);
        markup(QStringLiteral("<|im_end|>\n"));
    }
    if (options.addGenerationPrompt) {
        markup(QStringLiteral("<|im_start|>assistant\n"));
        // The think block is already closed, so generation starts at the answer.
        if (!options.enableThinking) markup(QStringLiteral("<think>\n\n</think>\n\n"));
    }
}

void gemma(std::vector<PromptPiece>& out, const std::vector<ChatMessage>& messages, const ChatOptions& options) {
    auto markup = [&](const QString& t) { out.push_back({t, true}); };
    auto content = [&](const QString& t) {
        if (!t.isEmpty()) out.push_back({t, false});
    };
    markup(QStringLiteral("<bos>"));
    std::size_t first = 0;
    QString prefix;
    if (!messages.empty() && messages[0].role == ChatMessage::Role::system) {
        prefix = messages[0].content + QStringLiteral("\n\n");
        first = 1;
    }
    for (std::size_t i = first; i < messages.size(); ++i) {
        const ChatMessage& m = messages[i];
        // Counted from the first turn after the system message: with first = 1, message 1 gives 0
        // (user) and message 2 gives 1 (assistant).
        const bool shouldBeUser = (i - first) % 2 == 0;
        // The system role needs its own test, as in an assistant's place it would pass the second
        // one.
        if (m.role == ChatMessage::Role::system || (m.role == ChatMessage::Role::user) != shouldBeUser)
            throw LLMError::malformedFile(QStringLiteral("chat template"),
                                          QStringLiteral("conversation roles must alternate user/assistant"));
        markup(m.role == ChatMessage::Role::user ? QStringLiteral("<start_of_turn>user\n") : QStringLiteral("<start_of_turn>model\n"));
        // The system text has no turn of its own: it opens the first one, unstripped. Without a
        // system message the prefix is empty and adds no piece.
        if (i == first) content(prefix);
        content(pythonStrip(m.content));
        markup(QStringLiteral("<end_of_turn>\n"));
    }
    if (options.addGenerationPrompt) markup(QStringLiteral("<start_of_turn>model\n"));
}

}  // namespace

std::vector<PromptPiece> renderChat(ChatFormat format, const std::vector<ChatMessage>& messages, const ChatOptions& options) {
    std::vector<PromptPiece> out;
    if (format == ChatFormat::chatML) chatML(out, messages, options);
    else gemma(out, messages, options);
    return out;
}

QString renderChatText(ChatFormat format, const std::vector<ChatMessage>& messages, const ChatOptions& options) {
    QString s;
    for (const auto& piece : renderChat(format, messages, options)) s += piece.text;
    return s;
}

// Must match the closing markup of the renderers, without its newline.
QString endOfTurnToken(ChatFormat format) {
    return format == ChatFormat::chatML ? QStringLiteral("<|im_end|>") : QStringLiteral("<end_of_turn>");
}

}  // namespace velunt::llm
