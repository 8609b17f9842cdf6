/*
 * Turns a parsed ggml file into a ready WhisperModel and maps between token ids, language codes
 * and text. Loading reads the file, moves its header data into the model, derives the special
 * token ids from the vocabulary sizes, then pulls every expected tensor by name, checking its
 * shape. Vectors are widened to floats, while matrices mostly stay as pointers into the file's
 * buffer, so the model's storage list must own that buffer as long as the weights are used. A
 * missing tensor or a wrong shape ends loading with a WhisperError.
 */
#include "platform/whisper/whisper_model.h"

#include "platform/whisper/whisper_recognizer.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace velunt {

namespace {

// One timestamp per 0.02 s with both ends included: 30 / 0.02 + 1 = 1501.
constexpr int kTimestampCount = 1501;  // <|0.00|> … <|30.00|>

// Never returns, so callers may go on to use what they have just checked, such as a map iterator.
[[noreturn]] void fail(const QString& name, const QString& detail) {
    throw WhisperError(QCoreApplication::translate("WhisperRecognizer", "Whisper 모델 파일을 읽을 수 없습니다: %1 (%2)")
                           .arg(name, detail));
}

// Hands out the file's tensors, each at most once, because find() removes what it returns. It
// holds references to the file and the model, so both must outlive it.
class TensorTaker {
public:
    TensorTaker(ggml::File& file, const QString& name, WhisperModel& model) : m_file(file), m_name(name), m_model(model) {}

    // A vector (bias, norm, positions) as 32-bit floats.
    std::vector<float> take(const std::string& tensorName, std::vector<int64_t> shape) {
        return find(tensorName, std::move(shape)).toFloat();
    }

    // A matrix of `rows` rows kept in the file's type (quantized types other than 8- and 5-bit
    // blocks without offsets are widened to halves).
    WhisperMatrix matrix(const std::string& tensorName, std::vector<int64_t> shape, int64_t rows) {
        const ggml::Tensor t = find(tensorName, std::move(shape));
        WhisperMatrix m;
        m.rows = int(rows);
        // Every axis but the row axis is flattened into the columns: the {3, nMels, d} convolution
        // weight with d rows gets 3 · nMels columns.
        m.cols = int(t.elements() / rows);
        using whisper::kernels::Kind;
        const std::pair<ggml::TensorType, Kind> inPlace[] = {{ggml::TensorType::f32, Kind::f32},
                                                             {ggml::TensorType::f16, Kind::f16},
                                                             {ggml::TensorType::q8_0, Kind::q8_0},
                                                             {ggml::TensorType::q5_0, Kind::q5_0}};
        for (const auto& [type, kind] : inPlace)
            if (t.type == type) {
                m.kind = kind;
                // Nothing is copied here: the matrix points at the tensor's own bytes, which stay
                // valid only while the model holds the file's storage.
                m.bytes = t.bytes;
                return m;
            }
        m.kind = whisper::kernels::Kind::f16;
        auto halves = std::shared_ptr<uint16_t[]>(new uint16_t[size_t(t.elements())]);
        // Converts about 65536 values at a time, in whole rows, to avoid a float copy of the full
        // matrix. With 1280 columns a chunk is 51 rows; a row wider than 65536 still gets a chunk
        // of one.
        const int64_t chunkRows = std::max<int64_t>(1, 65536 / m.cols);
        std::vector<float> floats(size_t(chunkRows) * size_t(m.cols));
        for (int64_t r = 0; r < rows; r += chunkRows) {
            // The last chunk may be shorter: 100 rows in chunks of 51 leave 49.
            const int64_t n = std::min(chunkRows, rows - r) * m.cols;
            ggml::dequantize(t.type, t.bytes + ggml::storageSize(t.type, r * m.cols), n, floats.data());
            whisper::kernels::toHalf(floats.data(), halves.get() + r * m.cols, size_t(n));
        }
        // The pointer is read before the move below empties `halves`; moving the shared_ptr does
        // not relocate the array.
        m.bytes = reinterpret_cast<const unsigned char*>(halves.get());
        m_model.storage.push_back(std::move(halves));
        return m;
    }

private:
    // Takes the tensor out of the file after checking its shape (ggml order; size-1 axes are
    // ignored on both sides).
    ggml::Tensor find(const std::string& tensorName, std::vector<int64_t> shape) {
        auto it = m_file.tensors.find(tensorName);
        if (it == m_file.tensors.end())
            fail(m_name, QStringLiteral("tensor %1 is missing").arg(QString::fromStdString(tensorName)));
        // Dropping the size-1 axes lets a stored {1, d} match a requested {d}. The order of the
        // other axes still counts, so a transposed non-square matrix is rejected.
        auto squeeze = [](std::vector<int64_t> s) {
            s.erase(std::remove(s.begin(), s.end(), int64_t(1)), s.end());
            return s;
        };
        if (squeeze(it->second.shape) != squeeze(shape)) {
            QStringList dims;
            for (int64_t d : it->second.shape)
                dims << QString::number(d);
            fail(m_name, QStringLiteral("tensor %1 has the shape [%2]")
                             .arg(QString::fromStdString(tensorName), dims.join(QLatin1Char(','))));
        }
        // Moved out first, since erasing the entry destroys the tensor held in it.
        ggml::Tensor tensor = std::move(it->second);
        m_file.tensors.erase(it);
        return tensor;
    }

