/*
 * Turns text into the token ids of a BPE model and back, following the rules in a model folder.
 * Tokenizer::load fills Impl once with the vocabulary, the ranked merges and the lists of
 * normalizer, pre-split and decoder steps; the other methods only read it. Encoding cuts added
 * tokens out of markup, and sends the text between them through normalize, preTokenize, encodeWord
 * and bpe. Decoding looks up the token texts and applies the decoder steps in order. Chat
 * templates are not executed: load recognizes their family, and renderChat produces the pieces to
 * encode.
 */
#include "platform/llm/tokenizer.h"

#include "core/text.h"
#include "platform/llm/llm_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

// Must come before the include: it selects the 8-bit functions, whose offsets count bytes of the
// UTF-8 text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <queue>
#include <unordered_map>

namespace velunt::llm {

namespace {

using nlohmann::json;

const QString kTokenizerFile = QStringLiteral("tokenizer.json");

// Being noreturn, it may end a branch or a function that would otherwise owe a value.
[[noreturn]] void bad(const QString& reason) { throw LLMError::malformedFile(kTokenizerFile, reason); }

// A token id: a whole number from 0 to 2^24 (checked before any conversion: "id": 1e300 is no id).
std::optional<int> tokenId(const nlohmann::json& value) {
    // The id is used as an index into the token table, so this also bounds how large one entry can
    // make that table.
    constexpr std::int64_t kMaxId = std::int64_t(1) << 24;
    // is_number_integer is true for unsigned values as well, so they are taken here first and
    // compared without a change of sign.
    if (value.is_number_unsigned()) {
        const auto id = value.get<std::uint64_t>();
        return id <= std::uint64_t(kMaxId) ? std::optional<int>(int(id)) : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto id = value.get<std::int64_t>();
        return id >= 0 && id <= kMaxId ? std::optional<int>(int(id)) : std::nullopt;
    }
    if (value.is_number_float()) {
        const double id = value.get<double>();
        // 5.0 is an id, 5.5 is not. The range is tested before the cast, as converting a double
        // that int cannot hold is undefined.
        return id >= 0 && id <= double(kMaxId) && id == std::trunc(id) ? std::optional<int>(int(id)) : std::nullopt;
    }
    return std::nullopt;
}

// An optional file that cannot be opened gives null. One that opens but does not parse is an error
// even when optional.
json readJson(const QString& path, bool required, const QString& label) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (required) throw LLMError::missingFile(label);
        return json();
    }
    const QByteArray text = f.readAll();
    json value = json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (value.is_discarded()) throw LLMError::malformedFile(label, QStringLiteral("not valid JSON"));
    return value;
}

// A missing key, a value of another kind and a j that is no object all give the fallback, so
// callers need no checks of their own.
std::string str(const json& j, const char* key, const std::string& fallback = {}) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool flag(const json& j, const char* key, bool fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Length of the UTF-8 sequence that starts with byte `c`.
int utf8Length(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c >> 5) == 6) return 2;
    if ((c >> 4) == 14) return 3;
    if ((c >> 3) == 30) return 4;
    // A continuation byte or an invalid lead counts as one, so loops that advance by this length
    // cannot stall.
    return 1;
}

// U+0120 takes the two-byte form: 0xC0 | 4 and 0x80 | 0x20, that is C4 A0.
std::string toUtf8(char32_t c) {
    std::string s;
    if (c < 0x80) s += char(c);
    else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    // An empty search text is found at every position, and the loop would not end.
    if (from.empty()) return;
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Continues behind the inserted text, so replacing "a" by "aa" does not find its own
        // output again.
        pos += to.size();
    }
}

// The byte-level alphabet: every byte as a printable character.
struct ByteLevelTable {
    std::string byteToChar[256];
    std::unordered_map<std::string, unsigned char> charToByte;
    ByteLevelTable() {
        // The bytes that stand for themselves: the printable ones, without the space, 0xA0 and the
        // soft hyphen 0xAD.
        std::vector<int> bs;
        for (int b = '!'; b <= '~'; ++b) bs.push_back(b);
        for (int b = 0xA1; b <= 0xAC; ++b) bs.push_back(b);
        for (int b = 0xAE; b <= 0xFF; ++b) bs.push_back(b);
        // Runs parallel to bs: cs[i] is the code point that stands for byte bs[i].
        std::vector<int> cs = bs;
        int n = 0;
        for (int b = 0; b < 256; ++b)
            if (std::find(bs.begin(), bs.end(), b) == bs.end()) {
                bs.push_back(b);
                // The remaining 68 bytes get code points from 256 on, in byte order. The space is
                // the 33rd of them, after 0 to 31, and becomes 256 + 32 = U+0120.
                cs.push_back(256 + n++);
            }
        for (std::size_t i = 0; i < bs.size(); ++i) {
            byteToChar[bs[i]] = toUtf8(char32_t(cs[i]));
            // No two bytes share a character, so decoding can undo the mapping exactly.
            charToByte[byteToChar[bs[i]]] = (unsigned char)bs[i];
        }
    }
};

const ByteLevelTable& byteLevel() {
    // Built on first use; the language makes this initialization happen once even when several
    // threads arrive together.
    static const ByteLevelTable table;
    return table;
}

