/*
 * Runs a transformer language model on the CPU: weights are loaded once, and token ids then go
 * through embedding, attention and feed-forward layers to logits. What one call leaves for the
 * next sits in a KVCache, which also owns the scratch buffers, so the model itself is const during
 * a forward pass and each running sequence needs a cache of its own. A pass is cut into chunks;
 * within a chunk every layer stores its keys and values first and attends afterwards, and the
 * cache length moves only once the last layer is done. Global layers use buffers that grow, while
 * sliding-window layers use rings of fixed size, which is why shortening or copying a cache can be
 * refused. The buffers are anonymous memory mappings, so growing them can move pages instead of
 * copying floats.
 */
#include "platform/llm/language_model.h"

#include "core/errors.h"
#include "platform/llm/compute_pool.h"
#include "platform/llm/llm_error.h"
#include "platform/llm/vector_kernels.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace velunt::llm {

namespace {

// A null flag means the load cannot be cancelled. Throwing unwinds through the shared_ptr in load,
// which frees the partly loaded model.
void checkCancel(const std::atomic<bool>* cancelled) {
    if (cancelled && cancelled->load()) throw Cancelled();
}

// Positions a growing cache keeps free beyond those it was asked for.
constexpr int kReplyRoom = 256;

// Cache capacities are whole blocks of the key layout.
int wholeKeyBlocks(int count) { return (count + kKeySlotBlock - 1) / kKeySlotBlock * kKeySlotBlock; }

// Adds the time since the last mark to a stage of a StageTimes, when there is one.
class StageClock {
public:
    // Without a StageTimes the clock is never read, so an unmeasured run pays one pointer test per
    // mark.
    explicit StageClock(StageTimes* times) : m_times(times) {
        if (m_times) m_last = std::chrono::steady_clock::now();
    }
    // Charges everything since the previous mark to the given stage, so a mark has to come
    // directly after the work it names. Stages marked several times per layer, such as norms, add
    // up.
    void mark(StageTimes::Stage stage) {
        if (!m_times) return;
        const auto now = std::chrono::steady_clock::now();
        m_times->seconds[stage] += std::chrono::duration<double>(now - m_last).count();
        m_last = now;
    }

private:
    StageTimes* m_times;
    std::chrono::steady_clock::time_point m_last;
};

}  // namespace

// The strings are indexed by the Stage value, so their order has to follow the enum. An index out
// of range gives an empty string, not null.
const char* StageTimes::name(int stage) {
    static const char* const names[count] = {"embedding", "norms",      "q/k/v products", "rotary", "cache store", "attention",
                                             "o product", "gate/up products", "down product", "residual", "head"};
    return stage >= 0 && stage < count ? names[stage] : "";
}

// Maps only what the m_size floats need, not the source's spare room. An empty source maps
// nothing, and the memcpy is skipped.
CacheBuffer::CacheBuffer(const CacheBuffer& other) {
    resize(other.m_size);
    if (m_size) std::memcpy(m_data, other.m_data, m_size * sizeof(float));
}

// The source is left null with zero sizes, so its destructor unmaps nothing and the mapping keeps
// a single owner.
CacheBuffer::CacheBuffer(CacheBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0)),
      m_populated(std::exchange(other.m_populated, 0)) {}

// Taking the argument by value serves copy and move assignment alike. After the swaps it holds the
// old mapping, which its destructor releases. A copy that runs out of memory throws before this
// object is touched.
CacheBuffer& CacheBuffer::operator=(CacheBuffer other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_mapped, other.m_mapped);
    std::swap(m_populated, other.m_populated);
    return *this;
}

CacheBuffer::~CacheBuffer() { clear(); }

// Gives the pages back to the system, whereas resize(0) keeps the mapping for reuse. munmap needs
// the mapped length, not the length in use.
void CacheBuffer::clear() {
    if (m_data) ::munmap(m_data, m_mapped);
    m_data = nullptr;
    m_size = m_mapped = m_populated = 0;
}

