#pragma once

// Linear layers and embeddings as stored in the weight files: dense (BF16, F16 or F32) or in the
// affine group quantization of the converter (packed uint32 words, lowest field first, with a
// scale and an additive bias per group along the input dimension: w = scale * q + bias). 4-bit
// layers with groups of 64 multiply with the integer kernels of int4_kernels.h; the others, and
// all of them under setPreciseKernels(true), dequantize in F32.

#include "platform/llm/compute_pool.h"
#include "platform/llm/safetensors.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace velunt::llm {

class WeightStore;
struct Int4Matrix;

struct QuantizationSpec {
    int groupSize = 64;
    int bits = 4;
};

class Linear {
public:
    Linear() = default;

    // Reads "<prefix>.weight" and, when "<prefix>.scales" exists, its scales and biases; an
    // optional "<prefix>.bias" is added to the output. `in`/`out` are the expected dimensions
    // (0 = take them from the weights). Throws LLMError when the tensors do not fit.
    static Linear load(const WeightStore& store, const std::string& prefix, const QuantizationSpec& spec,
                       int64_t expectedIn = 0, int64_t expectedOut = 0);

    int in() const { return m_in; }
    int out() const { return m_out; }
    bool quantized() const { return m_quantized; }
    int bits() const { return m_bits; }
    int groupSize() const { return m_groupSize; }

    // y[r][o] = sum_i W[o][i] * x[r][i] (+ bias[o]) for `rows` input rows, in parallel.
    void forward(const float* x, int rows, float* y) const;

    // Several layers of the same input size over the same input x ([rows][in]) in one parallel
    // loop, each into its own y ([rows][out]); the input is prepared once for all of them.
    struct Output {
        const Linear* layer;
        float* y;
    };
    static void forwardShared(const float* x, int rows, std::initializer_list<Output> outputs);

    // The gated feed-forward input: y = act(gate(x)) * up(x) ([rows][out]) for two layers of the
    // same shape, in one pass of the threads (each tile is combined as soon as both parts are
    // done). `scratch` holds up(x) ([rows][out]).
    enum class Activation { silu, geluTanh };
    static void forwardGated(const float* x, int rows, const Linear& gate, const Linear& up, Activation act, float* y,
                             float* scratch);
    // Output row `o` of W (the embedding lookup), dequantized.
    void row(int o, float* out) const;

private:
    // Whether the integer kernels (int8 activations times 4-bit weights) take this layer.
    bool int4Kernel() const;
    Int4Matrix int4Matrix() const;
    // Outputs per task of a parallel product over `rows` activation rows (a multiple of 4).
    int outputTile(int threads, int rows) const;
    void forwardFloat(const float* x, int rows, float* y) const;
    void addBias(int rows, float* y) const;
    float scaleAt(std::size_t index) const;
    float biasAt(std::size_t index) const;
    void forwardQuantizedRows(const float* x, int rows, float* y, int oBegin, int oEnd) const;
    void forwardDenseRows(const float* x, int rows, float* y, int oBegin, int oEnd) const;

    int m_in = 0;
    int m_out = 0;
    bool m_quantized = false;
    int m_bits = 0;
    int m_groupSize = 0;
    // Quantized: packed words [out][in * bits / 32] in the mapped file; scales and biases
    // [out][in / groupSize], BF16 in the file, or converted to F32 here for other types.
    const std::uint32_t* m_packed = nullptr;
    const std::uint16_t* m_scalesBf16 = nullptr;
    const std::uint16_t* m_biasesBf16 = nullptr;
    std::vector<float> m_scales;
    std::vector<float> m_biases;
    // 4-bit layers with groups of 64: the same weights laid out for the integer kernels (see
    // Int4Matrix), in memory of their own; the file's pages of them are given back after loading
    // (the F32 path still reads them there and maps them in again).
    std::shared_ptr<std::uint8_t> m_panels;
    // Dense: [out][in] as F32.
    std::vector<float> m_dense;
    std::vector<float> m_bias;
};

// A 1-D norm weight (or any small vector) as F32.
std::vector<float> loadVector(const WeightStore& store, const std::string& name, int64_t expected);

// Matrix products of 4-bit layers normally round their inputs to 8 bits per block of 64 values
// and run integer kernels; `precise` keeps them in F32 (slower; for comparisons).
void setPreciseKernels(bool precise);

float bf16ToFloat(std::uint16_t v);
float f16ToFloat(std::uint16_t v);
float roundToBf16(float v);
// A tensor of F32, F16 or BF16 converted to F32.
std::vector<float> toFloat(const Tensor& t);


}  // namespace velunt::llm
