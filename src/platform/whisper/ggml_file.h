#pragma once

// Reader of legacy ggml Whisper model files. Every count and size is checked against the file
// before it is used; a malformed file gives a WhisperError and nothing is read out of bounds.

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velunt::ggml {

inline constexpr uint32_t kMagic = 0x67676d6c;

// Tensor type ids as stored in the file.
enum class TensorType : int32_t {
    f32 = 0,
    f16 = 1,
    q4_0 = 2,
    q4_1 = 3,
    q5_0 = 6,
    q5_1 = 7,
    q8_0 = 8,
};

struct HyperParameters {
    int32_t nVocab = 0;
    int32_t nAudioCtx = 0;
    int32_t nAudioState = 0;
    int32_t nAudioHead = 0;
    int32_t nAudioLayer = 0;
    int32_t nTextCtx = 0;
    int32_t nTextState = 0;
    int32_t nTextHead = 0;
    int32_t nTextLayer = 0;
    int32_t nMels = 0;
    int32_t ftype = 0;  // file type with the quantization version (× 1000) removed
};

// One tensor as stored: `bytes` point at its data in the file's type, inside the storage its
// File keeps alive. `shape` is in ggml order: shape[0] is the contiguous axis (the last axis of
// the row-major array).
struct Tensor {
    std::vector<int64_t> shape;
    TensorType type = TensorType::f32;
    const unsigned char* bytes = nullptr;
    int64_t elements() const;
    // The values dequantized to 32-bit floats.
    std::vector<float> toFloat() const;
};

struct File {
    HyperParameters hparams;
    int32_t melBins = 0;                // frequency bins per mel filter (201)
    std::vector<float> melFilters;      // [nMels][melBins]
    std::vector<std::string> vocabulary;  // raw token bytes, by id
    std::map<std::string, Tensor> tensors;
    // The file's bytes (a read-only mapping of the file, or a copy): tensors point into them.
    std::shared_ptr<const void> storage;
};

// Reads and checks a whole file, mapped into memory (its pages are shared with the page cache).
// Throws WhisperError naming the file and what is wrong.
File readFile(const QString& path);
// The same from bytes in memory, which are copied (`name` is used in error texts).
File readBytes(const unsigned char* data, size_t size, const QString& name);

// Bytes of `count` elements of `type` (count must be a multiple of the block size).
int64_t storageSize(TensorType type, int64_t count);
bool isKnownType(int32_t type);

float halfToFloat(uint16_t h);
// Dequantizes `count` elements (a multiple of the type's block size) from `src`.
void dequantize(TensorType type, const unsigned char* src, int64_t count, float* out);

}  // namespace velunt::ggml
