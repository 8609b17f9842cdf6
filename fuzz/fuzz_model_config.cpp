// config.json of a local language model.

#include "fuzz_support.h"
#include "platform/llm/llm_error.h"
#include "platform/llm/model_config.h"

// Stores the input as config.json in the scratch folder and loads it from there; an LLMError
// counts as an ordinary rejection.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString folder = velunt::fuzz::writeInput("config.json", data, size);
    try {
        (void)velunt::llm::ModelConfig::load(folder);
    } catch (const velunt::llm::LLMError&) {
    }
    return 0;
}