// UTF-8 to text, keeping leading U+FEFFs: Qt's UTF-8 decoding drops an initial one as a byte
// order mark (in Qt 6.4 even when asked to convert it), but here it is a character of the text.
QString utf8Text(const std::string& bytes) {
    static constexpr char kBom[] = "\xEF\xBB\xBF";
    std::size_t marks = 0;  // every leading one: each would be "initial" to the next decoder
    while (bytes.size() >= 3 * (marks + 1) && bytes.compare(3 * marks, 3, kBom) == 0) ++marks;
    // Decodes only what follows the marks, then puts back as many as were counted: two leading
    // marks skip 6 bytes and return as two characters.
    QString text = QString::fromUtf8(bytes.data() + 3 * marks, qsizetype(bytes.size() - 3 * marks));
    if (marks > 0) text.prepend(QString(qsizetype(marks), QChar(0xFEFF)));
    return text;
}

// PCRE2's \s under UCP also matches U+180E; the pre-split follows Unicode's White_Space instead.
std::string withUnicodeWhiteSpace(const std::string& pattern) {
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Takes a backslash together with its next character. Otherwise the second half of an
        // escaped backslash followed by "s" would look like the start of \s. The replacement is
        // valid inside brackets too, so classes need no separate handling.
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            const char next = pattern[i + 1];
            if (next == 's') out += "\\p{White_Space}";
            else if (next == 'S') out += "\\P{White_Space}";
            else {
                out += pattern[i];
                out += next;
            }
            ++i;
            continue;
        }
        out += pattern[i];
    }
    return out;
}

// The split of a ByteLevel step that brings no pattern of its own. One space joins the word after
// it, and \s+(?!\S) leaves the last space of a run for that word: "a  b" becomes "a", " ", " b".
const char* kGpt2Pattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

class Regex {
public:
    explicit Regex(const std::string& source) {
        const std::string pattern = withUnicodeWhiteSpace(source);
        int error = 0;
        PCRE2_SIZE offset = 0;
        // UTF mode matches whole characters instead of bytes, and UCP gives the classes their
        // Unicode meaning.
        m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP, &error,
                               &offset, nullptr);
        if (!m_code) bad(QStringLiteral("pre-split pattern does not compile at %1").arg(offset));
        // The result is ignored because matching falls back to the interpreter when no JIT code
        // exists.
        pcre2_jit_compile(m_code, PCRE2_JIT_COMPLETE);
    }
    ~Regex() { pcre2_code_free(m_code); }
    // A copy would free the same compiled code a second time.
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Every match as [begin, end) byte ranges.
    std::vector<std::pair<std::size_t, std::size_t>> findAll(const std::string& s) const {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        pcre2_match_data* md = pcre2_match_data_create_from_pattern(m_code, nullptr);
        std::size_t start = 0;
        while (start <= s.size()) {
            // Searches from an offset within the whole string, not in a cut-off rest, so that
            // look-behinds still see the text before it.
            const int rc = pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), start, 0, md, nullptr);
            // Covers both "no match" and errors such as invalid UTF-8. The text from there on is
            // in no range, and split treats it as unmatched.
            if (rc < 0) break;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
            if (ov[1] == ov[0]) {  // empty match: step over one character
                if (ov[0] >= s.size()) break;
                // Searching from the same place would find the same empty match forever. The step
                // is a full character because UTF mode refuses an offset inside one. Empty matches
                // are not reported.
                start = ov[0] + std::size_t(utf8Length((unsigned char)s[ov[0]]));
                continue;
            }
            out.emplace_back(ov[0], ov[1]);
            start = ov[1];
        }
        pcre2_match_data_free(md);
        return out;
    }

private:
    pcre2_code* m_code = nullptr;
};

// What becomes of a matched span: a piece of its own, dropped, joined to a neighbour, or joined to
// matches that touch it.
enum class Behavior { isolated, removed, mergedWithPrevious, mergedWithNext, contiguous };

// A replace step uses both strings, a prepend step only `to`; the others use neither.
struct Normalizer {
    enum class Type { nfc, nfkc, replace, prepend, lowercase } type;
    std::string from, to;
};

struct PreTokenizer {
    enum class Type { splitRegex, splitString, byteLevel, whitespaceSplit } type;
    // Shared because steps are copied into a list while a Regex cannot be copied. Null in a
    // byteLevel step means that it does not split.
    std::shared_ptr<Regex> regex;
    std::string literal;
    Behavior behavior = Behavior::isolated;
    bool invert = false;
    bool addPrefixSpace = false;
};

struct Decoder {
    enum class Type { byteLevel, replace, byteFallback, fuse, strip } type;
    // For a strip step, `from` is the text to remove, and the two counts limit how often it is
    // removed at each end.
    std::string from, to;
    int stripStart = 0, stripStop = 0;
};

struct AddedToken {
    std::string content;
    int id = 0;
    bool special = false;
};

Behavior parseBehavior(const std::string& b) {
    if (b == "Isolated") return Behavior::isolated;
    if (b == "Removed") return Behavior::removed;
    if (b == "MergedWithPrevious") return Behavior::mergedWithPrevious;
    if (b == "MergedWithNext") return Behavior::mergedWithNext;
    if (b == "Contiguous") return Behavior::contiguous;
    bad(QStringLiteral("unknown split behaviour %1").arg(QString::fromStdString(b)));
}

}  // namespace

