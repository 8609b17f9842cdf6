#pragma once

// Picking the next token from a model's logits.

#include <functional>
#include <random>

namespace velunt::llm {

// Uniform numbers in [0, 1); tests inject their own.
using RandomSource = std::function<double()>;
RandomSource makeRandomSource(std::uint64_t seed = std::random_device{}());

struct SamplingParameters {
    float temperature = 0.6f;  // 0 or less: always the most likely token
    float topP = 1.0f;         // 1: no nucleus cut
    int topK = 0;              // 0: no cut
    float minP = 0.f;          // 0: no cut
};

// The chosen token id among `count` logits.
int sampleToken(const float* logits, int count, const SamplingParameters& parameters, const RandomSource& random);

}  // namespace velunt::llm
