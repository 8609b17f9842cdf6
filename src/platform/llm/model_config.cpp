/*
 * Turns a model folder's JSON into a ModelConfig, or throws LLMError. load() first picks the
 * architecture, since it decides which JSON object holds the text model and which defaults apply,
 * then reads sizes, rotary settings, sliding layers, quantization and end tokens in that order.
 * Sizes pass through get() and requirePositive(), where an absent key gives a fallback and a
 * mistyped or out-of-range value an error. Later steps rely on earlier checks: divisions by the
 * head counts come after these are known to be positive.
 */
#include "platform/llm/model_config.h"

#include "platform/llm/llm_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace velunt::llm {

namespace {

using nlohmann::json;

// A file that cannot be opened gives a null value when it is optional, so callers test is_object()
// before using it. A file that opens but is not a JSON object throws even when it is optional.
json readJson(const QString& folder, const QString& name, bool required) {
    QFile f(QDir(folder).filePath(name));
    if (!f.open(QIODevice::ReadOnly)) {
        if (required) throw LLMError::missingFile(name);
        return json();
    }
    const QByteArray text = f.readAll();
    json value = json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) throw LLMError::malformedFile(name, QStringLiteral("not a JSON object"));
    return value;
}

LLMError outOfRange(const char* key) {
    return LLMError::malformedFile(QStringLiteral("config.json"), QStringLiteral("\"%1\" is missing or out of range").arg(key));
}

// A JSON number as a whole number of type T: a float must be finite, whole and in range (a
// direct conversion of 4.3e46 to an integer is undefined).
template <class T>
std::optional<T> checkedInteger(const json& value) {
    // Unsigned comes first because is_number_integer() is also true for unsigned values, and
    // reading one above the int64 range as signed would wrap it to a negative number.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(u);
    }
    if (value.is_number_integer()) {
        const auto i = value.get<std::int64_t>();
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return std::nullopt;
        return static_cast<T>(i);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 is exact in a double; every double below it converts to int64 safely.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        const auto i = static_cast<std::int64_t>(d);
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return std::nullopt;
        return static_cast<T>(i);
    }
    return std::nullopt;
}

template <class T>
T get(const json& object, const char* key, T fallback) {
    // An absent key and an explicit null both give the fallback; a present value of the wrong type
    // throws instead.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    // bool is kept out of the integer branch, so a 0 or 1 in the file does not pass for false or
    // true.
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (!it->is_number())
            throw LLMError::malformedFile(QStringLiteral("config.json"), QStringLiteral("\"%1\" has the wrong type").arg(key));
        if (const auto value = checkedInteger<T>(*it)) return *value;
        throw outOfRange(key);
    } else {
        try {
            return it->get<T>();
        } catch (const json::exception&) {
            throw LLMError::malformedFile(QStringLiteral("config.json"), QStringLiteral("\"%1\" has the wrong type").arg(key));
        }
    }
}

// A fallback of 0 makes the key required, since the fallback goes through the same range check as
// a value from the file. The limit is 2^24 = 16777216; two values at that limit multiply to 2^48,
// so products still need a check of their own.
int requirePositive(const json& object, const char* key, int fallback = 0) {
    const int64_t v = get<int64_t>(object, key, fallback);
    if (v <= 0 || v > (1 << 24))
        throw LLMError::malformedFile(QStringLiteral("config.json"), QStringLiteral("\"%1\" is missing or out of range").arg(key));
    return int(v);
}

// Accepts one id or an array of them, nested or not, and keeps the first occurrence: [1, 106, 1]
// gives 1, 106. Null, strings and numbers written as floats add nothing.
void addIds(std::vector<int>& ids, const json& value) {
    if (value.is_number_integer()) {
        const auto checked = checkedInteger<int>(value);
        if (!checked) return;  // no token has such an id
        const int id = *checked;
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    } else if (value.is_array()) {
        for (const auto& v : value) addIds(ids, v);
    }
}

