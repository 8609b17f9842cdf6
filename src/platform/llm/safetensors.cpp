/*
 * Maps weight files into memory, checks them before use, and hands out tensors that point straight
 * into the mapping. SafetensorsFile::open handles one file: the length prefix first, then the JSON
 * header, then each entry, and last the byte ranges against one another. WeightStore::openFolder
 * chooses the files of a folder, opens them and builds one name index across them. A Tensor owns
 * no data, so its pointer holds only while its SafetensorsFile lives, which is why the store keeps
 * the files.
 */
#include "platform/llm/safetensors.h"

#include "platform/llm/llm_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velunt::llm {

namespace {

// Caps the JSON text the parser is given, since the length comes from the file itself.
constexpr std::uint64_t kMaxHeader = 100ull * 1024 * 1024;

struct DTypeInfo {
    const char* name;
    DType dtype;
    std::size_t size;
};

// Every size here is above 0, so open can use an element size of 0 to mean that no row matched.
constexpr DTypeInfo kDTypes[] = {
    {"BOOL", DType::BOOL, 1}, {"U8", DType::U8, 1},   {"I8", DType::I8, 1},     {"F8_E5M2", DType::F8_E5M2, 1},
    {"F8_E4M3", DType::F8_E4M3, 1}, {"I16", DType::I16, 2}, {"U16", DType::U16, 2}, {"F16", DType::F16, 2},
    {"BF16", DType::BF16, 2}, {"I32", DType::I32, 4}, {"U32", DType::U32, 4}, {"F32", DType::F32, 4},
    {"I64", DType::I64, 8},   {"U64", DType::U64, 8}, {"F64", DType::F64, 8},
};

QString fileLabel(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

const char* dtypeName(DType dtype) {
    for (const auto& info : kDTypes)
        if (info.dtype == dtype) return info.name;
    // Each enumerator has a row above, so this is reached only by a value cast from outside the
    // enum.
    return "?";
}

std::size_t dtypeSize(DType dtype) {
    for (const auto& info : kDTypes)
        if (info.dtype == dtype) return info.size;
    return 0;
}

// An empty shape is a scalar and gives 1; a dimension of 0 gives 0. The product cannot overflow
// for tensors made by open, which bounds it first.
int64_t Tensor::elements() const {
    int64_t n = 1;
    for (int64_t d : shape) n *= d;
    return n;
}

std::shared_ptr<SafetensorsFile> SafetensorsFile::open(const QString& path) {
    const QString label = fileLabel(path);
    auto bad = [&](const QString& reason) { return LLMError::malformedFile(label, reason); };

    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw LLMError::missingFile(label);
    struct stat st {};
    // Opening a folder read-only succeeds, so this check is what rejects one. It asks the
    // descriptor, not the path, and so describes the very file that gets mapped.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw bad(QStringLiteral("not a regular file"));
    }
    const std::size_t size = std::size_t(st.st_size);
    // Also keeps the later size - 8 from wrapping around.
    if (size < 8) {
        ::close(fd);
        throw bad(QStringLiteral("file too short"));
    }
    // The mapping outlives the descriptor, which can therefore be closed at once, before the
    // result is examined.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) throw bad(QStringLiteral("cannot be mapped"));

    // Takes ownership of the mapping before any further check, so that each throw below unmaps it
    // through the destructor. The constructor is private, hence new instead of make_shared.
    std::shared_ptr<SafetensorsFile> file(new SafetensorsFile);
    file->m_path = path;
    file->m_map = map;
    file->m_size = size;

    const auto* bytes = static_cast<const std::uint8_t*>(map);
    std::uint64_t headerLength = 0;
    // Builds the number from its highest byte down, whatever the host's byte order: bytes 10 01
    // followed by six zeros give 0x0110 = 272.
    for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | bytes[i];
    // The shortest object, "{}", has 2 bytes. Comparing with size - 8, rather than adding 8 to the
    // length, cannot overflow, and it keeps dataSize below from going negative.
    if (headerLength < 2 || headerLength > kMaxHeader || headerLength > size - 8)
        throw bad(QStringLiteral("header length %1 does not fit the file").arg(headerLength));
    const char* headerText = reinterpret_cast<const char*>(bytes + 8);
    // The parser would skip leading white space; here the brace has to be the very first byte.
    if (headerText[0] != '{') throw bad(QStringLiteral("header is not a JSON object"));

    // Top-level keys must be unique: watch the parser's key events at depth 1.
    std::set<std::string> seen;
    // The parsed object holds one value per key, so a repeated name would be gone after parsing;
    // it has to be noticed during it.
    bool duplicate = false;
    std::string duplicateKey;
    nlohmann::json header;
    try {
        header = nlohmann::json::parse(
            headerText, headerText + headerLength,
            [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
                // Keys inside an entry arrive at depth 2 and are passed over, as "dtype" and
                // "shape" recur in each entry.
                if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
                    const std::string key = parsed.get<std::string>();
                    if (!seen.insert(key).second) {
                        duplicate = true;
                        duplicateKey = key;
                    }
                }
                return true;
            });
    } catch (const nlohmann::json::exception&) {
        throw bad(QStringLiteral("header is not valid JSON"));
    }
    if (duplicate) throw bad(QStringLiteral("duplicate entry \"%1\"").arg(QString::fromStdString(duplicateKey)));
    if (!header.is_object()) throw bad(QStringLiteral("header is not a JSON object"));

