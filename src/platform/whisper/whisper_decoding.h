#pragma once

// The decoding side of the recognizer: prompts, logit rules, sampling with temperature
// fallback, language detection, seeking through the samples and turning tokens into segments.

#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_model.h"
#include "platform/whisper/whisper_recognizer.h"

#include <QByteArray>

#include <span>
#include <stop_token>
#include <vector>

namespace velunt::whisper {

// Text of tokens: their bytes joined, then read as UTF-8 (a character split across tokens
// comes out whole). With `skipSpecial`, only text tokens count.
QString decodeText(const WhisperModel& model, std::span<const int> tokens, bool skipSpecial = true);

// zlib compression ratio of the text's UTF-8 bytes (0 for an empty text).
float compressionRatio(const QByteArray& utf8);

// The token sequence that starts a window: [<|startofprev|> prompt…] <|startoftranscript|>
// [language task] [<|notimestamps|>] [prefix…]. `sotIndex` receives the position of
// <|startoftranscript|>.
std::vector<int> buildPrompt(const WhisperModel& model, const WhisperDecodingSettings& settings, int languageIndex,
                             int& sotIndex);

// Applies the suppression and timestamp rules to the logits of the next token, given the tokens
// sampled so far in this window.
void applyLogitRules(const WhisperModel& model, const WhisperDecodingSettings& settings,
                     std::span<const int> sampled, std::vector<float>& logits);

struct WindowDecode {
    std::vector<int> tokens;  // sampled, without the closing <|endoftext|>
    float temperature = 0;
    float sumLogProb = 0;
    float avgLogProb = 0;
    float firstTokenLogProb = 0;
    float noSpeechProb = 0;
    float compressionRatio = 0;
};

// Samples one window's tokens at one temperature (greedy at 0, else among the top-k), with
// `check` before every token.
WindowDecode decodeWindow(const WhisperModel& model, Decoder& decoder, const WhisperDecodingSettings& settings,
                          std::span<const int> prompt, int sotIndex, float temperature, uint32_t seed,
                          const StepCheck& check);

// Index of the most likely language of the window (the model must be multilingual).
int detectLanguage(const WhisperModel& model, Decoder& decoder);

struct WindowSegments {
    std::vector<WhisperSegment> segments;
    int seekAdvance = 0;  // mel frames to move on
};

// Splits a window's tokens at timestamp pairs. `offsetSeconds` is the window's start,
// `segmentFrames` how many of its frames hold samples.
WindowSegments segmentsFromTokens(const WhisperModel& model, const WhisperDecodingSettings& settings,
                                  std::span<const int> tokens, float offsetSeconds, int segmentFrames);

// The whole transcription, its encoder working in `scratch`. `audioContext` as in
// WhisperRecognizerConfig. Throws Cancelled when `check` says so between the steps of the
// encoder, of the decoder and of the decoded tokens.
std::vector<WhisperTranscriptionResult> transcribe(const WhisperModel& model, std::span<const float> samples,
                                                   const WhisperDecodingSettings& settings, int audioContext,
                                                   Scratch& scratch, const StepCheck& check);

}  // namespace velunt::whisper