// Filled by load and constant afterwards. vocab and tokens are kept as inverses of each other,
// except where an added token gives an id a new text.
struct Tokenizer::Impl {
    std::unordered_map<std::string, int> vocab;
    // Ids that nothing defines leave an empty string, which idToToken reports as no token.
    std::vector<std::string> tokens;  // id -> token text
    // A lower rank is applied earlier. The merged id is stored so that bpe needs no text lookup.
    std::unordered_map<std::uint64_t, std::pair<int, int>> merges;  // (a, b) -> (rank, merged id)
    std::vector<AddedToken> added;
    // Indexed by id and grown together with tokens, so one bounds check serves for both.
    std::vector<bool> special;
    std::vector<Normalizer> normalizers;
    std::vector<PreTokenizer> preTokenizers;
    std::vector<Decoder> decoders;
    // Set by a ByteLevel pre-tokenizer but acted on in encodeWord. The later split steps therefore
    // still see the real text, not the mapped characters.
    bool byteLevelModel = false;
    bool byteFallback = false;
    bool ignoreMerges = false;
    // While this is -1, characters without a token are dropped instead of replaced.
    int unkId = -1;

    // Places a in the upper 32 bits and b in the lower: (1, 2) gives 0x100000002. The casts to 32
    // bits stop a negative value from spilling into the upper half.
    static std::uint64_t key(int a, int b) { return (std::uint64_t(std::uint32_t(a)) << 32) | std::uint32_t(b); }

    void addNormalizer(const json& n) {
        if (n.is_null()) return;
        const std::string type = str(n, "type");
        if (type == "Sequence") {
            // Nested sequences are flattened, so normalize has to walk just one list.
            for (const auto& child : n.value("normalizers", json::array())) addNormalizer(child);
        } else if (type == "NFC") {
            normalizers.push_back({Normalizer::Type::nfc, {}, {}});
        } else if (type == "NFKC") {
            normalizers.push_back({Normalizer::Type::nfkc, {}, {}});
        } else if (type == "Lowercase") {
            normalizers.push_back({Normalizer::Type::lowercase, {}, {}});
        } else if (type == "Replace") {
            const json pattern = n.value("pattern", json::object());
            // A regular expression here is refused instead of ignored, since a step left out would
            // change the ids without any sign.
            if (!pattern.contains("String")) bad(QStringLiteral("only literal Replace normalizers are supported"));
            normalizers.push_back({Normalizer::Type::replace, pattern["String"].get<std::string>(), str(n, "content")});
        } else if (type == "Prepend") {
            normalizers.push_back({Normalizer::Type::prepend, {}, str(n, "prepend")});
        } else {
            throw LLMError::unsupportedModel(QStringLiteral("tokenizer normalizer %1").arg(QString::fromStdString(type)));
        }
    }

    void addPreTokenizer(const json& p) {
        if (p.is_null()) return;
        const std::string type = str(p, "type");
        if (type == "Sequence") {
            for (const auto& child : p.value("pretokenizers", json::array())) addPreTokenizer(child);
        } else if (type == "Split") {
            PreTokenizer t;
            const json pattern = p.value("pattern", json::object());
            if (pattern.contains("Regex")) {
                t.type = PreTokenizer::Type::splitRegex;
                t.regex = std::make_shared<Regex>(pattern["Regex"].get<std::string>());
            } else if (pattern.contains("String")) {
                t.type = PreTokenizer::Type::splitString;
                t.literal = pattern["String"].get<std::string>();
            } else {
                bad(QStringLiteral("Split without a pattern"));
            }
            // An absent behaviour means that matches become pieces of their own; an unknown name
            // is an error.
            t.behavior = parseBehavior(str(p, "behavior", "Isolated"));
            t.invert = flag(p, "invert", false);
            preTokenizers.push_back(std::move(t));
        } else if (type == "ByteLevel") {
            byteLevelModel = true;
            PreTokenizer t;
            t.type = PreTokenizer::Type::byteLevel;
            t.addPrefixSpace = flag(p, "add_prefix_space", false);
            // Without the regex the step leaves the piece whole and can only add the leading
            // space.
            if (flag(p, "use_regex", true)) t.regex = std::make_shared<Regex>(kGpt2Pattern);
            preTokenizers.push_back(std::move(t));
        } else if (type == "WhitespaceSplit") {
            PreTokenizer t;
            t.type = PreTokenizer::Type::whitespaceSplit;
            preTokenizers.push_back(std::move(t));
        } else {
            throw LLMError::unsupportedModel(QStringLiteral("tokenizer pre-tokenizer %1").arg(QString::fromStdString(type)));
        }
    }

