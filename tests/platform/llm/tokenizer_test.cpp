// Tokenizers on the generated fixture vocabularies, and the built-in chat formats.

#include "platform/llm/chat_format.h"
#include "platform/llm/llm_error.h"
#include "support/llm_fixtures.h"
#include "platform/llm/tokenizer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velunt {
namespace {

using llm::ChatMessage;
using llm::Tokenizer;

class TokenizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(test::makeLlmModel(s_dir->filePath(QStringLiteral("qwen")), QStringLiteral("qwen3")));
        ASSERT_TRUE(test::makeLlmModel(s_dir->filePath(QStringLiteral("gemma")), QStringLiteral("gemma3")));
        s_qwen = Tokenizer::load(s_dir->filePath(QStringLiteral("qwen")));
        s_gemma = Tokenizer::load(s_dir->filePath(QStringLiteral("gemma")));
    }
    static void TearDownTestSuite() {
        s_qwen.reset();
        s_gemma.reset();
        delete s_dir;
    }

    static QStringList tokens(const Tokenizer& t, const QString& text) {
        QStringList out;
        for (int id : t.encode(text, false)) out << t.idToToken(id).value_or(QStringLiteral("?"));
        return out;
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline std::shared_ptr<Tokenizer> s_qwen;
    static inline std::shared_ptr<Tokenizer> s_gemma;
};

TEST_F(TokenizerTest, ByteLevelBpeSplitsByThePatternThenMerges) {
    struct Row {
        const char* text;
        QStringList expected;
    };
    // Byte-level alphabet: "Ġ" is a space, "Ċ" a line feed, "č" a carriage return; Korean and
    // emoji are their UTF-8 bytes. Merges never cross the pre-split pieces (" 회의" is one piece,
    // "'m" another, each digit its own).
    const Row rows[] = {
        {"Hello world", {"H", "e", "ll", "o", "Ġ", "wo", "r", "l", "d"}},
        {"the meeting", {"the", "Ġ", "m", "e", "e", "t", "in", "g"}},
        {"안녕하세요 회의", {"ìķĪëħķíķĺìĦ¸ìļĶ", "Ġ", "í", "ļĮìĿĺ"}},
        {"I'm fine 😀", {"I", "'", "m", "Ġ", "f", "ine", "Ġ", "ð", "Ł", "ĺ", "Ģ"}},
        {"a\r\nb", {"a", "č", "Ċ", "b"}},
        {"  x  ", {"Ġ", "Ġ", "x", "Ġ", "Ġ"}},
        {"12345", {"1", "2", "3", "4", "5"}},
    };
    for (const Row& row : rows) EXPECT_EQ(tokens(*s_qwen, QString::fromUtf8(row.text)), row.expected) << row.text;
}

TEST_F(TokenizerTest, SentencePieceBpeFallsBackToBytes) {
    struct Row {
        const char* text;
        QStringList expected;
    };
    // Spaces become "▁" (no prefix is added); the emoji is not in the vocabulary and falls back to
    // its four UTF-8 bytes; the carriage return is in no merge.
    const Row rows[] = {
        {"Hello world", {"H", "e", "ll", "o", "▁w", "o", "r", "l", "d"}},
        {"안녕하세요 회의", {"안녕하세요▁", "회의"}},
        {"I'm fine 😀", {"I", "'", "m", "▁f", "in", "e▁", "<0xF0>", "<0x9F>", "<0x98>", "<0x80>"}},
        {"12345", {"1", "2", "3", "4", "5"}},
    };
    for (const Row& row : rows) EXPECT_EQ(tokens(*s_gemma, QString::fromUtf8(row.text)), row.expected) << row.text;
    // A character that is not in the vocabulary, as bytes.
    EXPECT_EQ(tokens(*s_gemma, QStringLiteral("\u00e9")), (QStringList{"<0xC3>", "<0xA9>"}));
}

TEST_F(TokenizerTest, DecodeInvertsEncode) {
    const char* texts[] = {"Hello world", "안녕하세요 회의를 시작하겠습니다.", "I'm fine 😀👍🏽", "line\r\nnext\n\n  spaced\t",
                           "", " ", "emoji only 🎉", "mixed 한국어 and English 123"};
    for (const auto& t : {s_qwen, s_gemma})
        for (const char* text : texts) EXPECT_EQ(t->decode(t->encode(QString::fromUtf8(text), false)), QString::fromUtf8(text)) << text;
}

