#pragma once

// The text decoder of the two supported architectures (Qwen3 and Gemma 3) over weights read from
// safetensors, with a key/value cache. Computation is in F32, except that the products of 4-bit
// layers round their inputs to int8 for the integer kernels (see linear.h, int4_kernels.h); the
// work runs on the compute threads (compute_pool.h).

#include "platform/llm/linear.h"
#include "platform/llm/model_config.h"
#include "platform/llm/safetensors.h"

#include <QString>

#include <atomic>
#include <memory>
#include <stop_token>
#include <vector>

namespace velunt::llm {

class LanguageModel;

// The floats of one layer's keys or values. Growing keeps the pages where they are (the mapping
// moves, nothing is copied) and new floats are zero; the system gives a page only when it is
// first written, so a capacity step costs neither a copy of everything before it nor memory for
// positions never reached.
class CacheBuffer {
public:
    CacheBuffer() = default;
    CacheBuffer(const CacheBuffer& other);
    CacheBuffer(CacheBuffer&& other) noexcept;
    CacheBuffer& operator=(CacheBuffer other) noexcept;
    ~CacheBuffer();
    std::size_t size() const { return m_size; }
    float* data() { return m_data; }
    const float* data() const { return m_data; }
    // Floats past the old size are zero. Throws std::bad_alloc when the system refuses.
    void resize(std::size_t floats);
    void clear();
    // Takes the pages of the first `floats` floats now, in one call: a fault per page as they are
    // first written costs an order of magnitude more.
    void populate(std::size_t floats);

private:
    float* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_mapped = 0;     // bytes; everything past m_size is zero
    std::size_t m_populated = 0;  // bytes
};

// Keys and values of every position seen so far. Sliding-window layers keep a ring of the last
// window (plus one prefill step) positions; the others keep every position.
class KVCache {
public:
    KVCache() = default;
    int length() const { return m_length; }
    void clear();
    // Forgets the positions from `length` on but keeps every buffer: the next forward() writes
    // its positions over theirs. False, with nothing changed, when `length` is past the end or a
    // sliding-window layer's ring has already overwritten part of the window before `length`
    // (truncate(0) always succeeds).
    bool truncate(int length);
    // Becomes a copy of the first `length` positions of `from`, a cache of the same model (its
    // other positions are left as they are). False, with nothing changed, where truncate() on
    // `from` would refuse.
    bool copyStart(const KVCache& from, int length);

private:
    friend class LanguageModel;
    struct Layer {
        bool ring = false;
        int capacity = 0;
        int window = 0;  // ring layers: the positions one attends to
        int oldest = 0;  // ring layers: no position before it was written (a copied start begins later)
        CacheBuffer keys;  // blocks of slots, see storeKey and storeValue
        CacheBuffer values;
    };
    // Whether a ring layer of a cache of `length` positions still holds the window before `cut`.
    static bool ringHolds(const Layer& layer, int length, int cut);

    std::vector<Layer> m_layers;
    int m_length = 0;
    int m_kvHeads = 0, m_headDim = 0;
    // Working buffers of the last step, kept for the next.
    struct Scratch {
        std::vector<float> x, h, q, k, v, attn, o, gate, up;
        std::vector<float> ropeGlobal, ropeLocal;  // [row][cos... sin...]
    };
    Scratch m_scratch;
};

// Wall time of forward() by stage, summed over layers and calls (seconds), for benchmarks.
struct StageTimes {
    enum Stage { embed, norms, qkv, rope, cacheStore, attention, output, gateUp, down, residual, head, count };
    double seconds[count] = {};
    static const char* name(int stage);
};

class LanguageModel {
public:
    // Loads the weights of the folder's model; `cancelled` is checked between tensors (throws
    // Cancelled). Tensors of other parts (a vision tower) are not read.
    static std::shared_ptr<LanguageModel> load(const QString& folder, const std::atomic<bool>* cancelled = nullptr);

    const ModelConfig& config() const { return m_config; }
    KVCache makeCache() const;
    int maxChunk() const { return m_maxChunk; }
    void setMaxChunk(int tokens) { m_maxChunk = tokens > 0 ? tokens : 512; }

    // Runs `count` tokens at the cache's next positions and appends them to the cache. Returns the
    // logits of the last token ([vocab]) or, with `allLogits`, of every token ([count][vocab]).
    // Long inputs are processed in chunks of maxChunk() tokens.
    std::vector<float> forward(const int* tokens, int count, KVCache& cache, bool allLogits = false) const;
    // The same into `logits` (replaced; its storage is reused from step to step). `stop` is looked
    // at before every chunk and between the layers of a chunk (a chunk of a large model computes
    // for seconds) and throws Cancelled: stopped before a chunk, the cache holds the chunks before
    // it; stopped inside one, whose layers have written part of it, the cache is emptied.
    void forward(const int* tokens, int count, KVCache& cache, std::vector<float>& logits, bool allLogits = false,
                 std::stop_token stop = {}) const;

    // Adds the time of every stage of the following forward() calls to *times (null: stops).
    void setStageTimes(StageTimes* times) { m_stageTimes = times; }

private:
    struct Layer {
        Linear q, k, v, o, gate, up, down;
        std::vector<float> qNorm, kNorm;
        std::vector<float> inputNorm, postAttentionNorm, preFeedforwardNorm, postFeedforwardNorm;
        bool sliding = false;
    };

    LanguageModel() = default;
    // Appends the chunk's logits to *logits (all rows, or the last) unless it is null.
    void forwardChunk(const int* tokens, int count, KVCache& cache, bool allLogits, std::vector<float>* logits,
                      const std::stop_token& stop) const;
    void rmsNorm(float* x, int rows, int dim, const std::vector<float>& weight) const;
    // Rotary embedding: the cosines and sines of the positions, then their rotation of x.
    void ropeTable(std::vector<float>& table, int rows, int startPos, bool sliding) const;
    void rope(float* x, int rows, int heads, const std::vector<float>& table) const;
    void attention(const float* q, float* out, int rows, int startPos, const KVCache::Layer& cache, bool sliding) const;

    ModelConfig m_config;
    WeightStore m_store;
    Linear m_embed;
    Linear m_head;  // unused when the embedding is tied
    bool m_tied = true;
    std::vector<float> m_finalNorm;
    std::vector<Layer> m_layers;
    float m_embedScale = 1.f;
    bool m_gemma = false;
    int m_maxChunk = 512;
    StageTimes* m_stageTimes = nullptr;
};

}  // namespace velunt::llm
