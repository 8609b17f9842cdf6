#pragma once

// Integer kernels for 4-bit weights (affine groups of 64: w = scale * q + bias, q in 0...15) times
// activations quantized to int8 in blocks of 64 with one float scale each (x ~ scale_x * x8):
//
//   y = sum over blocks of  scale_w * scale_x * sum(q * x8)  +  bias_w * sum(x)
//                           + 8 * scale_w * (sum(x) - scale_x * sum(x8))
//
// The integer dot products are exact and the bias term uses the sum of the unquantized block, so
// the only approximation is the rounding of the activations to 8 bits. The last term takes the
// rounding error of the block's sum out of the product with q's middle value 8: what remains is
// the rounding error times (q - 8), about half of what it would be times q. The widest instruction
// set the processor has is chosen at run time (AVX-512 VNNI, AVX2, or portable C++).

#include <cstdint>
#include <vector>

namespace velunt::llm {

enum class KernelLevel { portable, avx2, avx512 };

// The best level this processor runs.
KernelLevel supportedKernelLevel();
// The level in use: the supported one unless lowered by setKernelLevel (tests compare levels).
KernelLevel kernelLevel();
void setKernelLevel(KernelLevel level);  // clamped to supportedKernelLevel()

// Rows of activations as int8 blocks of 64 (in the order the level's kernel reads them), the scale,
// the float sum and the rounding error of the sum of every block.
struct QuantizedActivations {
    KernelLevel level = KernelLevel::portable;
    int rows = 0;
    int in = 0;
    int blocks = 0;
    std::vector<std::int8_t> values;  // [rows][in]
    std::vector<float> scales;        // [rows][blocks]
    std::vector<float> sums;          // [rows][blocks]
    std::vector<float> residuals;     // [rows][blocks]: sum(x) - scale * sum(x8)

    // x is [rows][in], in a multiple of 64. Buffers are reused: no allocation once large enough.
    void quantize(const float* x, int rows, int in, KernelLevel level);
    // The same in two steps: sizes first, then any range of rows (rows may be done in parallel).
    void prepare(int rows, int in, KernelLevel level);
    void quantizeRows(const float* x, int rowBegin, int rowEnd);
};

// A 4-bit weight matrix [out][in] with groups of 64: packed words [out][in / 8] (lowest field
// first), scales and biases [out][in / 64] as BF16 or F32.
struct Int4Matrix {
    const std::uint32_t* packed = nullptr;
    const void* scales = nullptr;
    const void* biases = nullptr;
    bool bf16 = true;
    int in = 0;
    int out = 0;
};

// y[t * ldy + o] for activation rows t in [tBegin, tEnd) and outputs o in [oBegin, oEnd), with the
// kernel of x.level.
void int4Matmul(const Int4Matrix& w, const QuantizedActivations& x, float* y, int ldy, int oBegin, int oEnd, int tBegin,
                int tEnd);

}  // namespace velunt::llm