// Takes the pages of the first `floats` floats in one call instead of one fault per page.
// m_populated is a high-water mark in bytes: with 4096-byte pages, 1500 floats are 6000 bytes and
// raise it to 8192, so a later call for 2000 floats (8000 bytes) returns at once. The madvise
// result can be ignored, since pages it did not supply still arrive on first write.
void CacheBuffer::populate(std::size_t floats) {
    const std::size_t bytes = std::min(floats * sizeof(float), m_mapped);
    if (bytes <= m_populated) return;
    static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t end = (bytes + page - 1) / page * page;  // m_mapped is whole pages
    // Without it (kernels before 5.14) the pages come one fault at a time, as written.
#ifdef MADV_POPULATE_WRITE
    ::madvise(reinterpret_cast<char*>(m_data) + m_populated, end - m_populated, MADV_POPULATE_WRITE);
#endif
    m_populated = end;
}

// Keeps the contents and makes new floats read as zero. Growth within the mapping only changes
// m_size, so the part beyond m_size must be zero already; that is why shrinking clears the tail it
// gives up. Growth beyond the mapping may move it, which invalidates pointers taken from data()
// earlier.
void CacheBuffer::resize(std::size_t floats) {
    if (floats <= m_size) {
        if (floats < m_size) std::memset(m_data + floats, 0, (m_size - floats) * sizeof(float));
        m_size = floats;
        return;
    }
    static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t bytes = (floats * sizeof(float) + page - 1) / page * page;
    if (bytes > m_mapped) {
        // Fresh anonymous pages are zero, also those a moved mapping gains.
        void* p = m_data ? ::mremap(m_data, m_mapped, bytes, MREMAP_MAYMOVE)
                         : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // A failed mremap leaves the old mapping in place, and no member has changed yet, so the
        // buffer is still usable after the exception.
        if (p == MAP_FAILED) throw std::bad_alloc();
        m_data = static_cast<float*>(p);
        m_mapped = bytes;
    }
    m_size = floats;
}

// Rings keep their buffers because makeCache sizes them once and forwardChunk never grows them.
// Other layers drop their memory, and capacity 0 makes the next chunk allocate again.
void KVCache::clear() {
    m_length = 0;
    for (auto& layer : m_layers) {
        layer.oldest = 0;
        if (!layer.ring) {
            layer.capacity = 0;
            layer.keys.clear();
            layer.values.clear();
        }
    }
}

// Tells whether a cache of `length` positions can continue from `cut`. With window 4, capacity 8
// and length 20 the ring has positions 12 to 19: cut 16 needs 13 onwards and passes, cut 14 needs
// 11 and fails. The + 1 is there because the window counts the next position itself. `oldest`
// covers rings filled by copyStart, which start at a later position, and cut 0 passes since
// nothing earlier is needed.
bool KVCache::ringHolds(const Layer& layer, int length, int cut) {
    // The ring holds the last `capacity` positions written; the next position attends to the
    // window before it, which must all still be there.
    return !layer.ring || cut == 0 || std::max(0, cut - layer.window + 1) >= std::max(layer.oldest, length - layer.capacity);
}

// Every layer is asked before anything changes, so a false return leaves the cache as it was. No
// stored key or value is erased.
bool KVCache::truncate(int length) {
    if (length < 0 || length > m_length) return false;
    for (const auto& layer : m_layers)
        if (!ringHolds(layer, m_length, length)) return false;
    m_length = length;
    if (length == 0)
        for (auto& layer : m_layers) layer.oldest = 0;
    return true;
}