    // Offsets in the entries count from here, not from the start of the file.
    const std::uint64_t dataStart = 8 + headerLength;
    const std::uint64_t dataSize = size - dataStart;
    // Entries are visited in name order, which need not be data order, so the ranges are collected
    // and compared after the loop.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;

    for (auto it = header.begin(); it != header.end(); ++it) {
        const std::string& name = it.key();
        const QString qname = QString::fromStdString(name);
        if (name == "__metadata__") {
            if (!it->is_object()) throw bad(QStringLiteral("metadata is not an object"));
            for (auto m = it->begin(); m != it->end(); ++m) {
                if (!m->is_string()) throw bad(QStringLiteral("metadata value is not text"));
                file->m_metadata[m.key()] = m->get<std::string>();
            }
            continue;
        }
        const nlohmann::json& entry = *it;
        // Presence is tested before kind, because reading a missing key of a const JSON object is
        // undefined. Past this point the reads of these fields cannot fail on their type.
        if (!entry.is_object() || !entry.contains("dtype") || !entry.contains("shape") ||
            !entry.contains("data_offsets") || !entry["dtype"].is_string() || !entry["shape"].is_array() ||
            !entry["data_offsets"].is_array() || entry["data_offsets"].size() != 2)
            throw bad(QStringLiteral("entry \"%1\" is incomplete").arg(qname));

        Tensor tensor;
        tensor.name = name;
        const std::string dtype = entry["dtype"].get<std::string>();
        std::size_t elementSize = 0;
        for (const auto& info : kDTypes)
            if (dtype == info.name) {
                tensor.dtype = info.dtype;
                elementSize = info.size;
            }
        if (elementSize == 0)
            throw bad(QStringLiteral("entry \"%1\" has unknown data type %2").arg(qname, QString::fromStdString(dtype)));

        // The product of the dimensions, and of the dimensions other than 0 (an empty tensor with
        // a dimension of 2^62 would still overflow whoever multiplies its sizes later).
        std::uint64_t count = 1;
        std::uint64_t span = 1;
        for (const auto& d : entry["shape"]) {
            // Refuses negative numbers and also fractions such as 2.0.
            if (!d.is_number_unsigned()) throw bad(QStringLiteral("entry \"%1\" has a bad shape").arg(qname));
            const std::uint64_t dim = d.get<std::uint64_t>();
            // Dividing the limit avoids the overflow that multiplying first could cause. The
            // product stays below 2^57, so even 8-byte elements give a byte count under 2^60, and
            // each dimension fits int64_t.
            if (dim != 0 && span > std::numeric_limits<std::int64_t>::max() / 64 / dim)
                throw bad(QStringLiteral("entry \"%1\" is too large").arg(qname));
            if (dim != 0) span *= dim;
            count *= dim;
            tensor.shape.push_back(int64_t(dim));
        }
        const auto& offsets = entry["data_offsets"];
        if (!offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned())
            throw bad(QStringLiteral("entry \"%1\" has bad offsets").arg(qname));
        const std::uint64_t begin = offsets[0].get<std::uint64_t>();
        const std::uint64_t end = offsets[1].get<std::uint64_t>();
        if (begin > end || end > dataSize)
            throw bad(QStringLiteral("entry \"%1\" lies outside the file").arg(qname));
        // An F16 tensor of shape [2, 3] needs 6 * 2 = 12 bytes, so offsets [16, 28] pass and [16,
        // 30] do not.
        if (end - begin != count * elementSize)
            throw bad(QStringLiteral("entry \"%1\" has %2 bytes for its shape, expected %3")
                          .arg(qname).arg(end - begin).arg(count * elementSize));
        // With a header of 272 bytes the data starts at byte 280, and a tensor with begin 16 lies
        // at byte 296 of the mapping. Nothing is copied.
        tensor.data = bytes + dataStart + begin;
        tensor.bytes = std::size_t(end - begin);
        ranges.emplace_back(begin, end);
        file->m_tensors.emplace(name, std::move(tensor));
    }

    // The data must be covered exactly: no overlaps and no holes.
    std::sort(ranges.begin(), ranges.end());
    // The end of the data covered so far. Ranges [0, 16) and [16, 24) move it to 16 and 24; a
    // second range starting at 12 would overlap, one at 20 would leave a gap. Pairs sort by end
    // after begin, so an empty [16, 16) comes before [16, 24) and passes.
    std::uint64_t cursor = 0;
    for (const auto& [begin, end] : ranges) {
        if (begin != cursor) throw bad(begin < cursor ? QStringLiteral("tensors overlap") : QStringLiteral("gap between tensors"));
        cursor = end;
    }
    // Catches bytes after the last tensor. A file without tensors passes only when it has no data
    // either.
    if (cursor != dataSize) throw bad(QStringLiteral("data does not end where the last tensor ends"));
    return file;
}

