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

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velunt::llm {

enum class KernelLevel { portable, avx2, avx512 };

// The best level this processor runs.
KernelLevel supportedKernelLevel();
// The level in use: the supported one unless lowered by setKernelLevel (tests compare levels).
KernelLevel kernelLevel();
void setKernelLevel(KernelLevel level);  // clamped to supportedKernelLevel()

// Rows of activations as int8 blocks of 64 (in the order the kernels read them), the scale,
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

// A 4-bit weight matrix [out][in] with groups of 64 (w = scale * q + bias), laid out for the
// kernels: rows in panels of four (the last panel may hold fewer), each panel a run of chunks of
// up to sixteen blocks, and each chunk [scales of its rows][biases of its rows][weights of its rows]
// (BF16 or F32 scales; 32 bytes of weights per block and row, byte j holding element 2j in its low
// and 2j + 1 in its high four bits, as in the converter's words, and a row's bytes of a chunk in
// eight steps of four bytes from every block, so that a vector lane keeps to one block). A thread
// that takes a range of panels reads one contiguous stream, with the scales beside the weights
// they belong to.
struct Int4Matrix {
    const std::uint8_t* panels = nullptr;
    bool bf16 = true;
    int in = 0;  // a multiple of 64
    int out = 0;
};

constexpr int kInt4PanelRows = 4;

// Bytes of the panels of an [out][in] matrix.
std::size_t int4PanelBytes(int in, int out, bool bf16);
// Writes the panels of rows [rowBegin, rowEnd) (rowBegin a multiple of kInt4PanelRows, rowEnd too
// or `out`) from the converter's layout: packed words [out][in / 8] (lowest field first), scales
// and biases [out][in / 64] as BF16 (bf16) or F32. Ranges may be written in parallel.
void int4Repack(const std::uint32_t* packed, const void* scales, const void* biases, bool bf16, int in, int out,
                std::uint8_t* panels, int rowBegin, int rowEnd);
// Row `o` dequantized (scale * q + bias, in F32).
void int4Row(const Int4Matrix& w, int o, float* out);

// y[t * ldy + o] for activation rows t in [tBegin, tEnd) and outputs o in [oBegin, oEnd), with the
// kernel of x.level.
void int4Matmul(const Int4Matrix& w, const QuantizedActivations& x, float* y, int ldy, int oBegin, int oEnd, int tBegin,
                int tEnd);

}  // namespace velunt::llm
