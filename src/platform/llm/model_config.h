#pragma once

// The parts of a model folder's config.json the runner needs, for the two architectures it runs.

#include "platform/llm/linear.h"

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velunt::llm {

enum class Architecture { qwen3, gemma3 };

struct ModelConfig {
    Architecture architecture = Architecture::qwen3;
    QString modelType;  // as written in config.json
    int hiddenSize = 0;
    int layers = 0;
    int heads = 0;
    int kvHeads = 0;
    int headDim = 0;
    int intermediateSize = 0;
    int vocabSize = 0;
    int maxPositions = 0;
    float rmsEps = 1e-6f;
    double ropeTheta = 1e6;          // global layers
    double ropeLinearFactor = 1.0;   // global layers: positions are divided by it
    double ropeLocalTheta = 1e4;     // Gemma's sliding layers
    float attentionScale = 0.f;
    int slidingWindow = 0;           // 0: no sliding layers
    std::vector<bool> slidingLayers; // per layer
    bool tieWordEmbeddings = true;
    std::vector<int> eosTokenIds;
    // Tensor names: "<prefix>embed_tokens", "<prefix>layers.N...", "<prefix>norm"; the head.
    std::string weightPrefix = "model.";
    std::string headName = "lm_head";
    // Quantization: the default and per-module overrides (module path without ".weight").
    QuantizationSpec quantization;
    std::map<std::string, QuantizationSpec> quantizationOverrides;

    QuantizationSpec quantizationFor(const std::string& module) const;

    // Reads config.json (and generation_config.json for extra end tokens) from the folder.
    // Throws LLMError for a missing or malformed file and for an architecture it does not run.
    static ModelConfig load(const QString& folder);
};

}  // namespace velunt::llm