    void addDecoder(const json& d) {
        if (d.is_null()) return;
        const std::string type = str(d, "type");
        if (type == "Sequence") {
            for (const auto& child : d.value("decoders", json::array())) addDecoder(child);
        } else if (type == "ByteLevel") {
            decoders.push_back({Decoder::Type::byteLevel, {}, {}});
        } else if (type == "Replace") {
            const json pattern = d.value("pattern", json::object());
            if (!pattern.contains("String")) bad(QStringLiteral("only literal Replace decoders are supported"));
            decoders.push_back({Decoder::Type::replace, pattern["String"].get<std::string>(), str(d, "content")});
        } else if (type == "ByteFallback") {
            decoders.push_back({Decoder::Type::byteFallback, {}, {}});
        } else if (type == "Fuse") {
            decoders.push_back({Decoder::Type::fuse, {}, {}});
        } else if (type == "Strip") {
            Decoder dec{Decoder::Type::strip, str(d, "content", " "), {}};
            // A count of the wrong type throws a JSON exception, which load reports as a damaged
            // file.
            dec.stripStart = d.value("start", 0);
            dec.stripStop = d.value("stop", 0);
            decoders.push_back(dec);
        } else {
            throw LLMError::unsupportedModel(QStringLiteral("tokenizer decoder %1").arg(QString::fromStdString(type)));
        }
    }

    // Each step works on the result of the one before, so their order matters. Prepending "▁" and
    // then replacing " " by "▁" turns "a b" into "▁a▁b".
    std::string normalize(std::string s) const {
        for (const auto& n : normalizers) {
            switch (n.type) {
                case Normalizer::Type::nfc:
                    s = text::normalizedNFC(utf8Text(s)).toStdString();
                    break;
                case Normalizer::Type::nfkc:
                    s = text::normalizedNFKC(utf8Text(s)).toStdString();
                    break;
                case Normalizer::Type::lowercase:
                    s = text::toLower(utf8Text(s)).toStdString();
                    break;
                case Normalizer::Type::replace: replaceAll(s, n.from, n.to); break;
                case Normalizer::Type::prepend:
                    // Empty text stays empty, so no token appears out of nothing.
                    if (!s.empty()) s = n.to + s;
                    break;
            }
        }
        return s;
    }

    // Cuts s into matched spans and the gaps between them, then joins or drops spans by behaviour.
    // With "-" matched in "a-b": isolated gives "a", "-", "b"; removed "a", "b";
    // mergedWithPrevious "a-", "b"; mergedWithNext "a", "-b". The matches must be in order and
    // must not overlap.
    static std::vector<std::string> split(const std::string& s, const std::vector<std::pair<std::size_t, std::size_t>>& matches,
                                          Behavior behavior, bool invert) {
        // Spans in order, each marked as a match or not.
        std::vector<std::pair<std::string, bool>> spans;
        std::size_t cursor = 0;
        for (const auto& [b, e] : matches) {
            // With invert the gaps take the part of the matches, and the matches that of the gaps.
            if (b > cursor) spans.emplace_back(s.substr(cursor, b - cursor), invert);
            spans.emplace_back(s.substr(b, e - b), !invert);
            cursor = e;
        }
        if (cursor < s.size()) spans.emplace_back(s.substr(cursor), invert);

        std::vector<std::string> out;
        bool pendingNext = false;
        bool lastWasMatch = false;
        for (auto& [text, isMatch] : spans) {
            switch (behavior) {
                case Behavior::isolated: out.push_back(text); break;
                case Behavior::removed:
                    if (!isMatch) out.push_back(text);
                    break;
                case Behavior::mergedWithPrevious:
                    // Only the first of several touching matches joins the text before it: "a--b"
                    // gives "a-", "-", "b".
                    if (isMatch && !out.empty() && !lastWasMatch) out.back() += text;
                    else out.push_back(text);
                    break;
                case Behavior::mergedWithNext:
                    if (pendingNext) out.back() += text;
                    else out.push_back(text);
                    pendingNext = isMatch;
                    break;
                case Behavior::contiguous:
                    if (isMatch && lastWasMatch && !out.empty()) out.back() += text;
                    else out.push_back(text);
                    break;
            }
            lastWasMatch = isMatch;
        }
        return out;
    }

