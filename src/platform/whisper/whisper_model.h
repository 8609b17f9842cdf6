#pragma once

// A loaded Whisper model: dimensions, mel filters, vocabulary with its special tokens, and the
// weights as 32-bit floats in row-major order (a linear layer's weight is [out][in]).

#include "platform/whisper/ggml_file.h"

#include <QString>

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

struct WhisperAttentionWeights {
    std::vector<float> queryW, queryB, keyW, valueW, valueB, outW, outB;
};

struct WhisperLayerWeights {
    std::vector<float> attnLnW, attnLnB;
    WhisperAttentionWeights attn;
    std::vector<float> crossLnW, crossLnB;  // decoder only
    WhisperAttentionWeights cross;          // decoder only
    std::vector<float> mlpLnW, mlpLnB;
    std::vector<float> mlp0W, mlp0B, mlp2W, mlp2B;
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
    std::vector<float> conv1W, conv1B;  // [state][nMels][3], [state]
    std::vector<float> conv2W, conv2B;  // [state][state][3], [state]
    std::vector<float> encoderPositions;  // [nAudioCtx][state]
    std::vector<WhisperLayerWeights> encoderLayers;
    std::vector<float> lnPostW, lnPostB;

    // Decoder.
    std::vector<float> tokenEmbedding;    // [nVocab][textState]
    std::vector<float> decoderPositions;  // [nTextCtx][textState]
    std::vector<WhisperLayerWeights> decoderLayers;
    std::vector<float> lnW, lnB;

    // The bytes a token stands for: its stored bytes, or for special tokens their name
    // ("<|endoftext|>", "<|en|>", "<|1.20|>"...).
    std::string tokenText(int token) const;
    bool isTextToken(int token) const { return token >= 0 && token < special.eot; }
    bool isTimestamp(int token) const { return token >= special.timestampBegin; }
};

}  // namespace velunt