// Fields missing from `q` come from `fallback`, which lets a module override name just what
// differs.
QuantizationSpec readSpec(const json& q, QuantizationSpec fallback) {
    QuantizationSpec s = fallback;
    s.groupSize = get<int>(q, "group_size", fallback.groupSize);
    s.bits = get<int>(q, "bits", fallback.bits);
    const std::string mode = get<std::string>(q, "mode", "affine");
    if (mode != "affine") throw LLMError::unsupportedModel(QStringLiteral("quantization mode %1").arg(QString::fromStdString(mode)));
    return s;
}

}  // namespace

QuantizationSpec ModelConfig::quantizationFor(const std::string& module) const {
    auto it = quantizationOverrides.find(module);
    return it == quantizationOverrides.end() ? quantization : it->second;
}

ModelConfig ModelConfig::load(const QString& folder) {
    const json root = readJson(folder, QStringLiteral("config.json"), true);
    ModelConfig c;
    const std::string modelType = get<std::string>(root, "model_type", "");
    c.modelType = QString::fromStdString(modelType);
    // Flat configurations are their own text model. `root` stays in use below for quantization and
    // end tokens, which are looked up at the top level.
    json text = root;
    if (modelType == "qwen3") {
        c.architecture = Architecture::qwen3;
    } else if (modelType == "gemma3_text") {
        c.architecture = Architecture::gemma3;
    } else if (modelType == "gemma3") {
        // The multimodal repositories nest the text model; its vision tower is not used.
        c.architecture = Architecture::gemma3;
        text = get<json>(root, "text_config", json::object());
        if (!text.is_object()) throw LLMError::malformedFile(QStringLiteral("config.json"), QStringLiteral("bad text_config"));
        if (!text.contains("num_attention_heads")) text["num_attention_heads"] = 8;
        if (!text.contains("num_key_value_heads")) text["num_key_value_heads"] = 4;
        if (!text.contains("vocab_size")) text["vocab_size"] = get<int>(root, "vocab_size", 262208);
        c.weightPrefix = "language_model.model.";
        c.headName = "language_model.lm_head";
    } else {
        throw LLMError::unsupportedModel(modelType.empty() ? QStringLiteral("config.json names no model type")
                                                           : QStringLiteral("architecture \"%1\"").arg(c.modelType));
    }

    const bool gemma = c.architecture == Architecture::gemma3;
    c.hiddenSize = requirePositive(text, "hidden_size");
    c.layers = requirePositive(text, "num_hidden_layers");
    c.heads = requirePositive(text, "num_attention_heads", gemma ? 8 : 0);
    c.kvHeads = requirePositive(text, "num_key_value_heads", gemma ? 4 : c.heads);
    // For qwen3 the fallback is computed even when head_dim is present, so heads must already be
    // checked as non-zero. With hidden_size 1024 and 16 heads it is 64; a hidden size below the
    // head count gives 0, which is refused if it is used.
    c.headDim = requirePositive(text, "head_dim", gemma ? 256 : c.hiddenSize / c.heads);
    c.intermediateSize = requirePositive(text, "intermediate_size");
    c.vocabSize = requirePositive(text, "vocab_size", gemma ? 262208 : 0);
    c.maxPositions = requirePositive(text, "max_position_embeddings", gemma ? 131072 : 40960);
    // Sizes the model multiplies together must stay within an int.
    for (const auto& [a, b] : {std::pair{c.heads, c.headDim}, std::pair{c.kvHeads, c.headDim},
                               std::pair{c.vocabSize, c.hiddenSize}, std::pair{c.intermediateSize, c.hiddenSize}})
        if (std::int64_t(a) * b > std::numeric_limits<int>::max())
            throw LLMError::malformedFile(QStringLiteral("config.json"), QStringLiteral("the layer sizes are too large"));
    c.rmsEps = float(get<double>(text, "rms_norm_eps", 1e-6));
    c.ropeTheta = get<double>(text, "rope_theta", gemma ? 1e6 : 1e6);
    // kvHeads is positive by now, so the remainder is defined; 16 heads with 8 key/value heads
    // pass, 16 with 6 do not.
    if (c.heads % c.kvHeads != 0)
        throw LLMError::malformedFile(QStringLiteral("config.json"), QStringLiteral("heads do not divide into key/value heads"));
    // Rotary position encoding turns values in pairs, so a head needs an even width.
    if (c.headDim % 2 != 0) throw LLMError::malformedFile(QStringLiteral("config.json"), QStringLiteral("odd head_dim"));

    const json scaling = get<json>(text, "rope_scaling", json());
    if (scaling.is_object()) {
        const std::string type = get<std::string>(scaling, "rope_type", get<std::string>(scaling, "type", "default"));
        if (type == "linear") c.ropeLinearFactor = get<double>(scaling, "factor", 1.0);
        else if (type != "default")
            throw LLMError::unsupportedModel(QStringLiteral("rope scaling \"%1\"").arg(QString::fromStdString(type)));
    }
    // Negated so that NaN is refused along with zero and negative factors.
    if (!(c.ropeLinearFactor > 0)) throw LLMError::malformedFile(QStringLiteral("config.json"), QStringLiteral("bad rope factor"));

    c.slidingLayers.assign(std::size_t(c.layers), false);
    if (gemma) {
        c.ropeLocalTheta = get<double>(text, "rope_local_base_freq", 10000.0);
        c.attentionScale = float(1.0 / std::sqrt(get<double>(text, "query_pre_attn_scalar", 256.0)));
        c.slidingWindow = requirePositive(text, "sliding_window", 1024);
        const json types = get<json>(text, "layer_types", json());
        // A list whose length differs from the layer count is ignored in favour of the pattern;
        // within a usable list, anything but "sliding_attention" counts as global.
        if (types.is_array() && int(types.size()) == c.layers) {
            for (int i = 0; i < c.layers; ++i) c.slidingLayers[std::size_t(i)] = types[std::size_t(i)] == "sliding_attention";
        } else {
            // Every pattern-th layer is global: with 6, layers 0 to 4 slide and layer 5 does not,
            // then 11, 17 and so on; with 1 no layer slides.
            const int pattern = requirePositive(text, "sliding_window_pattern", 6);
            for (int i = 0; i < c.layers; ++i) c.slidingLayers[std::size_t(i)] = (i + 1) % pattern != 0;
        }
        c.tieWordEmbeddings = true;
    } else {
        c.attentionScale = float(1.0 / std::sqrt(double(c.headDim)));
        c.tieWordEmbeddings = get<bool>(text, "tie_word_embeddings", true);
        if (get<bool>(text, "use_sliding_window", false))
            throw LLMError::unsupportedModel(QStringLiteral("sliding-window attention for qwen3"));
        if (!c.tieWordEmbeddings) c.headName = "lm_head";
    }

    // Quantization: "quantization" (or its copy "quantization_config"); entries that are objects
    // are per-module overrides.
    json q = get<json>(root, "quantization", get<json>(root, "quantization_config", json()));
    if (q.is_object()) {
        // The general entry is read first because overrides take their missing fields from it: a
        // default of 64 / 4 and an override of {"bits": 8} give 64 / 8. Plain fields such as
        // group_size are not objects, so the loop passes over them.
        c.quantization = readSpec(q, QuantizationSpec{});
        for (auto it = q.begin(); it != q.end(); ++it)
            if (it->is_object()) c.quantizationOverrides[it.key()] = readSpec(*it, c.quantization);
    }

    // A top-level eos_token_id hides the one in the text model, even when it is null; the
    // generation file's ids are then added to whichever was read.
    addIds(c.eosTokenIds, root.contains("eos_token_id") ? root["eos_token_id"] : text.value("eos_token_id", json()));
    const json generation = readJson(folder, QStringLiteral("generation_config.json"), false);
    if (generation.is_object() && generation.contains("eos_token_id")) addIds(c.eosTokenIds, generation["eos_token_id"]);
    return c;
}

}  // namespace velunt::llm