    std::vector<std::string> preTokenize(const std::string& s) const {
        // Starts as one piece. Each step splits every piece further, and its output becomes the
        // input of the next step.
        std::vector<std::string> pieces{s};
        for (const auto& p : preTokenizers) {
            std::vector<std::string> next;
            for (const std::string& piece : pieces) {
                switch (p.type) {
                    case PreTokenizer::Type::splitRegex: {
                        auto parts = split(piece, p.regex->findAll(piece), p.behavior, p.invert);
                        next.insert(next.end(), parts.begin(), parts.end());
                        break;
                    }
                    case PreTokenizer::Type::splitString: {
                        std::vector<std::pair<std::size_t, std::size_t>> matches;
                        // An empty literal would be found at the same place forever. Without
                        // matches, split returns the piece unchanged.
                        if (!p.literal.empty())
                            for (std::size_t pos = piece.find(p.literal); pos != std::string::npos;
                                 pos = piece.find(p.literal, pos + p.literal.size()))
                                matches.emplace_back(pos, pos + p.literal.size());
                        auto parts = split(piece, matches, p.behavior, p.invert);
                        next.insert(next.end(), parts.begin(), parts.end());
                        break;
                    }
                    case PreTokenizer::Type::byteLevel: {
                        std::string text = piece;
                        // Applies to every piece that reaches this step, so after an earlier split
                        // not just the start of the text gets a space.
                        if (p.addPrefixSpace && !text.empty() && text[0] != ' ') text = " " + text;
                        if (p.regex) {
                            // The ranges refer to `text`, which may be one byte longer than
                            // `piece`, so that is also what has to be split.
                            auto parts = split(text, p.regex->findAll(text), Behavior::isolated, false);
                            next.insert(next.end(), parts.begin(), parts.end());
                        } else {
                            next.push_back(text);
                        }
                        break;
                    }
                    case PreTokenizer::Type::whitespaceSplit: {
                        std::string cur;
                        for (char c : piece) {
                            // Comparing single bytes works in UTF-8, as no byte of a longer
                            // character equals one of these.
                            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                                if (!cur.empty()) next.push_back(cur);
                                cur.clear();
                            } else {
                                cur += c;
                            }
                        }
                        if (!cur.empty()) next.push_back(cur);
                        break;
                    }
                }
            }
            pieces = std::move(next);
        }
        std::erase_if(pieces, [](const std::string& x) { return x.empty(); });
        return pieces;
    }

    // Replaces neighbouring symbols by their merged token, best rank first, until no pair has a
    // merge. The symbols form a linked list over fixed positions, and a heap offers the candidate
    // pairs, so a merge costs a few heap operations instead of a new scan. With "l l" ranked
    // before "h e", the symbols h e l l o become h e ll o, then he ll o.
    void bpe(std::vector<int>& syms) const {
        const int n = int(syms.size());
        if (n < 2 || merges.empty()) return;
        std::vector<int> prev(static_cast<std::size_t>(n)), next(static_cast<std::size_t>(n));
        std::vector<char> alive(static_cast<std::size_t>(n), 1);
        for (int i = 0; i < n; ++i) {
            prev[std::size_t(i)] = i - 1;
            next[std::size_t(i)] = i + 1 < n ? i + 1 : -1;
        }
        struct Candidate {
            int rank, pos, left, right;
            // Together with std::greater this puts the lowest rank on top, and the leftmost pair
            // among equal ranks.
            bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : pos > o.pos; }
        };
        std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>> heap;
        auto consider = [&](int pos) {
            if (pos < 0) return;
            const int nx = next[std::size_t(pos)];
            if (nx < 0) return;
            auto it = merges.find(key(syms[std::size_t(pos)], syms[std::size_t(nx)]));
            // Records both symbols as they are now. Entries are never removed from the heap when a
            // neighbour changes; comparing these values later shows that they are out of date.
            if (it != merges.end()) heap.push({it->second.first, pos, syms[std::size_t(pos)], syms[std::size_t(nx)]});
        };
        for (int i = 0; i + 1 < n; ++i) consider(i);
        while (!heap.empty()) {
            const Candidate c = heap.top();
            heap.pop();
            const std::size_t pos = std::size_t(c.pos);
            // Skips a pair whose left symbol was absorbed or has become another token since it was
            // pushed.
            if (!alive[pos] || syms[pos] != c.left) continue;
            const int nx = next[pos];
            if (nx < 0 || syms[std::size_t(nx)] != c.right) continue;
            // The merged token stays at the left position and the right one leaves the list, so
            // each merge shortens it by one and the loop must end.
            syms[pos] = merges.at(key(c.left, c.right)).second;
            alive[std::size_t(nx)] = 0;
            next[pos] = next[std::size_t(nx)];
            if (next[pos] >= 0) prev[std::size_t(next[pos])] = c.pos;
            // Only the pairs on either side of the new token have changed, so only these are
            // looked up again.
            consider(prev[pos]);
            consider(c.pos);
        }
        std::vector<int> out;
        // Position 0 can start the walk because only right-hand positions are ever removed.
        for (int i = 0; i >= 0; i = next[std::size_t(i)]) out.push_back(syms[std::size_t(i)]);
        syms = std::move(out);
    }

    void encodeWord(const std::string& word, std::vector<int>& out) const {
        std::string w;
        if (byteLevelModel) {
            // Each byte becomes one character of the byte-level alphabet, the form in which such a
            // vocabulary is written: a space is looked up as "Ġ".
            for (unsigned char c : word) w += byteLevel().byteToChar[c];
        } else {
            w = word;
        }
        // A word that is a token as a whole is taken directly. Otherwise it goes through the
        // merges like any other.
        if (ignoreMerges) {
            auto it = vocab.find(w);
            if (it != vocab.end()) {
                out.push_back(it->second);
                return;
            }
        }
        std::vector<int> syms;
        for (std::size_t i = 0; i < w.size();) {
            // The limit keeps a sequence cut short at the end of the word from reaching past it.
            const std::size_t len = std::min<std::size_t>(std::size_t(utf8Length((unsigned char)w[i])), w.size() - i);
            const std::string ch = w.substr(i, len);
            auto it = vocab.find(ch);
            if (it != vocab.end()) {
                syms.push_back(it->second);
            } else if (byteFallback) {
                // Spells an unknown character by its bytes: "é" becomes <0xC3> and <0xA9>. A byte
                // without such a token falls back to the unknown token, if there is one.
                for (unsigned char b : ch) {
                    char name[8];
                    std::snprintf(name, sizeof name, "<0x%02X>", b);
                    auto bt = vocab.find(name);
                    if (bt != vocab.end()) syms.push_back(bt->second);
                    else if (unkId >= 0) syms.push_back(unkId);
                }
            } else if (unkId >= 0) {
                syms.push_back(unkId);
            }
            i += len;
        }
        // Runs on this word's symbols alone, so no merge crosses the border between two pieces.
        bpe(syms);
        out.insert(out.end(), syms.begin(), syms.end());
    }

    // Appends to `out`, so callers can put ids of added tokens between calls. It does not look for
    // added tokens itself.
    void encodePlain(const std::string& text, std::vector<int>& out) const {
        if (text.empty()) return;
        for (const std::string& piece : preTokenize(normalize(text))) encodeWord(piece, out);
    }

    // The longest added token that starts at `pos` and ends by `end`, or null.
    const AddedToken* matchAdded(const std::string& s, std::size_t pos, std::size_t end) const {
        const AddedToken* best = nullptr;
        for (const auto& a : added) {
            // pos must not exceed end, or the unsigned difference would wrap around.
            if (a.content.empty() || a.content.size() > end - pos) continue;
            // Comparing lengths first skips the text comparison for tokens that could not win. Of
            // "<a>" and "<a>b", the text "<a>bc" gives the longer one.
            if ((!best || a.content.size() > best->content.size()) && s.compare(pos, a.content.size(), a.content) == 0) best = &a;
        }
        return best;
    }
};