// Makes this cache hold the first `length` positions of another. Shapes and ring contents are
// checked for all layers before the first write, so a refusal leaves this cache untouched.
bool KVCache::copyStart(const KVCache& from, int length) {
    if (length < 0 || length > from.m_length || m_layers.size() != from.m_layers.size() || m_kvHeads != from.m_kvHeads ||
        m_headDim != from.m_headDim)
        return false;
    for (std::size_t i = 0; i < m_layers.size(); ++i) {
        const Layer& s = from.m_layers[i];
        const Layer& d = m_layers[i];
        if (s.ring != d.ring || (s.ring && (s.capacity != d.capacity || s.window != d.window))) return false;
        if (!ringHolds(s, from.m_length, length)) return false;
    }
    for (std::size_t i = 0; i < m_layers.size() && length > 0; ++i) {
        const Layer& s = from.m_layers[i];
        Layer& d = m_layers[i];
        const std::size_t stride = std::size_t(m_kvHeads) * std::size_t(m_headDim);  // floats per slot
        // A buffer that is too small takes the source's capacity, which covers `length` because
        // the source has stored at least that many positions. A larger buffer is kept.
        if (!d.ring && d.capacity < length) {
            d.keys.resize(s.keys.size());
            d.values.resize(s.values.size());
            d.capacity = s.capacity;
        }
        if (!s.ring) {
            // Capacities are whole key blocks, so the blocks holding `length` fit in both.
            const std::size_t floats = std::size_t(wholeKeyBlocks(length)) * stride;
            const std::size_t bytes = floats * sizeof(float);
            d.keys.populate(floats);
            d.values.populate(floats);
            std::memcpy(d.keys.data(), s.keys.data(), bytes);
            std::memcpy(d.values.data(), s.values.data(), bytes);
            continue;
        }
        // A ring layer needs only the window before `length`: what follows attends to no more.
        d.oldest = std::max(0, length - s.window + 1);
        // With length 100 and window 32, positions 69 to 99 are copied: 31 of them, and position
        // 100 is the 32nd of its own window. Both rings have the same capacity, so a position has
        // the same slot in each.
        for (int p = d.oldest; p < length; ++p) {
            const int slot = p % s.capacity;
            copyKeySlot(d.keys.data(), s.keys.data(), slot, m_kvHeads, m_headDim);
            copyValueSlot(d.values.data(), s.values.data(), slot, m_kvHeads, m_headDim);
        }
    }
    if (length == 0)
        for (auto& layer : m_layers) layer.oldest = 0;
    m_length = length;
    return true;
}

