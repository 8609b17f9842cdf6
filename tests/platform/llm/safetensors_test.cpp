// The weight-file reader refuses every malformed layout clearly.

#include "platform/llm/llm_error.h"
#include "platform/llm/linear.h"
#include "platform/llm/safetensors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using llm::LLMError;
using llm::SafetensorsFile;

QByteArray fileWith(const QByteArray& header, const QByteArray& data, qint64 declaredLength = -1) {
    QByteArray out;
    const quint64 n = declaredLength >= 0 ? quint64(declaredLength) : quint64(header.size());
    for (int i = 0; i < 8; ++i) out.append(char((n >> (8 * i)) & 0xFF));
    return out + header + data;
}

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = QDir(dir.path()).filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

TEST(Safetensors, ReadsTensorsAndMetadata) {
    QTemporaryDir dir;
    const QByteArray header =
        R"({"__metadata__":{"format":"mlx"},"b":{"dtype":"BF16","shape":[2],"data_offsets":[8,12]},"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})"
        "   ";  // padding spaces are allowed
    QByteArray data(12, '\0');
    const float one = 1.f;
    memcpy(data.data() + 4, &one, 4);
    auto file = SafetensorsFile::open(write(dir, QStringLiteral("m.safetensors"), fileWith(header, data)));
    ASSERT_EQ(file->tensors().size(), 2u);
    EXPECT_EQ(file->metadata().at("format"), "mlx");
    const llm::Tensor* a = file->find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dtype, llm::DType::F32);
    EXPECT_EQ(a->elements(), 2);
    EXPECT_EQ(llm::toFloat(*a)[1], 1.f);
    EXPECT_EQ(file->find("b")->bytes, 4u);
}

TEST(Safetensors, MalformedFilesAreRefused) {
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    const QByteArray ok = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    const Row rows[] = {
        {"too short", QByteArray(5, '\0')},
        {"header longer than file", fileWith(ok, QByteArray(8, '\0'), 1 << 20)},
        {"header not json", fileWith("{not json", QByteArray(8, '\0'))},
        {"header not an object", fileWith("[1,2]", {})},
        {"offsets beyond the data", fileWith(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", QByteArray(4, '\0'))},
        {"size does not match the shape", fileWith(R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", QByteArray(8, '\0'))},
        {"unknown dtype", fileWith(R"({"a":{"dtype":"Q4","shape":[8],"data_offsets":[0,8]}})", QByteArray(8, '\0'))},
        {"begin after end", fileWith(R"({"a":{"dtype":"U8","shape":[0],"data_offsets":[8,0]}})", QByteArray(8, '\0'))},
        {"overlap", fileWith(R"({"a":{"dtype":"U8","shape":[4],"data_offsets":[0,4]},"b":{"dtype":"U8","shape":[4],"data_offsets":[2,6]}})",
                             QByteArray(6, '\0'))},
        {"hole", fileWith(R"({"a":{"dtype":"U8","shape":[2],"data_offsets":[0,2]},"b":{"dtype":"U8","shape":[2],"data_offsets":[4,6]}})",
                          QByteArray(6, '\0'))},
        {"trailing bytes", fileWith(ok, QByteArray(12, '\0'))},
        {"duplicate name", fileWith(R"({"a":{"dtype":"U8","shape":[2],"data_offsets":[0,2]},"a":{"dtype":"U8","shape":[2],"data_offsets":[2,4]}})",
                                    QByteArray(4, '\0'))},
        {"negative dimension", fileWith(R"({"a":{"dtype":"U8","shape":[-2],"data_offsets":[0,2]}})", QByteArray(2, '\0'))},
        {"missing offsets", fileWith(R"({"a":{"dtype":"U8","shape":[2]}})", QByteArray(2, '\0'))},
        {"huge dimension after a zero", fileWith(R"({"a":{"dtype":"U32","shape":[0,4611686018427387904],"data_offsets":[0,0]}})", {})},
        {"huge shape", fileWith(R"({"a":{"dtype":"F64","shape":[4294967296,4294967296],"data_offsets":[0,8]}})", QByteArray(8, '\0'))},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        const QString path = write(dir, QStringLiteral("bad.safetensors"), row.bytes);
        try {
            SafetensorsFile::open(path);
            ADD_FAILURE() << row.name << ": accepted";
        } catch (const LLMError& e) {
            EXPECT_EQ(e.kind(), LLMError::Kind::malformedFile) << row.name;
            EXPECT_TRUE(e.description().contains(QStringLiteral("bad.safetensors"))) << row.name;
        }
    }
    EXPECT_THROW(SafetensorsFile::open(QDir(dir.path()).filePath(QStringLiteral("absent.safetensors"))), LLMError);
}

TEST(Safetensors, ShardIndexIsCheckedAgainstTheShards) {
    const QByteArray shard1 = fileWith(R"({"a":{"dtype":"U8","shape":[2],"data_offsets":[0,2]}})", QByteArray(2, '\0'));
    const QByteArray shard2 = fileWith(R"({"b":{"dtype":"U8","shape":[2],"data_offsets":[0,2]}})", QByteArray(2, '\0'));
    struct Row {
        const char* name;
        QByteArray index;
        bool ok;
    };
    const Row rows[] = {
        {"complete", R"({"weight_map":{"a":"model-00001-of-00002.safetensors","b":"model-00002-of-00002.safetensors"}})", true},
        {"tensor listed but absent", R"({"weight_map":{"a":"model-00001-of-00002.safetensors","b":"model-00002-of-00002.safetensors","c":"model-00002-of-00002.safetensors"}})", false},
        {"tensor in the wrong shard", R"({"weight_map":{"a":"model-00002-of-00002.safetensors","b":"model-00002-of-00002.safetensors"}})", false},
        {"shard outside the folder", R"({"weight_map":{"a":"../model-00001-of-00002.safetensors"}})", false},
        {"no weight map", R"({"metadata":{}})", false},
    };
    for (const Row& row : rows) {
        QTemporaryDir dir;
        write(dir, QStringLiteral("model-00001-of-00002.safetensors"), shard1);
        write(dir, QStringLiteral("model-00002-of-00002.safetensors"), shard2);
        write(dir, QStringLiteral("model.safetensors.index.json"), row.index);
        if (row.ok) {
            const auto store = llm::WeightStore::openFolder(dir.path());
            EXPECT_TRUE(store.contains("a") && store.contains("b")) << row.name;
        } else {
            EXPECT_THROW(llm::WeightStore::openFolder(dir.path()), LLMError) << row.name;
        }
    }
    QTemporaryDir empty;
    EXPECT_THROW(llm::WeightStore::openFolder(empty.path()), LLMError);
}

}  // namespace
}  // namespace velunt
