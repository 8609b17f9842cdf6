// Model files: every tensor type reads back as written; malformed files are refused with an
// error and never read out of bounds (run under AddressSanitizer in the asan preset).

#include "platform/whisper/ggml_file.h"
#include "platform/whisper/whisper_fixtures.h"
#include "platform/whisper/whisper_model.h"
#include "platform/whisper/whisper_recognizer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace velunt {
namespace {

// A file that cannot be opened gives the same empty array as an empty file, so the tests check the
// result before relying on it.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Tokens and names have arbitrary lengths, so an integer may sit at an unaligned offset; memcpy
// reads it where a pointer cast would be undefined. There is no bounds check: at + 4 must not
// exceed the size.
int32_t i32At(const QByteArray& b, qsizetype at) {
    int32_t v;
    std::memcpy(&v, b.constData() + at, 4);
    return v;
}

// The non-const data() detaches the array first, so writing into a copy of s_bytes leaves the
// shared original unchanged.
void putI32(QByteArray& b, qsizetype at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Offsets of the parts of a well-formed file.
struct Layout {
    qsizetype filters = 0, vocabulary = 0, firstTensor = 0;
    std::map<std::string, qsizetype> tensors;  // name → offset of its header
};

// Walks the file from front to back, because each part's position depends on the sizes of those
// before it. It trusts every count it reads, so it may only be given the well-formed file; the
// tests compute offsets here first and then damage a copy.
Layout layoutOf(const QByteArray& b) {
    Layout l;
    // A 4-byte magic and eleven 32-bit header fields: the filters start at byte 48.
    l.filters = 4 + 11 * 4;
    const int32_t nMel = i32At(b, l.filters), nFft = i32At(b, l.filters + 4);
    // Two counts, then nMel × nFft floats. With 80 × 201, for example, the vocabulary would start
    // at 48 + 8 + 64320 = 64376. The cast comes first so that the product is computed in the wider
    // type.
    l.vocabulary = l.filters + 8 + qsizetype(nMel) * nFft * 4;
    qsizetype at = l.vocabulary + 4;
    // Each token is a 32-bit length followed by that many bytes, with no terminator. The count is
    // read once, before the walk moves on.
    for (int32_t i = 0, n = i32At(b, l.vocabulary); i < n; ++i)
        at += 4 + i32At(b, at);
    l.firstTensor = at;
    while (at < b.size()) {
        // A tensor header is three integers, then one integer per dimension, then the name. With
        // two dimensions the name starts 12 + 8 = 20 bytes after the header.
        const int32_t dims = i32At(b, at), nameLen = i32At(b, at + 4), type = i32At(b, at + 8);
        int64_t count = 1;
        for (int d = 0; d < dims; ++d)
            count *= i32At(b, at + 12 + 4 * d);
        const qsizetype nameAt = at + 12 + 4 * dims;
        l.tensors[std::string(b.constData() + nameAt, size_t(nameLen))] = at;
        // The data follows the name without padding. Its size depends on the type as well as the
        // element count, since quantized types store whole blocks.
        at = nameAt + nameLen + ggml::storageSize(ggml::TensorType(type), count);
    }
    return l;
}

// Runs both stages, splitting the bytes into tensors and building the model from them, so a
// refusal by either counts. Only WhisperError is caught: any other exception escapes and fails the
// test, and a file that loads gives false.
bool refused(const QByteArray& bytes) {
    try {
        WhisperModel::fromFile(
            ggml::readBytes(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()),
                            QStringLiteral("bad.bin")),
            QStringLiteral("bad.bin"));
    } catch (const WhisperError& e) {
        EXPECT_FALSE(e.description().isEmpty());
        return true;
    }
    return false;
}

class WhisperModelFile : public ::testing::Test {
protected:
    // The model is generated once and shared by the tests of this suite, which therefore change
    // copies of s_bytes and never the array itself.
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(test::makeWhisperModel(s_dir->filePath(QStringLiteral("q5_0.bin")), QStringLiteral("q5_0")));
        s_bytes = readAll(s_dir->filePath(QStringLiteral("q5_0.bin")));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static inline QTemporaryDir* s_dir = nullptr;
    static inline QByteArray s_bytes;
};

TEST_F(WhisperModelFile, WellFormedQuantizedFileLoads) {
    ASSERT_FALSE(s_bytes.isEmpty());
    const WhisperModel m = WhisperModel::load(s_dir->filePath(QStringLiteral("q5_0.bin")));
    EXPECT_EQ(m.hparams.nAudioState, 64);
    // The thousands carry the quantization version: 2008 = 2 × 1000 + 8, and only the remainder is
    // kept as the file type.
    EXPECT_EQ(m.hparams.ftype, 8);  // 2008 in the header: q5_0 with quantization version 2
    EXPECT_EQ(m.encoderLayers.size(), 2u);
    EXPECT_EQ(m.tokenEmbedding.rows, m.hparams.nVocab);
    EXPECT_EQ(m.tokenEmbedding.cols, 64);
    EXPECT_TRUE(m.special.multilingual);
    EXPECT_EQ(m.special.languageCount, 99);
}

TEST_F(WhisperModelFile, TruncationAnywhereIsRefused) {
    const Layout l = layoutOf(s_bytes);
    // The cuts fall inside the magic, in and right after the header, within the filter counts, at
    // the vocabulary count, inside the first token's length, just before the first tensor, inside
    // its dimension count and first dimension, and one byte before the end.
    std::vector<qsizetype> cuts = {0, 3, 4, 20, l.filters, l.filters + 6, l.vocabulary, l.vocabulary + 5,
                                   l.firstTensor - 1, l.firstTensor + 2, l.firstTensor + 14, s_bytes.size() - 1};
    // The step is odd, so successive cuts fall at changing alignments. A cut that lands exactly
    // between two tensors leaves readable parts, and must then be refused because tensors are
    // missing.
    for (qsizetype at = 1; at < s_bytes.size(); at += 7919)
        cuts.push_back(at);
    for (qsizetype cut : cuts)
        EXPECT_TRUE(refused(s_bytes.left(cut))) << "cut at " << cut;
}

TEST_F(WhisperModelFile, CorruptHeadersAreRefused) {
    const Layout l = layoutOf(s_bytes);
    // A quantized tensor with two dimensions, so that the type, shape and block cases below can
    // all be made from one header.
    const qsizetype tensor = l.tensors.at("decoder.blocks.0.mlp.0.weight");
    const qsizetype dims = tensor + 12;
    struct Case {
        const char* what;
        qsizetype at;
        int32_t value;
    };
    // Each case overwrites one integer of an otherwise valid file, so the refusal is due to that
    // field alone. A width of 64 is not divisible by 5 heads, and 48 elements fill only one and a
    // half blocks of 32. The values near 0x7fffffff would overflow 32-bit size arithmetic.
    const Case cases[] = {
        {"wrong magic", 0, 0x12345678},
        {"huge vocabulary size", 4, 0x7fffffff},
        {"negative audio context", 8, -1},
        {"no attention heads", 16, 0},
        {"width not divisible by the heads", 16, 5},
        {"unknown file type", 44, 5},
        {"mel count differs from the header", l.filters, 81},
        {"wrong number of frequency bins", l.filters + 4, 200},
        {"negative vocabulary count", l.vocabulary, -5},
        {"more tokens than the file holds", l.vocabulary, 0x7ffffff0},
        {"absurd token length", l.vocabulary + 4, 0x40000000},
        {"no dimensions", tensor, 0},
        {"too many dimensions", tensor, 9},
        {"absurd name length", tensor + 4, 0x7fffffff},
        {"unknown tensor type", tensor + 8, 4},
        {"zero dimension", dims, 0},
        {"negative dimension", dims, -64},
        {"absurd dimension", dims + 4, 0x7fffffff},
        {"quantized rows that do not fill blocks", dims, 48},
    };
    for (const auto& c : cases) {
        QByteArray bad = s_bytes;
        putI32(bad, c.at, c.value);
        EXPECT_TRUE(refused(bad)) << c.what;
    }
}

TEST_F(WhisperModelFile, MissingOrDuplicateTensorsAreRefused) {
    const Layout l = layoutOf(s_bytes);
    // Rename the last tensor: the model then lacks it.
    QByteArray renamed = s_bytes;
    // This must be the last tensor in the file: the duplicate below is made of everything from its
    // header to the end.
    const qsizetype lnAt = l.tensors.at("decoder.ln.bias");
    const qsizetype nameAt = lnAt + 12 + 4 * i32At(renamed, lnAt);
    // The name keeps its length, so all later offsets stay valid and only the lookup by name can
    // fail.
    renamed[nameAt] = 'X';
    EXPECT_TRUE(refused(renamed));
    // Repeat the last tensor.
    const QByteArray duplicated = s_bytes + s_bytes.mid(lnAt);
    EXPECT_TRUE(refused(duplicated));
    // The same number of elements in another shape.
    QByteArray reshaped = s_bytes;
    // The 64 × 256 weight becomes 256 × 64. Both have 16384 elements and take the same number of
    // bytes, so only a check of the shape itself notices.
    const qsizetype mlpDims = l.tensors.at("decoder.blocks.0.mlp.0.weight") + 12;
    putI32(reshaped, mlpDims, 256);
    putI32(reshaped, mlpDims + 4, 64);
    EXPECT_TRUE(refused(reshaped));
    // Trailing bytes that are not a whole tensor.
    EXPECT_TRUE(refused(s_bytes + QByteArray(5, '\0')));
}

TEST(WhisperDequantize, BlockLayouts) {
    // d = 0.5 (0x3800), m = −1 (0xBC00) in fp16.
    unsigned char q4_0[18] = {0x00, 0x38};
    // A block holds 32 elements: the scale d, for the _1 types the offset m, for the q5 types 4
    // bytes of high bits, then the values. With 4-bit values in 16 bytes this gives 18, 20, 22 and
    // 24 bytes; q8_0 has 2 + 32 = 34. The fp16 numbers are stored low byte first.
    unsigned char q4_1[20] = {0x00, 0x38, 0x00, 0xBC};
    unsigned char q5_0[22] = {0x00, 0x38};
    unsigned char q5_1[24] = {0x00, 0x38, 0x00, 0xBC};
    unsigned char q8_0[34] = {0x00, 0x38};
    // The low nibble of value byte i belongs to element i and the high nibble to element i + 16.
    q4_0[2] = 0xF1;  // element 0 = 1, element 16 = 15
    q4_1[4] = 0xF1;
    q5_0[2 + 4] = 0xF1;
    q5_0[2] = 0x01;  // high bit of element 0
    // The high bits run one per element from the lowest bit up, so element 16 is bit 0 of the
    // third byte, at 2 + 2. With it 15 becomes 15 + 16 = 31.
    q5_0[4] = 0x01;  // high bit of element 16
    q5_1[4 + 4] = 0xF1;
    // Only element 0 gets its high bit here, so element 16 stays 15 and gives 6.5, while element 0
    // gives 17 × 0.5 − 1 = 7.5.
    q5_1[4] = 0x01;
    q8_0[2] = 0x80;  // −128
    q8_0[3] = 0x7F;  // 127
    float out[32];
    ggml::dequantize(ggml::TensorType::q4_0, q4_0, 32, out);
    EXPECT_FLOAT_EQ(out[0], (1 - 8) * 0.5f);
    EXPECT_FLOAT_EQ(out[16], (15 - 8) * 0.5f);
    // A stored zero is not the value zero in this type: (0 − 8) × 0.5 = −4. The same holds for
    // q5_0 below, with (0 − 16) × 0.5 = −8.
    EXPECT_FLOAT_EQ(out[1], -4.0f);
    ggml::dequantize(ggml::TensorType::q4_1, q4_1, 32, out);
    EXPECT_FLOAT_EQ(out[0], 1 * 0.5f - 1);
    EXPECT_FLOAT_EQ(out[16], 15 * 0.5f - 1);
    ggml::dequantize(ggml::TensorType::q5_0, q5_0, 32, out);
    EXPECT_FLOAT_EQ(out[0], (17 - 16) * 0.5f);
    EXPECT_FLOAT_EQ(out[16], (31 - 16) * 0.5f);
    EXPECT_FLOAT_EQ(out[1], -8.0f);
    ggml::dequantize(ggml::TensorType::q5_1, q5_1, 32, out);
    EXPECT_FLOAT_EQ(out[0], 17 * 0.5f - 1);
    EXPECT_FLOAT_EQ(out[16], 15 * 0.5f - 1);
    ggml::dequantize(ggml::TensorType::q8_0, q8_0, 32, out);
    EXPECT_FLOAT_EQ(out[0], -64.0f);
    EXPECT_FLOAT_EQ(out[1], 63.5f);
    EXPECT_FLOAT_EQ(ggml::halfToFloat(0x0001), 5.9604645e-8f);  // smallest subnormal
    // The largest finite fp16 value; the next bit pattern is infinity.
    EXPECT_FLOAT_EQ(ggml::halfToFloat(0x7BFF), 65504.0f);
}

}  // namespace
}  // namespace velunt