TokenizerError::TokenizerError(Kind kind)
    : Error(QCoreApplication::translate("Tokenizer", "토크나이저에 대화 템플릿이 없습니다.")), m_kind(kind) {}

Tokenizer::Tokenizer() : d(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, which the unique_ptr needs in order to delete it.
Tokenizer::~Tokenizer() = default;

std::shared_ptr<Tokenizer> Tokenizer::load(const QString& folder) {
    const QDir dir(folder);
    const json root = readJson(dir.filePath(kTokenizerFile), true, kTokenizerFile);
    if (!root.is_object()) bad(QStringLiteral("not a JSON object"));
    std::shared_ptr<Tokenizer> t(new Tokenizer);
    Impl& d = *t->d;

    // A value of the wrong kind deep in the file (a number where a pattern belongs) is the same
    // damaged file as any other, reported as such.
    try {
    const json model = root.value("model", json::object());
    // A file that names no type is taken as BPE.
    if (str(model, "type", "BPE") != "BPE")
        throw LLMError::unsupportedModel(QStringLiteral("tokenizer model %1").arg(QString::fromStdString(str(model, "type"))));
    const json vocab = model.value("vocab", json::object());
    if (!vocab.is_object() || vocab.empty()) bad(QStringLiteral("no vocabulary"));
    // Grows both tables up to the id. A later call for the same id replaces its text, which is how
    // added tokens take precedence over the vocabulary.
    auto setToken = [&](int id, const std::string& text) {
        if (id < 0 || id > (1 << 24)) bad(QStringLiteral("token id %1 out of range").arg(id));
        if (std::size_t(id) >= d.tokens.size()) {
            d.tokens.resize(std::size_t(id) + 1);
            d.special.resize(std::size_t(id) + 1, false);
        }
        d.tokens[std::size_t(id)] = text;
    };
    for (auto it = vocab.begin(); it != vocab.end(); ++it) {
        const int id = tokenId(*it).value_or(-1);
        if (id < 0) bad(QStringLiteral("vocabulary entry is not an id"));
        d.vocab[it.key()] = id;
        setToken(id, it.key());
    }
    // The place in the list is the priority: the first merge gets rank 0 and is applied before the
    // others.
    int rank = 0;
    for (const auto& m : model.value("merges", json::array())) {
        std::string a, b;
        if (m.is_string()) {
            const std::string s = m.get<std::string>();
            // Starting at 1 guarantees a left part of at least one character. "h e" splits into
            // "h" and "e".
            const std::size_t space = s.find(' ', 1);
            if (space == std::string::npos) bad(QStringLiteral("bad merge \"%1\"").arg(QString::fromStdString(s)));
            a = s.substr(0, space);
            b = s.substr(space + 1);
        } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
            a = m[0].get<std::string>();
            b = m[1].get<std::string>();
        } else {
            bad(QStringLiteral("bad merge entry"));
        }
        // The joined text must be a token too, because its id is the result of the merge.
        auto ia = d.vocab.find(a), ib = d.vocab.find(b), im = d.vocab.find(a + b);
        if (ia == d.vocab.end() || ib == d.vocab.end() || im == d.vocab.end())
            bad(QStringLiteral("merge of tokens not in the vocabulary"));
        // emplace keeps the first rule for a repeated pair, which has the better rank.
        d.merges.emplace(Impl::key(ia->second, ib->second), std::make_pair(rank++, im->second));
    }
    d.byteFallback = flag(model, "byte_fallback", false);
    d.ignoreMerges = flag(model, "ignore_merges", false);
    const std::string unk = str(model, "unk_token");
    // Looked up before the added tokens join vocab, so the name has to be in the model's own
    // vocabulary.
    if (!unk.empty() && d.vocab.count(unk)) d.unkId = d.vocab[unk];

    for (const auto& a : root.value("added_tokens", json::array())) {
        if (!a.is_object()) bad(QStringLiteral("bad added token"));
        const auto idValue = a.find("id");
        // A missing or unusable id becomes -1 and is refused below.
        AddedToken token{str(a, "content"), idValue == a.end() ? -1 : tokenId(*idValue).value_or(-1),
                         flag(a, "special", false)};
        if (token.content.empty() || token.id < 0) bad(QStringLiteral("bad added token"));
        setToken(token.id, token.content);
        // Has to follow setToken, which makes room for the id.
        d.special[std::size_t(token.id)] = token.special;
        // Lets tokenToId find the token, including the BOS token that encode looks up by name.
        d.vocab[token.content] = token.id;
        d.added.push_back(std::move(token));
    }
    // An absent key gives null, which adds no step.
    d.addNormalizer(root.value("normalizer", json()));
    d.addPreTokenizer(root.value("pre_tokenizer", json()));
    d.addDecoder(root.value("decoder", json()));
    } catch (const json::exception&) {
        bad(QStringLiteral("a value has the wrong type"));
    }

    // tokenizer_config.json: special token names, the BOS rule and the chat template.
    const json config = readJson(dir.filePath(QStringLiteral("tokenizer_config.json")), false, QStringLiteral("tokenizer_config.json"));
    // The file may give a token as plain text or as an object with the text in "content". Anything
    // else counts as not given.
    auto tokenName = [&](const char* key) -> std::optional<QString> {
        if (!config.is_object() || !config.contains(key)) return std::nullopt;
        const json& v = config[key];
        if (v.is_string()) return QString::fromStdString(v.get<std::string>());
        if (v.is_object() && v.contains("content") && v["content"].is_string())
            return QString::fromStdString(v["content"].get<std::string>());
        return std::nullopt;
    };
    t->m_bosToken = tokenName("bos_token");
    t->m_eosToken = tokenName("eos_token");
    t->m_unkToken = tokenName("unk_token");
    // True only when a BOS token is named, so encode may read m_bosToken without testing it.
    t->m_addBos = config.is_object() && flag(config, "add_bos_token", false) && t->m_bosToken;

    std::string chatTemplate;
    if (config.is_object() && config.contains("chat_template")) {
        const json& ct = config["chat_template"];
        // A list holds several named templates, of which the one called "default" is used.
        if (ct.is_string()) chatTemplate = ct.get<std::string>();
        else if (ct.is_array())
            for (const auto& entry : ct)
                if (str(entry, "name") == "default") chatTemplate = str(entry, "template");
    }
    // The sources are tried in turn: tokenizer_config.json, chat_template.jinja,
    // chat_template.json. A later one is read only if nothing was found so far.
    if (chatTemplate.empty()) {
        QFile jinja(dir.filePath(QStringLiteral("chat_template.jinja")));
        if (jinja.open(QIODevice::ReadOnly)) chatTemplate = jinja.readAll().toStdString();
    }
    if (chatTemplate.empty()) {
        const json ct = readJson(dir.filePath(QStringLiteral("chat_template.json")), false, QStringLiteral("chat_template.json"));
        if (ct.is_object()) chatTemplate = str(ct, "chat_template");
    }
    t->m_hasChatTemplate = !chatTemplate.empty();
    if (t->m_hasChatTemplate) {
        // A marker in the template text decides the family, and the ChatML one is looked for
        // first. A template with neither marker stops the load, while a model without any template
        // still loads and fails only in applyChatTemplate.
        if (chatTemplate.find("<|im_start|>") != std::string::npos) t->m_chatFormat = ChatFormat::chatML;
        else if (chatTemplate.find("<start_of_turn>") != std::string::npos) t->m_chatFormat = ChatFormat::gemma;
        else throw LLMError::unsupportedModel(QStringLiteral("a chat template of an unknown family"));
    }
    return t;
}