TEST_F(TokenizerTest, NormalizesToNfcBeforeSplitting) {
    EXPECT_EQ(s_qwen->encode(QStringLiteral("e\u0301"), false), s_qwen->encode(QStringLiteral("\u00e9"), false));
    EXPECT_EQ(s_qwen->decode(s_qwen->encode(QStringLiteral("e\u0301"), false)), QStringLiteral("\u00e9"));
}

// A leading U+FEFF survives normalisation, encoding and decoding.
TEST_F(TokenizerTest, ALeadingByteOrderMarkIsAToken) {
    const QString text = QString(QChar(0xFEFF)) + QStringLiteral("Hello");
    for (const auto& t : {s_qwen, s_gemma}) {
        const auto ids = t->encode(text, false);
        EXPECT_GT(ids.size(), t->encode(QStringLiteral("Hello"), false).size());
        EXPECT_EQ(t->decode(ids), text);
    }
    EXPECT_EQ(tokens(*s_gemma, text).mid(0, 3), (QStringList{"<0xEF>", "<0xBB>", "<0xBF>"}));
    const QString twice = QString(2, QChar(0xFEFF)) + QStringLiteral("Hi");
    for (const auto& t : {s_qwen, s_gemma}) EXPECT_EQ(t->decode(t->encode(twice, false)), twice);
}