// Reads the configuration first, because it supplies the tensor names, sizes and quantization that
// the rest is checked against. Cancellation is tested again before each linear module.
std::shared_ptr<LanguageModel> LanguageModel::load(const QString& folder, const std::atomic<bool>* cancelled) {
    std::shared_ptr<LanguageModel> model(new LanguageModel);
    model->m_config = ModelConfig::load(folder);
    checkCancel(cancelled);
    model->m_store = WeightStore::openFolder(folder);
    checkCancel(cancelled);

    const ModelConfig& c = model->m_config;
    const WeightStore& store = model->m_store;
    const std::string& p = c.weightPrefix;
    // Must be set before the first call of `norm`, which reads it to decide whether to add 1 to
    // the weights.
    model->m_gemma = c.architecture == Architecture::gemma3;

    auto linear = [&](const std::string& module, int64_t in, int64_t out) {
        checkCancel(cancelled);
        return Linear::load(store, module, c.quantizationFor(module), in, out);
    };
    auto norm = [&](const std::string& name, int64_t dim) {
        std::vector<float> w = loadVector(store, name, dim);
        // Gemma's norms scale by (1 + w).
        if (model->m_gemma)
            for (float& v : w) v += 1.f;
        return w;
    };

    // The output count is passed as 0 here and for the head; later code takes the row count from
    // out(), including the token range check in forward.
    model->m_embed = linear(p + "embed_tokens", c.hiddenSize, 0);
    if (model->m_embed.out() < c.vocabSize && model->m_embed.out() <= 0)
        throw LLMError::malformedFile(QStringLiteral("model.safetensors"), QStringLiteral("empty embedding"));
    // A separate head when the file has one (Gemma's converter writes a copy; untied models need it).
    if (store.contains(c.headName + ".weight")) {
        // A head found in the file is used even if the configuration says the embeddings are tied.
        model->m_head = linear(c.headName, c.hiddenSize, 0);
        model->m_tied = false;
    } else if (!c.tieWordEmbeddings) {
        throw LLMError::malformedFile(QStringLiteral("model.safetensors"), QStringLiteral("the output head is missing"));
    }
    model->m_finalNorm = norm(p + "norm.weight", c.hiddenSize);

    // heads * headDim need not equal hiddenSize; o_proj brings the result back to it. With fewer
    // kvHeads than heads, several query heads share one key and value head, and the cache shrinks
    // accordingly.
    const int qDim = c.heads * c.headDim;
    const int kvDim = c.kvHeads * c.headDim;
    for (int i = 0; i < c.layers; ++i) {
        const std::string l = p + "layers." + std::to_string(i) + ".";
        Layer layer;
        layer.q = linear(l + "self_attn.q_proj", c.hiddenSize, qDim);
        layer.k = linear(l + "self_attn.k_proj", c.hiddenSize, kvDim);
        layer.v = linear(l + "self_attn.v_proj", c.hiddenSize, kvDim);
        layer.o = linear(l + "self_attn.o_proj", qDim, c.hiddenSize);
        layer.gate = linear(l + "mlp.gate_proj", c.hiddenSize, c.intermediateSize);
        layer.up = linear(l + "mlp.up_proj", c.hiddenSize, c.intermediateSize);
        layer.down = linear(l + "mlp.down_proj", c.intermediateSize, c.hiddenSize);
        // These two have headDim weights, not qDim or kvDim, because they are applied to each
        // head's vector separately.
        layer.qNorm = norm(l + "self_attn.q_norm.weight", c.headDim);
        layer.kNorm = norm(l + "self_attn.k_norm.weight", c.headDim);
        layer.inputNorm = norm(l + "input_layernorm.weight", c.hiddenSize);
        // Plays two roles in forwardChunk: for Gemma it normalizes the attention output before it
        // is added, otherwise it normalizes the input of the feed-forward part.
        layer.postAttentionNorm = norm(l + "post_attention_layernorm.weight", c.hiddenSize);
        if (model->m_gemma) {
            layer.preFeedforwardNorm = norm(l + "pre_feedforward_layernorm.weight", c.hiddenSize);
            layer.postFeedforwardNorm = norm(l + "post_feedforward_layernorm.weight", c.hiddenSize);
        }
        layer.sliding = c.slidingLayers[std::size_t(i)];
        model->m_layers.push_back(std::move(layer));
    }
    // Gemma scales the embedding by sqrt(hidden), rounded to BF16 as the reference does.
    model->m_embedScale = model->m_gemma ? roundToBf16(std::sqrt(float(c.hiddenSize))) : 1.f;
    return model;
}

// Sliding layers get their full ring now, while other layers start with capacity 0 and grow in
// forwardChunk. A sliding layer with no window size configured is treated as a growing one.
KVCache LanguageModel::makeCache() const {
    KVCache cache;
    cache.m_layers.resize(m_layers.size());
    cache.m_kvHeads = m_config.kvHeads;
    cache.m_headDim = m_config.headDim;
    const std::size_t stride = std::size_t(m_config.kvHeads) * m_config.headDim;
    for (std::size_t i = 0; i < m_layers.size(); ++i) {
        auto& l = cache.m_layers[i];
        if (m_layers[i].sliding && m_config.slidingWindow > 0) {
            l.ring = true;
            l.window = m_config.slidingWindow;
            // A whole chunk is stored before its first row attends, so the ring must hold the
            // window plus a chunk. With window 512, chunk 128 and capacity 640, storing 1000 to
            // 1127 leaves 488 onwards, and row 1000 needs 489 onwards. A ring of just the window
            // would lose positions the early rows still read.
            l.capacity = wholeKeyBlocks(m_config.slidingWindow + m_maxChunk);
            l.keys.resize(std::size_t(l.capacity) * stride);
            l.values.resize(std::size_t(l.capacity) * stride);
            l.keys.populate(l.keys.size());
            l.values.populate(l.values.size());
        }
    }
    return cache;
}

