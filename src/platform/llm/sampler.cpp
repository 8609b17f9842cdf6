/*
 * Draws one token id from logits: it turns them into weights, optionally cuts the unlikely tail,
 * then walks the running sum until it passes a random point. The weights are never normalized;
 * thresholds are scaled by their total instead.
 */
#include "platform/llm/sampler.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace velunt::llm {

// Copies of the returned function share one engine, so they continue a single sequence instead of
// each replaying it.
RandomSource makeRandomSource(std::uint64_t seed) {
    auto engine = std::make_shared<std::mt19937_64>(seed);
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

int sampleToken(const float* logits, int count, const SamplingParameters& p, const RandomSource& random) {
    if (count <= 0) return -1;
    const int best = int(std::max_element(logits, logits + count) - logits);
    // Greedy choice: the lowest id wins a tie, and no random number is used up.
    if (p.temperature <= 0.f) return best;

    // Probabilities at the temperature, relative to the best logit, of the candidates in id
    // order. Tokens more than 50 below it (e^-50: nothing a double sum can notice) are left out,
    // which spares the exponentials and the sorting of nearly the whole vocabulary.
    struct Candidate {
        int id;
        double prob;
    };
    std::vector<Candidate> order;
    const double maxLogit = logits[best];
    const double floorLogit = maxLogit - 50.0 * double(p.temperature);
    for (int i = 0; i < count; ++i)
        if (double(logits[i]) >= floorLogit) order.push_back({i, std::exp((double(logits[i]) - maxLogit) / p.temperature)});

    const bool cut = (p.topK > 0 && p.topK < count) || p.topP < 1.f || p.minP > 0.f;
    if (cut) {
        // Equal weights stay in id order.
        std::stable_sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) { return a.prob > b.prob; });
        std::size_t keep = order.size();
        if (p.topK > 0) keep = std::min(keep, std::size_t(p.topK));
        if (p.minP > 0.f) {
            const double floor = p.minP * order[0].prob;
            // Starts at 1, so the best candidate survives even a minP above 1.
            std::size_t n = 1;
            while (n < keep && order[n].prob >= floor) ++n;
            keep = n;
        }
        if (p.topP < 1.f) {
            double total = 0;
            for (std::size_t i = 0; i < keep; ++i) total += order[i].prob;
            double acc = 0;
            std::size_t n = 0;
            while (n < keep) {
                acc += order[n++].prob;
                // Logits 2, 1, 0 at temperature 1 weigh 1, 0.368 and 0.135, together 1.503. With
                // topP 0.8 the limit is 1.203, so two candidates stay.
                if (acc >= p.topP * total) break;
            }
            keep = n;
        }
        order.resize(std::max<std::size_t>(1, keep));
    }

    double total = 0;
    for (const Candidate& c : order) total += c.prob;
    // Keeps the target below the total even if the source returns 1.
    const double target = std::clamp(random(), 0.0, std::nextafter(1.0, 0.0)) * total;
    double acc = 0;
    for (const Candidate& c : order) {
        acc += c.prob;
        if (target < acc) return c.id;
    }
    // Reached only through rounding. Uncut candidates are in id order, where the last could be a
    // very unlikely one.
    return cut ? order.back().id : best;
}

}  // namespace velunt::llm
