#pragma once

// Reader of safetensors weight files: a little-endian u64 header length, a JSON header naming
// every tensor's data type, shape and byte range, then the data. Files are memory-mapped; every
// offset and size is checked before a tensor is handed out.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velunt::llm {

enum class DType { BOOL, U8, I8, F8_E5M2, F8_E4M3, I16, U16, F16, BF16, I32, U32, F32, I64, U64, F64 };

const char* dtypeName(DType dtype);
std::size_t dtypeSize(DType dtype);

struct Tensor {
    std::string name;
    DType dtype = DType::F32;
    std::vector<int64_t> shape;
    const std::uint8_t* data = nullptr;  // inside the mapped file
    std::size_t bytes = 0;

    int64_t elements() const;
    int rank() const { return int(shape.size()); }
    int64_t dim(int i) const { return shape.at(std::size_t(i < 0 ? int(shape.size()) + i : i)); }
};

class SafetensorsFile {
public:
    // Maps and checks the file; throws LLMError::malformedFile (or missingFile) when it is not a
    // well-formed safetensors file.
    static std::shared_ptr<SafetensorsFile> open(const QString& path);
    ~SafetensorsFile();
    SafetensorsFile(const SafetensorsFile&) = delete;
    SafetensorsFile& operator=(const SafetensorsFile&) = delete;

    const QString& path() const { return m_path; }
    const std::map<std::string, Tensor>& tensors() const { return m_tensors; }
    const std::map<std::string, std::string>& metadata() const { return m_metadata; }
    const Tensor* find(const std::string& name) const;

private:
    SafetensorsFile() = default;
    QString m_path;
    void* m_map = nullptr;
    std::size_t m_size = 0;
    std::map<std::string, Tensor> m_tensors;
    std::map<std::string, std::string> m_metadata;
};

// The weights of one model folder: "model.safetensors", or the shards that
// "model.safetensors.index.json" names (its weight map is checked against the shards).
class WeightStore {
public:
    static WeightStore openFolder(const QString& folder);

    const Tensor* find(const std::string& name) const;
    const Tensor& require(const std::string& name) const;
    bool contains(const std::string& name) const { return find(name) != nullptr; }
    std::vector<std::string> names() const;

private:
    std::vector<std::shared_ptr<SafetensorsFile>> m_files;
    std::map<std::string, const Tensor*> m_index;
};

}  // namespace velunt::llm