void LanguageModel::rmsNorm(float* x, int rows, int dim, const std::vector<float>& weight) const {
    rmsNormForward(x, rows, dim, weight.data(), m_config.rmsEps);
}

// Fills one row per position, headDim / 2 cosines followed by as many sines. Sliding layers have
// their own theta and no position scaling, hence the two tables in forwardChunk.
void LanguageModel::ropeTable(std::vector<float>& table, int rows, int startPos, bool sliding) const {
    const int half = m_config.headDim / 2;
    const double theta = sliding ? m_config.ropeLocalTheta : m_config.ropeTheta;
    const double factor = sliding ? 1.0 : m_config.ropeLinearFactor;
    table.resize(std::size_t(rows) * half * 2);
    for (int r = 0; r < rows; ++r) {
        // A linear factor squeezes positions: with factor 8, position 80 gets the angles of
        // position 10.
        const double pos = double(startPos + r) / factor;
        float* row = table.data() + std::size_t(r) * half * 2;
        for (int i = 0; i < half; ++i) {
            // With headDim 4 and theta 10000 the two frequencies are 1 and 0.01, so position 100
            // gets angles of 100 and 1. The power is taken in double and only then rounded to
            // float.
            const float invFreq = float(1.0 / std::pow(theta, double(2 * i) / m_config.headDim));
            const float angle = float(pos) * invFreq;
            row[i] = std::cos(angle);
            row[half + i] = std::sin(angle);
        }
    }
}

void LanguageModel::rope(float* x, int rows, int heads, const std::vector<float>& table) const {
    ropeForward(x, rows, heads, m_config.headDim, table.data());
}

// The chunk's own keys and values must be in the cache already. m_length does not count them yet,
// so the kernel is given startPos and rows instead. A window of 0 is passed for layers that do not
// slide.
void LanguageModel::attention(const float* q, float* out, int rows, int startPos, const KVCache::Layer& cache,
                              bool sliding) const {
    AttentionArgs a;
    a.q = q;
    a.out = out;
    a.rows = rows;
    a.heads = m_config.heads;
    a.kvHeads = m_config.kvHeads;
    a.headDim = m_config.headDim;
    a.startPos = startPos;
    a.window = sliding ? m_config.slidingWindow : 0;
    a.scale = m_config.attentionScale;
    a.keys = cache.keys.data();
    a.values = cache.values.data();
    a.ring = cache.ring;
    a.capacity = cache.capacity;
    attentionForward(a);
}

std::vector<float> LanguageModel::forward(const int* tokens, int count, KVCache& cache, bool allLogits) const {
    std::vector<float> logits;
    forward(tokens, count, cache, logits, allLogits);
    return logits;
}

// Logits are cleared first, so they are empty if count is not positive or a check fails. Length
// and token ids are checked before a chunk runs. With 300 tokens and chunks of 128, the steps are
// 128, 128 and 44, and unless allLogits is set only the last gives logits, one row of them. A stop
// seen between chunks keeps the finished chunks in the cache.
void LanguageModel::forward(const int* tokens, int count, KVCache& cache, std::vector<float>& logits, bool allLogits,
                            std::stop_token stop) const {
    logits.clear();
    if (count <= 0) return;
    if (cache.m_layers.size() != m_layers.size()) cache = makeCache();
    // The sum is formed in 64 bits so that a huge count cannot wrap around and pass the test.
    if (qint64(cache.m_length) + count > m_config.maxPositions)
        throw LLMError::contextTooLong(qint64(cache.m_length) + count, m_config.maxPositions);
    for (int i = 0; i < count; ++i)
        if (tokens[i] < 0 || tokens[i] >= m_embed.out())
            throw LLMError::malformedFile(QStringLiteral("tokenizer.json"), QStringLiteral("token id %1 outside the vocabulary").arg(tokens[i]));
    for (int begin = 0; begin < count; begin += m_maxChunk) {
        const int n = std::min(m_maxChunk, count - begin);
        const bool last = begin + n >= count;
        if (stop.stop_requested()) throw Cancelled();
        // Only the logits asked for go through the head.
        forwardChunk(tokens + begin, n, cache, allLogits, allLogits || last ? &logits : nullptr, stop);
    }
}