    ggml::File& m_file;
    QString m_name;
    WhisperModel& m_model;
};

// Loads four square projections but only three biases: the key projection has none, so none is
// asked for.
void takeAttention(TensorTaker& t, const std::string& prefix, int64_t d, WhisperAttentionWeights& w) {
    w.queryW = t.matrix(prefix + ".query.weight", {d, d}, d);
    w.queryB = t.take(prefix + ".query.bias", {d});
    w.keyW = t.matrix(prefix + ".key.weight", {d, d}, d);
    w.valueW = t.matrix(prefix + ".value.weight", {d, d}, d);
    w.valueB = t.take(prefix + ".value.bias", {d});
    w.outW = t.matrix(prefix + ".out.weight", {d, d}, d);
    w.outB = t.take(prefix + ".out.bias", {d});
}

// `cross` is true for decoder layers only; encoder layers leave the cross-attention fields empty.
void takeLayer(TensorTaker& t, const std::string& prefix, int64_t d, bool cross, WhisperLayerWeights& w) {
    w.attnLnW = t.take(prefix + ".attn_ln.weight", {d});
    w.attnLnB = t.take(prefix + ".attn_ln.bias", {d});
    takeAttention(t, prefix + ".attn", d, w.attn);
    if (cross) {
        w.crossLnW = t.take(prefix + ".cross_attn_ln.weight", {d});
        w.crossLnB = t.take(prefix + ".cross_attn_ln.bias", {d});
        takeAttention(t, prefix + ".cross_attn", d, w.cross);
    }
    w.mlpLnW = t.take(prefix + ".mlp_ln.weight", {d});
    w.mlpLnB = t.take(prefix + ".mlp_ln.bias", {d});
    // Shapes list the row length first, so {d, 4 * d} means 4 · d rows of d columns: this matrix
    // widens to 4 · d and mlp.2 narrows back to d.
    w.mlp0W = t.matrix(prefix + ".mlp.0.weight", {d, 4 * d}, 4 * d);
    w.mlp0B = t.take(prefix + ".mlp.0.bias", {4 * d});
    w.mlp2W = t.matrix(prefix + ".mlp.2.weight", {4 * d, d}, d);
    w.mlp2B = t.take(prefix + ".mlp.2.bias", {d});
}

}  // namespace

// The position in this table is the language token's offset from firstLanguage, so entries must
// not be reordered or inserted in the middle.
const std::vector<const char*>& whisperLanguageCodes() {
    static const std::vector<const char*> codes = {
        "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
        "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
        "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
        "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
        "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
        "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue",
    };
    return codes;
}

// Lowercases the code, swaps an alias for the table's spelling and returns its table index, or -1
// when unknown. The index is not checked against a model's languageCount, which can be smaller
// than the table.
int whisperLanguageIndex(const QString& code) {
    static const std::pair<const char*, const char*> aliases[] = {
        {"jv", "jw"}, {"iw", "he"}, {"nb", "no"}, {"fil", "tl"}};
    QString wanted = code.toLower();
    for (const auto& [alias, canonical] : aliases)
        if (wanted == QLatin1String(alias))
            wanted = QLatin1String(canonical);
    const auto& codes = whisperLanguageCodes();
    for (size_t i = 0; i < codes.size(); ++i)
        if (wanted == QLatin1String(codes[i]))
            return int(i);
    return -1;
}

// Counts some ids up from the end of the text tokens and the others down from the timestamps; what
// lies between is language slots. With 50257 stored tokens, a last entry other than the end token
// and nVocab 51865: eot 50257, sot 50258, firstLanguage 50259, timestampBegin 50364, translate
// 50358, hence 99 slots.
WhisperSpecialTokens deriveSpecialTokens(const std::vector<std::string>& vocabulary, int nVocab,
                                         const QString& fileName) {
    // Special tokens follow the stored vocabulary; the timestamps end the vocabulary.
    WhisperSpecialTokens s;
    const int textCount = int(vocabulary.size());
    // A vocabulary that already stores the end token last is taken as single-language, and eot is
    // then its last index rather than the one after. The empty() test keeps back() from running on
    // an empty vector, which is rejected further down.
    s.multilingual = vocabulary.empty() || vocabulary.back() != "<|endoftext|>";
    s.eot = s.multilingual ? textCount : textCount - 1;
    s.sot = s.eot + 1;
    s.firstLanguage = s.sot + 1;
    s.timestampBegin = nVocab - kTimestampCount;
    s.noTimestamps = s.timestampBegin - 1;
    s.noSpeech = s.timestampBegin - 2;
    s.startOfPrev = s.timestampBegin - 3;
    s.startOfLm = s.timestampBegin - 4;
    s.transcribe = s.timestampBegin - 5;
    s.translate = s.timestampBegin - 6;
    const int languageSlots = s.translate - s.firstLanguage;
    if (textCount < 1 || languageSlots < (s.multilingual ? 1 : 0))
        fail(fileName, QStringLiteral("vocabulary of %1 tokens has no room for the special tokens").arg(nVocab));
    // Capped at the table size because tokenText() indexes the table with any id inside this
    // range.
    s.languageCount = s.multilingual ? std::min<int>(languageSlots, int(whisperLanguageCodes().size())) : 0;
    return s;
}

