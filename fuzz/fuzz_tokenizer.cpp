// tokenizer.json: loaded, then a short text encoded and decoded with it.

#include "fuzz_support.h"
#include "platform/llm/llm_error.h"
#include "platform/llm/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString folder = velunt::fuzz::writeInput("tokenizer.json", data, size);
    try {
        const auto tokenizer = velunt::llm::Tokenizer::load(folder);
        const auto ids = tokenizer->encode(QStringLiteral("Hello, 세계! 123"));
        (void)tokenizer->decode(ids);
    } catch (const velunt::llm::LLMError&) {
    }
    return 0;
}