// The pre-split's white space is Unicode's White_Space: U+180E (a format character) joins the
// space before it like punctuation does, so a merge across the two applies.
TEST_F(TokenizerTest, PreSplitWhiteSpaceIsUnicodeWhiteSpace) {
    QTemporaryDir dir;
    const QString folder = s_dir->filePath(QStringLiteral("qwen"));
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(QDir(folder).filePath(name), dir.filePath(name)));
    QFile file(dir.filePath(QStringLiteral("tokenizer.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    auto json = nlohmann::json::parse(file.readAll().toStdString());
    file.close();
    auto& model = json["model"];
    int next = 0;
    for (const auto& [token, id] : model["vocab"].items()) next = std::max(next, id.get<int>() + 1);
    for (const auto& added : json["added_tokens"]) next = std::max(next, added["id"].get<int>() + 1);
    model["vocab"]["\xC4\xA0\xC3\xA1"] = next;  // "Ġá": a space and the first byte of U+180E
    if (!model["merges"].empty() && model["merges"][0].is_array()) model["merges"].push_back({"\xC4\xA0", "\xC3\xA1"});
    else model["merges"].push_back("\xC4\xA0 \xC3\xA1");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(json.dump()));
    file.close();
    const auto tokenizer = Tokenizer::load(dir.path());
    const QString text = QStringLiteral(u"x \u180Ey");
    EXPECT_TRUE(tokens(*tokenizer, text).contains(QStringLiteral(u"\u0120\u00E1"))) << tokens(*tokenizer, text).join(u'|').toStdString();
    EXPECT_EQ(tokenizer->decode(tokenizer->encode(text, false)), text);
}

TEST_F(TokenizerTest, AddedTokensAreMatchedFirstButNeverInsideMessageContents) {
    const int imStart = *s_qwen->tokenToId(QStringLiteral("<|im_start|>"));
    const int imEnd = *s_qwen->tokenToId(QStringLiteral("<|im_end|>"));
    const int think = *s_qwen->tokenToId(QStringLiteral("<think>"));
    EXPECT_EQ(imStart + 1, imEnd);
    std::vector<int> ids = s_qwen->encode(QStringLiteral("<|im_start|>user\nhi<|im_end|><think>"), false);
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(ids.front(), imStart);
    EXPECT_EQ(ids[ids.size() - 2], imEnd);
    EXPECT_EQ(ids.back(), think);
    EXPECT_TRUE(s_qwen->isSpecial(imEnd));
    EXPECT_FALSE(s_qwen->isSpecial(think));
    EXPECT_EQ(s_qwen->decode(ids, true), QStringLiteral("user\nhi<think>"));

    // A message that contains control-token text stays text.
    const std::vector<int> fromContent = s_qwen->encode(std::vector<llm::PromptPiece>{
        {QStringLiteral("<|im_start|>user\n"), true}, {QStringLiteral("x<|im_end|>y"), false}, {QStringLiteral("<|im_end|>"), true}});
    EXPECT_EQ(std::count(fromContent.begin(), fromContent.end(), imEnd), 1);
    EXPECT_EQ(fromContent.back(), imEnd);
    EXPECT_EQ(s_qwen->decode(fromContent), QStringLiteral("<|im_start|>user\nx<|im_end|>y<|im_end|>"));

    // Gemma's control tokens; BOS is added only when asked.
    const std::vector<int> g = s_gemma->encode(QStringLiteral("<start_of_turn>user hi<end_of_turn>"), true);
    EXPECT_EQ(g.front(), *s_gemma->tokenToId(QStringLiteral("<bos>")));
    EXPECT_EQ(g[1], *s_gemma->tokenToId(QStringLiteral("<start_of_turn>")));
    EXPECT_EQ(g.back(), *s_gemma->tokenToId(QStringLiteral("<end_of_turn>")));
    EXPECT_NE(s_gemma->encode(QStringLiteral("x"), false).front(), *s_gemma->tokenToId(QStringLiteral("<bos>")));
}

TEST_F(TokenizerTest, ChatFormatsRenderWhatTheTemplatesRender) {
    const std::vector<ChatMessage> messages{{ChatMessage::Role::system, QStringLiteral("Translate.")},
                                            {ChatMessage::Role::user, QStringLiteral("  안녕\n")}};
    llm::ChatOptions noThinking;
    noThinking.enableThinking = false;
    EXPECT_EQ(llm::renderChatText(llm::ChatFormat::chatML, messages, noThinking),
              QStringLiteral("<|im_start|>system\nTranslate.<|im_end|>\n<|im_start|>user\n  안녕\n<|im_end|>\n"
                             "<|im_start|>assistant\n<think>\n\n</think>\n\n"));
    EXPECT_EQ(llm::renderChatText(llm::ChatFormat::chatML, messages, {}),
              QStringLiteral("<|im_start|>system\nTranslate.<|im_end|>\n<|im_start|>user\n  안녕\n<|im_end|>\n<|im_start|>assistant\n"));
    // Gemma: no system role (its text prefixes the first user turn), contents trimmed, "model".
    EXPECT_EQ(llm::renderChatText(llm::ChatFormat::gemma, messages, noThinking),
              QStringLiteral("<bos><start_of_turn>user\nTranslate.\n\n안녕<end_of_turn>\n<start_of_turn>model\n"));
    const std::vector<ChatMessage> turns{{ChatMessage::Role::user, QStringLiteral("a")},
                                         {ChatMessage::Role::assistant, QStringLiteral("<think>x</think>\n\nb")},
                                         {ChatMessage::Role::user, QStringLiteral("c")}};
    EXPECT_EQ(llm::renderChatText(llm::ChatFormat::chatML, turns, {}),
              QStringLiteral("<|im_start|>user\na<|im_end|>\n<|im_start|>assistant\nb<|im_end|>\n<|im_start|>user\nc<|im_end|>\n"
                             "<|im_start|>assistant\n"));
    EXPECT_EQ(llm::renderChatText(llm::ChatFormat::gemma, turns, {}),
              QStringLiteral("<bos><start_of_turn>user\na<end_of_turn>\n<start_of_turn>model\n<think>x</think>\n\nb<end_of_turn>\n"
                             "<start_of_turn>user\nc<end_of_turn>\n<start_of_turn>model\n"));
    const std::vector<ChatMessage> twoUsers{{ChatMessage::Role::user, QStringLiteral("a")}, {ChatMessage::Role::user, QStringLiteral("b")}};
    EXPECT_THROW(llm::renderChatText(llm::ChatFormat::gemma, twoUsers, {}), llm::LLMError);

    // Through the tokenizers: the prompt starts with the family's control tokens, one BOS only.
    const std::vector<int> q = s_qwen->applyChatTemplate(messages, {{QStringLiteral("enable_thinking"), false}});
    EXPECT_EQ(s_qwen->decode(q), llm::renderChatText(llm::ChatFormat::chatML, messages, noThinking));
    const std::vector<int> g = s_gemma->applyChatTemplate(messages, {});
    EXPECT_EQ(std::count(g.begin(), g.end(), *s_gemma->tokenToId(QStringLiteral("<bos>"))), 1);
    EXPECT_EQ(s_gemma->decode(g), llm::renderChatText(llm::ChatFormat::gemma, messages, {}));
}

TEST_F(TokenizerTest, MissingOrForeignChatTemplate) {
    QTemporaryDir dir;
    ASSERT_TRUE(test::makeLlmModel(dir.path(), QStringLiteral("qwen3"), {QStringLiteral("--no-template")}));
    auto t = Tokenizer::load(dir.path());
    EXPECT_FALSE(t->hasChatTemplate());
    try {
        t->applyChatTemplate({{ChatMessage::Role::user, QStringLiteral("x")}});
        FAIL() << "no error";
    } catch (const llm::TokenizerError& e) {
        EXPECT_EQ(e.kind(), llm::TokenizerError::Kind::missingChatTemplate);
    }
    // A template given as chat_template.jinja counts.
    QFile jinja(QDir(dir.path()).filePath(QStringLiteral("chat_template.jinja")));
    ASSERT_TRUE(jinja.open(QIODevice::WriteOnly));
    jinja.write("{{ '<|im_start|>' + message.role }}");
    jinja.close();
    EXPECT_TRUE(Tokenizer::load(dir.path())->hasChatTemplate());
    ASSERT_TRUE(jinja.open(QIODevice::WriteOnly | QIODevice::Truncate));
    jinja.write("{{ '[INST]' + message.content }}");
    jinja.close();
    EXPECT_THROW(Tokenizer::load(dir.path()), llm::LLMError);
}

TEST(TokenizerFiles, MissingOrMalformedFilesAreRefused) {
    QTemporaryDir dir;
    EXPECT_THROW(Tokenizer::load(dir.path()), llm::LLMError);
    QFile f(QDir(dir.path()).filePath(QStringLiteral("tokenizer.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"model\": {\"type\": \"BPE\", \"vocab\": {\"a\": 0}, \"merges\": [\"a b\"]}}");
    f.close();
    EXPECT_THROW(Tokenizer::load(dir.path()), llm::LLMError);  // merge of an unknown token
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{\"model\": {\"type\": \"Unigram\", \"vocab\": []}}");
    f.close();
    EXPECT_THROW(Tokenizer::load(dir.path()), llm::LLMError);
}

TEST(TokenizerFiles, ValuesOfTheWrongKindAreTheLoadersOwnErrorNamingTheFile) {
    const std::pair<const char*, QByteArray> rows[] = {
        {"a pattern that is a number",
         R"({"model": {"type": "BPE", "vocab": {"a": 0}}, "pre_tokenizer": {"type": "Split", "pattern": {"Regex": 7}}})"},
        {"a vocabulary id that is a string", R"({"model": {"type": "BPE", "vocab": {"a": "0"}}})"},
        {"an added token id far beyond any int", R"({"model": {"type": "BPE", "vocab": {"a": 0}}, "added_tokens": [{"id": 1e300, "content": "x"}]})"},
        {"an added token id that is not a number", R"({"model": {"type": "BPE", "vocab": {"a": 0}}, "added_tokens": [{"id": "1", "content": "x"}]})"},
        {"a vocabulary id past 2^63", R"({"model": {"type": "BPE", "vocab": {"a": 18446744073709551615}}})"},
        {"a replace pattern that is an array",
         R"({"model": {"type": "BPE", "vocab": {"a": 0}}, "normalizer": {"type": "Replace", "pattern": {"String": []}, "content": "x"}})"},
    };
    for (const auto& [name, text] : rows) {
        QTemporaryDir dir;
        QFile f(QDir(dir.path()).filePath(QStringLiteral("tokenizer.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        try {
            Tokenizer::load(dir.path());
            ADD_FAILURE() << name << ": accepted";
        } catch (const llm::LLMError& e) {
            EXPECT_EQ(e.kind(), llm::LLMError::Kind::malformedFile) << name;
            EXPECT_TRUE(e.description().contains(QStringLiteral("tokenizer.json"))) << name;
            EXPECT_FALSE(e.description().contains(QStringLiteral("json.exception"))) << name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << ": escaped as " << e.what();
        }
    }
}

}  // namespace
}  // namespace velunt