// Added tokens are recognized only in markup pieces. A plain piece that spells "<|im_start|>" is
// encoded as ordinary characters and cannot produce the control token.
std::vector<int> Tokenizer::encode(const std::vector<PromptPiece>& pieces) const {
    std::vector<int> out;
    std::string pending;  // plain text not yet encoded (may span several pieces)
    for (const auto& piece : pieces) {
        const std::string s = piece.text.toStdString();
        if (!piece.markup) {
            // Not encoded yet, so that words and merges can run across the border of two pieces.
            // The markup "<|im_start|>user\n" followed by the plain text "hi" gives the token's
            // id, then "user\nhi" encoded as one text.
            pending += s;
            continue;
        }
        std::size_t plainStart = 0;
        for (std::size_t i = 0; i < s.size();) {
            if (const AddedToken* a = d->matchAdded(s, i, s.size())) {
                pending += s.substr(plainStart, i - plainStart);
                // The waiting text must be encoded before the id is appended, or the order of the
                // ids would differ from that of the text.
                d->encodePlain(pending, out);
                pending.clear();
                out.push_back(a->id);
                i += a->content.size();
                plainStart = i;
            } else {
                // Moves on by a whole character, so no match is tried in the middle of one.
                i += std::size_t(utf8Length((unsigned char)s[i]));
            }
        }
        // What follows the last added token waits for the next piece or for the final call.
        pending += s.substr(std::min(plainStart, s.size()));
    }
    d->encodePlain(pending, out);
    return out;
}

