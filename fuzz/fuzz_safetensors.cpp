// A safetensors file: opened, and every tensor's bytes read.

#include "fuzz_support.h"
#include "platform/llm/llm_error.h"
#include "platform/llm/safetensors.h"

#include <QDir>

// Writes the input to model.safetensors, opens that file by path and calls elements() on each
// tensor it lists; an LLMError from either step ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString folder = velunt::fuzz::writeInput("model.safetensors", data, size);
    try {
        auto file = velunt::llm::SafetensorsFile::open(QDir(folder).filePath(QStringLiteral("model.safetensors")));
        for (const auto& [name, tensor] : file->tensors()) (void)tensor.elements();
    } catch (const velunt::llm::LLMError&) {
    }
    return 0;
}