// Ends the validity of every data pointer handed out from this file.
SafetensorsFile::~SafetensorsFile() {
    if (m_map) ::munmap(m_map, m_size);
}

const Tensor* SafetensorsFile::find(const std::string& name) const {
    auto it = m_tensors.find(name);
    return it == m_tensors.end() ? nullptr : &it->second;
}

// The index wins when both it and a single weight file exist. Any failure throws, so a returned
// store is complete.
WeightStore WeightStore::openFolder(const QString& folder) {
    WeightStore store;
    const QDir dir(folder);
    const QString indexPath = dir.filePath(QStringLiteral("model.safetensors.index.json"));
    std::vector<QString> shardNames;
    // Stays null for a single weight file, which switches off the checks against the index below.
    nlohmann::json weightMap;
    if (QFileInfo::exists(indexPath)) {
        QFile f(indexPath);
        if (!f.open(QIODevice::ReadOnly)) throw LLMError::missingFile(QStringLiteral("model.safetensors.index.json"));
        const QByteArray text = f.readAll();
        // With exceptions off, a syntax error yields a discarded value, tested next.
        nlohmann::json index = nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
        if (index.is_discarded() || !index.is_object() || !index.contains("weight_map") || !index["weight_map"].is_object())
            throw LLMError::malformedFile(QStringLiteral("model.safetensors.index.json"), QStringLiteral("no weight map"));
        weightMap = index["weight_map"];
        // Many tensors name the same shard; the set makes each one open once.
        std::set<std::string> shards;
        for (auto it = weightMap.begin(); it != weightMap.end(); ++it) {
            if (!it->is_string())
                throw LLMError::malformedFile(QStringLiteral("model.safetensors.index.json"), QStringLiteral("bad weight map"));
            shards.insert(it->get<std::string>());
        }
        for (const std::string& shard : shards) {
            const QString name = QString::fromStdString(shard);
            // Shards live beside the index: a plain file name, nothing that leaves the folder.
            if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
                name == QLatin1String(".") || name == QLatin1String("..") || !name.endsWith(QLatin1String(".safetensors")))
                throw LLMError::malformedFile(QStringLiteral("model.safetensors.index.json"),
                                              QStringLiteral("unsafe shard name \"%1\"").arg(name));
            shardNames.push_back(name);
        }
        if (shardNames.empty())
            throw LLMError::malformedFile(QStringLiteral("model.safetensors.index.json"), QStringLiteral("empty weight map"));
    } else if (QFileInfo::exists(dir.filePath(QStringLiteral("model.safetensors")))) {
        shardNames.push_back(QStringLiteral("model.safetensors"));
    } else {
        throw LLMError::missingFile(QStringLiteral("model.safetensors"));
    }

    for (const QString& shard : shardNames) {
        auto file = SafetensorsFile::open(dir.filePath(shard));
        for (const auto& [name, tensor] : file->tensors()) {
            if (store.m_index.count(name))
                throw LLMError::malformedFile(shard, QStringLiteral("tensor \"%1\" appears twice").arg(QString::fromStdString(name)));
            if (!weightMap.is_null()) {
                auto it = weightMap.find(name);
                // Finding the name is not enough: the index must place the tensor in the shard
                // being read.
                if (it == weightMap.end() || it->get<std::string>() != shard.toStdString())
                    throw LLMError::malformedFile(QStringLiteral("model.safetensors.index.json"),
                                                  QStringLiteral("tensor \"%1\" is not listed for %2")
                                                      .arg(QString::fromStdString(name), shard));
            }
            // Points at the map node inside the file object. Moving the shared_ptr below leaves
            // that object where it is, so the pointer stays good.
            store.m_index[name] = &tensor;
        }
        store.m_files.push_back(std::move(file));
    }
    // The reverse check: a tensor that the index lists but no shard contains. With the check
    // above, both sides name exactly the same tensors.
    if (!weightMap.is_null())
        for (auto it = weightMap.begin(); it != weightMap.end(); ++it)
            if (!store.m_index.count(it.key()))
                throw LLMError::malformedFile(it->get<std::string>().c_str(),
                                              QStringLiteral("tensor \"%1\" is missing").arg(QString::fromStdString(it.key())));
    return store;
}

const Tensor* WeightStore::find(const std::string& name) const {
    auto it = m_index.find(name);
    return it == m_index.end() ? nullptr : it->second;
}

// For weights a model cannot do without; find is for optional ones, as it returns null.
const Tensor& WeightStore::require(const std::string& name) const {
    const Tensor* t = find(name);
    if (!t) throw LLMError::malformedFile(QStringLiteral("model.safetensors"),
                                          QStringLiteral("tensor \"%1\" is missing").arg(QString::fromStdString(name)));
    return *t;
}

std::vector<std::string> WeightStore::names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : m_index) out.push_back(name);
    return out;
}

}  // namespace velunt::llm
