#include "platform/llm/sampler.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

namespace velunt::llm {

RandomSource makeRandomSource(std::uint64_t seed) {
    auto engine = std::make_shared<std::mt19937_64>(seed);
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

int sampleToken(const float* logits, int count, const SamplingParameters& p, const RandomSource& random) {
    if (count <= 0) return -1;
    const int best = int(std::max_element(logits, logits + count) - logits);
    if (p.temperature <= 0.f) return best;

    // Probabilities at the temperature, relative to the best logit.
    std::vector<double> prob(static_cast<std::size_t>(count));
    const double maxLogit = logits[best];
    for (int i = 0; i < count; ++i) prob[std::size_t(i)] = std::exp((double(logits[i]) - maxLogit) / p.temperature);

    std::vector<int> order;
    const bool cut = (p.topK > 0 && p.topK < count) || p.topP < 1.f || p.minP > 0.f;
    if (cut) {
        order.resize(std::size_t(count));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return prob[std::size_t(a)] > prob[std::size_t(b)]; });
        std::size_t keep = order.size();
        if (p.topK > 0) keep = std::min(keep, std::size_t(p.topK));
        if (p.minP > 0.f) {
            const double floor = p.minP * prob[std::size_t(order[0])];
            std::size_t n = 1;
            while (n < keep && prob[std::size_t(order[n])] >= floor) ++n;
            keep = n;
        }
        if (p.topP < 1.f) {
            double total = 0;
            for (std::size_t i = 0; i < keep; ++i) total += prob[std::size_t(order[i])];
            double acc = 0;
            std::size_t n = 0;
            while (n < keep) {
                acc += prob[std::size_t(order[n++])];
                if (acc >= p.topP * total) break;
            }
            keep = n;
        }
        order.resize(std::max<std::size_t>(1, keep));
    }

    double total = 0;
    if (cut) for (int i : order) total += prob[std::size_t(i)];
    else total = std::accumulate(prob.begin(), prob.end(), 0.0);
    const double target = std::clamp(random(), 0.0, std::nextafter(1.0, 0.0)) * total;
    double acc = 0;
    if (cut) {
        for (int i : order) {
            acc += prob[std::size_t(i)];
            if (target < acc) return i;
        }
        return order.back();
    }
    for (int i = 0; i < count; ++i) {
        acc += prob[std::size_t(i)];
        if (target < acc) return i;
    }
    return best;
}

}  // namespace velunt::llm