// Runs up to m_maxChunk tokens through all layers. `x` carries the residual stream and `h` the
// normalized copy each half of a layer works on; `o` receives first the attention output and then
// the feed-forward output.
void LanguageModel::forwardChunk(const int* tokens, int n, KVCache& cache, bool allLogits, std::vector<float>* logits,
                                 const std::stop_token& stop) const {
    const ModelConfig& c = m_config;
    const int hidden = c.hiddenSize;
    const int qDim = c.heads * c.headDim;
    const int kvDim = c.kvHeads * c.headDim;
    const int startPos = cache.m_length;

    // The step's buffers live with the cache: no allocation per generated token.
    StageClock clock(m_stageTimes);
    KVCache::Scratch& w = cache.m_scratch;
    std::vector<float>& x = w.x;
    x.resize(std::size_t(n) * hidden);
    for (int t = 0; t < n; ++t) {
        float* row = x.data() + std::size_t(t) * hidden;
        m_embed.row(tokens[t], row);
        if (m_embedScale != 1.f)
            for (int i = 0; i < hidden; ++i) row[i] *= m_embedScale;
    }

    std::vector<float>&h = w.h, &q = w.q, &k = w.k, &v = w.v, &attn = w.attn, &o = w.o, &gate = w.gate, &up = w.up;
    h.resize(x.size());
    q.resize(std::size_t(n) * qDim);
    k.resize(std::size_t(n) * kvDim);
    v.resize(std::size_t(n) * kvDim);
    attn.resize(std::size_t(n) * qDim);
    o.resize(x.size());
    gate.resize(std::size_t(n) * c.intermediateSize);
    up.resize(gate.size());

    // The rotary angles of the chunk's positions, once for all layers.
    bool anySliding = false, anyGlobal = false;
    for (const Layer& L : m_layers) (L.sliding ? anySliding : anyGlobal) = true;
    if (anyGlobal) ropeTable(w.ropeGlobal, n, startPos, false);
    if (anySliding) ropeTable(w.ropeLocal, n, startPos, true);
    clock.mark(StageTimes::embed);

    for (std::size_t li = 0; li < m_layers.size(); ++li) {
        // The first layer needs no test: forward has just made one, and nothing is stored yet.
        // Later the whole cache is dropped, so the caller has to feed the sequence from its start
        // again.
        if (li > 0 && stop.stop_requested()) {
            // The layers before this one have written the chunk's positions; a ring may have
            // overwritten positions its window still counts on.
            cache.clear();
            throw Cancelled();
        }
        const Layer& L = m_layers[li];
        KVCache::Layer& cl = cache.m_layers[li];

        h = x;
        rmsNorm(h.data(), n, hidden, L.inputNorm);
        clock.mark(StageTimes::norms);
        Linear::forwardShared(h.data(), n, {{&L.q, q.data()}, {&L.k, k.data()}, {&L.v, v.data()}});
        clock.mark(StageTimes::qkv);
        // The same floats are viewed as n * heads rows of headDim, so each head is normalized
        // alone. This comes before the rotation, which applies to queries and keys but not to
        // values.
        rmsNorm(q.data(), n * c.heads, c.headDim, L.qNorm);
        rmsNorm(k.data(), n * c.kvHeads, c.headDim, L.kNorm);
        clock.mark(StageTimes::norms);
        const std::vector<float>& table = L.sliding ? w.ropeLocal : w.ropeGlobal;
        rope(q.data(), n, c.heads, table);
        rope(k.data(), n, c.kvHeads, table);
        clock.mark(StageTimes::rope);

        // Append to the cache.
        if (!cl.ring && cl.capacity < startPos + n) {
            // With room for a reply after a prompt: pages are only taken as positions are
            // written, and a reply that crossed a step would wait for the new pages mid-way.
            int capacity = std::max(256, cl.capacity);
            while (capacity < startPos + n + kReplyRoom) capacity *= 2;
            // A first prompt of 1000 tokens needs 1256 with the reply room, so 256 doubles to
            // 2048, or less if maxPositions is lower. The inner max ensures that the chunk itself
            // fits. Stored slots stay where they are as the buffer grows, since a slot's place
            // does not depend on the capacity.
            capacity = wholeKeyBlocks(std::min(capacity, std::max(c.maxPositions, startPos + n)));
            cl.keys.resize(std::size_t(capacity) * kvDim);
            cl.values.resize(std::size_t(capacity) * kvDim);
            cl.capacity = capacity;
        }
        if (!cl.ring) {
            // The whole blocks the step writes into, at once.
            const std::size_t floats = std::size_t(wholeKeyBlocks(startPos + n)) * kvDim;
            cl.keys.populate(floats);
            cl.values.populate(floats);
        }
        // Keys are stored already rotated by their absolute position, so later steps use them as
        // they are. The loop ends before attention starts because each row also attends to itself
        // and to earlier rows of its chunk.
        for (int t = 0; t < n; ++t) {
            const int pos = startPos + t;
            // With capacity 640, position 1000 goes to slot 360 and replaces position 360.
            const int slot = cl.ring ? pos % cl.capacity : pos;
            storeKey(cl.keys.data(), slot, c.kvHeads, c.headDim, k.data() + std::size_t(t) * kvDim);
            storeValue(cl.values.data(), slot, c.kvHeads, c.headDim, v.data() + std::size_t(t) * kvDim);
        }
        clock.mark(StageTimes::cacheStore);
        attention(q.data(), attn.data(), n, startPos, cl, L.sliding);
        clock.mark(StageTimes::attention);
        L.o.forward(attn.data(), n, o.data());
        clock.mark(StageTimes::output);
        if (m_gemma) rmsNorm(o.data(), n, hidden, L.postAttentionNorm);
        clock.mark(StageTimes::norms);
        addForward(x.data(), o.data(), x.size());
        // The feed-forward half starts from the sum that now includes the attention output, so h
        // has to be copied again after the addition.
        h = x;
        clock.mark(StageTimes::residual);
        rmsNorm(h.data(), n, hidden, m_gemma ? L.preFeedforwardNorm : L.postAttentionNorm);
        clock.mark(StageTimes::norms);
        Linear::forwardGated(h.data(), n, L.gate, L.up, m_gemma ? Linear::Activation::geluTanh : Linear::Activation::silu,
                             gate.data(), up.data());
        clock.mark(StageTimes::gateUp);
        // Only `gate` is read here, so forwardGated has to leave the gated product there; `up` is
        // just its work space.
        L.down.forward(gate.data(), n, o.data());
        clock.mark(StageTimes::down);
        if (m_gemma) rmsNorm(o.data(), n, hidden, L.postFeedforwardNorm);
        clock.mark(StageTimes::norms);
        addForward(x.data(), o.data(), x.size());
        clock.mark(StageTimes::residual);
    }
    // Moved only now, since every layer had to see the same startPos. A chunk that ends early
    // never counts its positions.
    cache.m_length = startPos + n;
    if (!logits) return;

    // For a last chunk of 44 tokens without allLogits, first is 43 and a single row is normalized
    // and projected. Normalizing inside x is fine because the next chunk refills it.
    const int first = allLogits ? 0 : n - 1;
    const int rows = n - first;
    float* xs = x.data() + std::size_t(first) * hidden;
    rmsNorm(xs, rows, hidden, m_finalNorm);
    const Linear& head = m_tied ? m_embed : m_head;
    // Rows are appended because forward collects several chunks in one vector when allLogits is
    // set: with chunks of 128, the second starts at 128 * head.out().
    const std::size_t at = logits->size();
    logits->resize(at + std::size_t(rows) * head.out());
    head.forward(xs, rows, logits->data() + at);
    clock.mark(StageTimes::head);
}

}  // namespace velunt::llm
