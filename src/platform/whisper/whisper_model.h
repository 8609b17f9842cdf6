#pragma once

// A loaded Whisper model: dimensions, mel filters, vocabulary with its special tokens, and the
// weights in row-major order (a linear layer's weight is [out][in]). Weight matrices stay in the
// file's type (32- or 16-bit floats, 8- or 5-bit blocks, read in place from the mapped file); other
// quantized types are widened to 16-bit floats once, at load. Vectors (biases, norms, positions) are 32-bit floats.

#include "platform/whisper/ggml_file.h"
#include "platform/whisper/whisper_kernels.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace velunt {

// Ids of the special tokens, derived from the vocabulary size and the stored vocabulary.
struct WhisperSpecialTokens {
    bool multilingual = false;
    int eot = 0;
    int sot = 0;
    int firstLanguage = 0;  // sot + 1
    int languageCount = 0;  // 0 for English-only models
    int translate = 0;
    int transcribe = 0;
    int startOfLm = 0;
    int startOfPrev = 0;
    int noSpeech = 0;
    int noTimestamps = 0;
    int timestampBegin = 0;  // <|0.00|>; timestamps run to the end of the vocabulary
};

// The special tokens of a model with `nVocab` tokens whose file stores `vocabulary`: English-only
// when the last stored token is <|endoftext|>. Throws WhisperError when they do not fit.
WhisperSpecialTokens deriveSpecialTokens(const std::vector<std::string>& vocabulary, int nVocab,
                                         const QString& fileName);

// Language codes in the order of the language tokens.
const std::vector<const char*>& whisperLanguageCodes();
// Index of a language code ("en" → 0; a few other spellings of the same languages are
// accepted: "jv" → "jw", "iw" → "he", "nb" → "no", "fil" → "tl"), -1 when unknown.
int whisperLanguageIndex(const QString& code);

// A weight matrix [rows][cols] of 32- or 16-bit floats or 8- or 5-bit blocks at `bytes` (any byte
// alignment).
struct WhisperMatrix {
    whisper::kernels::Kind kind = whisper::kernels::Kind::f32;
    int rows = 0;
    int cols = 0;
    const unsigned char* bytes = nullptr;

    size_t rowBytes() const { return whisper::kernels::storageBytes(kind, size_t(cols)); }
    const unsigned char* row(int r) const { return bytes + size_t(r) * rowBytes(); }
    // Rows [first, first + count) as 32-bit floats into out ([count][cols]).
    void rowsToFloat(int first, int count, float* out) const;
};

struct WhisperAttentionWeights {
    WhisperMatrix queryW, keyW, valueW, outW;
    std::vector<float> queryB, valueB, outB;
};

struct WhisperLayerWeights {
    std::vector<float> attnLnW, attnLnB;
    WhisperAttentionWeights attn;
    std::vector<float> crossLnW, crossLnB;  // decoder only
    WhisperAttentionWeights cross;          // decoder only
    std::vector<float> mlpLnW, mlpLnB;
    WhisperMatrix mlp0W, mlp2W;
    std::vector<float> mlp0B, mlp2B;
};

class WhisperModel {
public:
    // Reads and checks the file: every tensor the architecture needs must be there with its
    // shape. Throws WhisperError.
    static WhisperModel load(const QString& path);
    static WhisperModel fromFile(ggml::File file, const QString& name);

    ggml::HyperParameters hparams;
    int melBins = 0;
    std::vector<float> melFilters;  // [nMels][melBins]
    std::vector<std::string> vocabulary;
    WhisperSpecialTokens special;
    QString path;

    // Encoder.
    WhisperMatrix conv1W, conv2W;       // [state][nMels·3], [state][state·3]
    std::vector<float> conv1B, conv2B;  // [state]
    std::vector<float> encoderPositions;  // [nAudioCtx][state]
    std::vector<WhisperLayerWeights> encoderLayers;
    std::vector<float> lnPostW, lnPostB;

    // Decoder.
    WhisperMatrix tokenEmbedding;         // [nVocab][textState]
    std::vector<float> decoderPositions;  // [nTextCtx][textState]
    std::vector<WhisperLayerWeights> decoderLayers;
    std::vector<float> lnW, lnB;

    // The bytes a token stands for: its stored bytes, or for special tokens their name
    // ("<|endoftext|>", "<|en|>", "<|1.20|>"...).
    std::string tokenText(int token) const;
    bool isTextToken(int token) const { return token >= 0 && token < special.eot; }
    bool isTimestamp(int token) const { return token >= special.timestampBegin; }

    // What the weight matrices point into: the file's bytes and the widened quantized matrices.
    std::vector<std::shared_ptr<const void>> storage;
};

}  // namespace velunt