std::vector<int> Tokenizer::encode(const QString& text, bool addSpecialTokens) const {
    std::vector<int> out;
    if (addSpecialTokens && m_addBos) {
        // A BOS name without an id in the vocabulary adds nothing.
        if (auto id = tokenToId(*m_bosToken)) out.push_back(*id);
    }
    // Passed as markup, so added tokens written in the text become their ids.
    const std::vector<int> body = encode(std::vector<PromptPiece>{{text, true}});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

QString Tokenizer::decode(const std::vector<int>& ids, bool skipSpecialTokens) const {
    std::vector<std::string> pieces;
    for (int id : ids) {
        // Ids outside the table are left out without an error.
        if (id < 0 || std::size_t(id) >= d->tokens.size()) continue;
        if (skipSpecialTokens && d->special[std::size_t(id)]) continue;
        pieces.push_back(d->tokens[std::size_t(id)]);
    }
    // The steps work on a list with one entry per token, so a step before a fuse sees single
    // tokens and one after it the whole text.
    for (const auto& dec : d->decoders) {
        switch (dec.type) {
            case Decoder::Type::byteLevel:
                for (std::string& p : pieces) {
                    // A token may hold just part of a character, so its bytes are collected as
                    // they are, without being read as text yet.
                    std::string bytes;
                    for (std::size_t i = 0; i < p.size();) {
                        const std::size_t len = std::min<std::size_t>(std::size_t(utf8Length((unsigned char)p[i])), p.size() - i);
                        const std::string ch = p.substr(i, len);
                        auto it = byteLevel().charToByte.find(ch);
                        if (it != byteLevel().charToByte.end()) bytes += char(it->second);
                        else bytes += ch;
                        i += len;
                    }
                    p = std::move(bytes);
                }
                break;
            case Decoder::Type::replace:
                for (std::string& p : pieces) replaceAll(p, dec.from, dec.to);
                break;
            case Decoder::Type::byteFallback:
                for (std::string& p : pieces) {
                    // Only the exact form of six characters counts, such as "<0xC3>", which
                    // becomes the single byte C3. If the two digits are not hexadecimal, the token
                    // stays as it is.
                    if (p.size() == 6 && p.compare(0, 3, "<0x") == 0 && p[5] == '>') {
                        bool ok = false;
                        const int v = QString::fromStdString(p.substr(3, 2)).toInt(&ok, 16);
                        if (ok) p = std::string(1, char(v));
                    }
                }
                break;
            case Decoder::Type::fuse: {
                std::string all;
                // A strip step that follows then trims the ends of the whole text instead of those
                // of each token.
                for (const auto& p : pieces) all += p;
                pieces = {all};
                break;
            }
            case Decoder::Type::strip:
                for (std::string& p : pieces) {
                    int n = 0;
                    // Removes at most stripStart copies: with " " and 1, "  a" becomes " a". An
                    // empty `from` would match without shortening p, so it is excluded.
                    while (n < dec.stripStart && p.compare(0, dec.from.size(), dec.from) == 0 && !dec.from.empty()) {
                        p.erase(0, dec.from.size());
                        ++n;
                    }
                    n = 0;
                    // The length is tested first because the subtraction in the comparison would
                    // wrap for a shorter piece.
                    while (n < dec.stripStop && !dec.from.empty() && p.size() >= dec.from.size() &&
                           p.compare(p.size() - dec.from.size(), dec.from.size(), dec.from) == 0) {
                        p.erase(p.size() - dec.from.size());
                        ++n;
                    }
                }
                break;
        }
    }
    // Converted to text only after joining, since the bytes of one character can come from several
    // tokens: C3 from one and A9 from the next make "é".
    std::string all;
    for (const auto& p : pieces) all += p;
    return utf8Text(all);
}

std::optional<int> Tokenizer::tokenToId(const QString& token) const {
    auto it = d->vocab.find(token.toStdString());
    if (it == d->vocab.end()) return std::nullopt;
    return it->second;
}

std::optional<QString> Tokenizer::idToToken(int id) const {
    if (id < 0 || std::size_t(id) >= d->tokens.size() || d->tokens[std::size_t(id)].empty()) return std::nullopt;
    // Gives the text as stored, without the decoder steps: a byte-level token keeps its "Ġ" in
    // place of a space.
    return utf8Text(d->tokens[std::size_t(id)]);
}

// An id outside the table counts as not special.
bool Tokenizer::isSpecial(int id) const { return id >= 0 && std::size_t(id) < d->special.size() && d->special[std::size_t(id)]; }

std::vector<int> Tokenizer::applyChatTemplate(const std::vector<ChatMessage>& messages,
                                              const std::map<QString, bool>& additionalContext) const {
    if (!m_hasChatTemplate) throw TokenizerError(TokenizerError::Kind::missingChatTemplate);
    ChatOptions options;
    // The only key that is read; others have no effect. When it is absent, the default of
    // ChatOptions stays.
    auto it = additionalContext.find(QStringLiteral("enable_thinking"));
    if (it != additionalContext.end()) options.enableThinking = it->second;
    // The rendered pieces keep markup and message text apart, which the encode above relies on. No
    // BOS id is added on this path.
    return encode(renderChat(m_chatFormat, messages, options));
}

}  // namespace velunt::llm