WhisperModel WhisperModel::load(const QString& path) {
    WhisperModel model = fromFile(ggml::readFile(path), QFileInfo(path).fileName());
    model.path = path;
    return model;
}

// Consumes the file: the vocabulary, filters and tensors are moved out of it. `path` is left unset
// here; load() fills it in.
WhisperModel WhisperModel::fromFile(ggml::File file, const QString& name) {
    WhisperModel m;
    const auto& h = file.hparams;
    m.hparams = h;
    m.melBins = file.melBins;
    m.melFilters = std::move(file.melFilters);
    m.vocabulary = std::move(file.vocabulary);

    // One width `d` is used for every shape below, so unequal widths are refused before any tensor
    // is taken.
    if (h.nAudioState != h.nTextState)
        fail(name, QStringLiteral("encoder and decoder widths differ"));

    m.special = deriveSpecialTokens(m.vocabulary, h.nVocab, name);

    // Shares ownership of the file's buffer, so the in-place matrices stay valid after `file` is
    // destroyed on return.
    m.storage.push_back(file.storage);
    TensorTaker t(file, name, m);
    const int64_t d = h.nAudioState;
    m.encoderPositions = t.take("encoder.positional_embedding", {d, h.nAudioCtx});
    m.conv1W = t.matrix("encoder.conv1.weight", {3, h.nMels, d}, d);
    m.conv1B = t.take("encoder.conv1.bias", {1, d});
    m.conv2W = t.matrix("encoder.conv2.weight", {3, d, d}, d);
    m.conv2B = t.take("encoder.conv2.bias", {1, d});
    m.lnPostW = t.take("encoder.ln_post.weight", {d});
    m.lnPostB = t.take("encoder.ln_post.bias", {d});
    m.encoderLayers.resize(size_t(h.nAudioLayer));
    for (int i = 0; i < h.nAudioLayer; ++i)
        takeLayer(t, "encoder.blocks." + std::to_string(i), d, false, m.encoderLayers[size_t(i)]);

    m.decoderPositions = t.take("decoder.positional_embedding", {d, h.nTextCtx});
    // One row of d values per token id, covering all nVocab ids including the special ones.
    m.tokenEmbedding = t.matrix("decoder.token_embedding.weight", {d, h.nVocab}, h.nVocab);
    m.lnW = t.take("decoder.ln.weight", {d});
    m.lnB = t.take("decoder.ln.bias", {d});
    m.decoderLayers.resize(size_t(h.nTextLayer));
    for (int i = 0; i < h.nTextLayer; ++i)
        takeLayer(t, "decoder.blocks." + std::to_string(i), d, true, m.decoderLayers[size_t(i)]);
    return m;
}

// Converts the rows in a single run, which relies on them lying back to back. `out` needs room for
// count · cols floats, and the row range is not checked.
void WhisperMatrix::rowsToFloat(int first, int count, float* out) const {
    whisper::kernels::toFloat(kind, row(first), out, size_t(count) * size_t(cols));
}

// Ids below eot give the stored bytes, the rest a marker built from the special ids. Ids that
// match nothing, such as negative ones or language slots past languageCount, give an empty string.
std::string WhisperModel::tokenText(int token) const {
    if (token >= 0 && token < int(vocabulary.size()) && token < special.eot)
        return vocabulary[size_t(token)];
    const auto& s = special;
    if (token == s.eot)
        return "<|endoftext|>";
    if (token == s.sot)
        return "<|startoftranscript|>";
    if (token >= s.firstLanguage && token < s.firstLanguage + s.languageCount)
        return std::string("<|") + whisperLanguageCodes()[size_t(token - s.firstLanguage)] + "|>";
    if (token == s.translate)
        return "<|translate|>";
    if (token == s.transcribe)
        return "<|transcribe|>";
    if (token == s.startOfLm)
        return "<|startoflm|>";
    if (token == s.startOfPrev)
        return "<|startofprev|>";
    if (token == s.noSpeech)
        return "<|nospeech|>";
    if (token == s.noTimestamps)
        return "<|notimestamps|>";
    if (token >= s.timestampBegin && token < hparams.nVocab) {
        char buf[32];
        // The offset counts steps of 0.02 s: timestampBegin + 75 prints as <|1.50|>, and the last
        // one, at offset 1500, as <|30.00|>.
        std::snprintf(buf, sizeof buf, "<|%.2f|>", double(token - s.timestampBegin) * 0.02);
        return buf;
    }
    return {};
}

}  // namespace velunt
