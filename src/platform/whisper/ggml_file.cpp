/*
 * Turns the bytes of a ggml Whisper model into a File and expands stored tensors to 32-bit floats
 * on request. readFile maps the file, or falls back to reading it and passing the bytes to
 * readBytes; both end in parse, which walks the bytes once from front to back: magic number,
 * header, mel filters, vocabulary, then tensors until the end. Tensors keep raw pointers into
 * those bytes, so the storage handle travels into the File with them. Decoding waits for
 * Tensor::toFloat and relies on the block and size checks made in parse.
 */
#include "platform/whisper/ggml_file.h"

#include "core/system_error_text.h"

#include "platform/whisper/whisper_recognizer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <limits>
#include <set>

namespace velunt::ggml {

namespace {

// Elements per quantized block. The 4- and 5-bit branches of dequantize hard-code half of it, 16.
constexpr int kBlock = 32;

[[noreturn]] void fail(const QString& name, const QString& detail) {
    throw WhisperError(QCoreApplication::translate("WhisperRecognizer", "Whisper 모델 파일을 읽을 수 없습니다: %1 (%2)")
                           .arg(name, localizedSystemErrorText(detail)));
}

// Bounds-checked cursor over the file's bytes.
class Cursor {
public:
    Cursor(const unsigned char* data, size_t size, const QString& name) : m_data(data), m_size(size), m_name(name) {}

    // Cannot wrap below zero: m_pos moves only in take, after its length check.
    size_t remaining() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos == m_size; }

    // Compares n with what is left, not m_pos + n with the size, so a huge n cannot overflow the
    // test. The result points into the file's bytes and may be unaligned.
    const unsigned char* take(size_t n, const char* what) {
        if (n > remaining())
            ggml::fail(m_name, QStringLiteral("file ends inside %1").arg(QLatin1String(what)));
        const unsigned char* p = m_data + m_pos;
        m_pos += n;
        return p;
    }
    int32_t i32(const char* what) {
        int32_t v;
        std::memcpy(&v, take(4, what), 4);
        return v;
    }
    uint32_t u32(const char* what) {
        uint32_t v;
        std::memcpy(&v, take(4, what), 4);
        return v;
    }
    // The qualified name is needed: a plain fail here would find this member instead of the
    // namespace function.
    [[noreturn]] void fail(const QString& detail) const { ggml::fail(m_name, detail); }

private:
    const unsigned char* m_data;
    size_t m_size;
    size_t m_pos = 0;
    QString m_name;
};

// Callers build `detail` even when `ok` is true, so its arguments must be valid to evaluate either
// way.
void check(const Cursor& c, bool ok, const QString& detail) {
    if (!ok)
        c.fail(detail);
}

int blockSize(TensorType t) { return (t == TensorType::f32 || t == TensorType::f16) ? 1 : kBlock; }

// A 2-byte scale plus the codes: q4_0 is 2 + 32 / 2 = 18. The _1 types add a 2-byte minimum, the
// q5 types 4 bytes of fifth bits, and q8_0 is 2 + 32 = 34.
int blockBytes(TensorType t) {
    switch (t) {
    case TensorType::f32: return 4;
    case TensorType::f16: return 2;
    case TensorType::q4_0: return 18;
    case TensorType::q4_1: return 20;
    case TensorType::q5_0: return 22;
    case TensorType::q5_1: return 24;
    case TensorType::q8_0: return 34;
    }
    return 0;
}

uint16_t readU16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

int64_t Tensor::elements() const {
    int64_t n = 1;
    for (int64_t d : shape)
        n *= d;
    return n;
}

// Must list the same ids as TensorType; 4 and 5 are gaps. parse relies on it before casting to the
// enum.
bool isKnownType(int32_t type) {
    switch (type) {
    case 0: case 1: case 2: case 3: case 6: case 7: case 8: return true;
    default: return false;
    }
}

// Divides first, so a partial block is dropped: for q5_0, 64 elements give 44 bytes, but 40 give
// only 22.
int64_t storageSize(TensorType type, int64_t count) { return count / blockSize(type) * blockBytes(type); }

// Rebiases the exponent from 15 to 127 and widens the mantissa from 10 to 23 bits, hence the shift
// by 13. 0x3c00 has exponent 15 and mantissa 0, which becomes exponent 127, or 1.0.
float halfToFloat(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exponent = (h >> 10) & 0x1f;
    uint32_t mantissa = h & 0x3ff;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // Shifts until the leading one reaches bit 10, which ends because the mantissa is not
            // zero. 0x0001 takes ten shifts, so the exponent falls from 113 to 103 and the value
            // is 2^-24.
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3ff;
            bits = sign | (exponent << 23) | (mantissa << 13);
        }
    } else if (exponent == 0x1f) {
        // Infinity and NaN: the mantissa is kept, so a NaN stays a NaN.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void dequantize(TensorType type, const unsigned char* src, int64_t count, float* out) {
    switch (type) {
    case TensorType::f32:
        std::memcpy(out, src, size_t(count) * 4);
        return;
    case TensorType::f16:
        for (int64_t i = 0; i < count; ++i)
            out[i] = halfToFloat(readU16(src + 2 * i));
        return;
    default: break;
    }
    const int bytes = blockBytes(type);
    // Only whole blocks are decoded; the floats of a trailing partial block would stay unwritten.
    for (int64_t b = 0; b < count / kBlock; ++b, src += bytes, out += kBlock) {
        const float d = halfToFloat(readU16(src));
        switch (type) {
        case TensorType::q4_0: {
            const unsigned char* qs = src + 2;
            for (int j = 0; j < 16; ++j) {
                // Low nibbles fill the first half of the block, high nibbles the second. With
                // first byte 0x9c, out[0] is (12 - 8) · d and out[16] is (9 - 8) · d.
                out[j] = float(int(qs[j] & 0x0f) - 8) * d;
                out[j + 16] = float(int(qs[j] >> 4) - 8) * d;
            }
            break;
        }
        case TensorType::q4_1: {
            const float m = halfToFloat(readU16(src + 2));
            const unsigned char* qs = src + 4;
            for (int j = 0; j < 16; ++j) {
                out[j] = float(qs[j] & 0x0f) * d + m;
                out[j + 16] = float(qs[j] >> 4) * d + m;
            }
            break;
        }
        case TensorType::q5_0:
        case TensorType::q5_1: {
            const bool hasMin = type == TensorType::q5_1;
            const float m = hasMin ? halfToFloat(readU16(src + 2)) : 0.f;
            const unsigned char* qhp = src + (hasMin ? 4 : 2);
            // One extra bit per element, 32 in all. The casts come before the shifts because a
            // byte of 128 or more shifted left by 24 does not fit an int.
            const uint32_t qh = uint32_t(qhp[0]) | uint32_t(qhp[1]) << 8 | uint32_t(qhp[2]) << 16 | uint32_t(qhp[3]) << 24;
            const unsigned char* qs = qhp + 4;
            for (int j = 0; j < 16; ++j) {
                // Bit j belongs to element j and bit j + 16 to element j + 16. Nibble 3 with its
                // bit set is code 19, which q5_0 decodes as 3 · d.
                const int lo = int(qs[j] & 0x0f) | int((qh >> j) & 1) << 4;
                const int hi = int(qs[j] >> 4) | int((qh >> (j + 16)) & 1) << 4;
                if (hasMin) {
                    out[j] = float(lo) * d + m;
                    out[j + 16] = float(hi) * d + m;
                } else {
                    out[j] = float(lo - 16) * d;
                    out[j + 16] = float(hi - 16) * d;
                }
            }
            break;
        }
        case TensorType::q8_0: {
            const auto* qs = reinterpret_cast<const int8_t*>(src + 2);
            for (int j = 0; j < kBlock; ++j)
                out[j] = float(qs[j]) * d;
            break;
        }
        default: break;
        }
    }
}

namespace {

// `data` must lie inside what `storage` owns, since the returned tensors point there. The first
// failed check throws, so no partial File is returned.
File parse(const unsigned char* data, size_t size, const QString& name, std::shared_ptr<const void> storage) {
    Cursor c(data, size, name);
    File file;
    file.storage = std::move(storage);

    // The length is tested first so that a tiny file is reported as not being a model, not as
    // ending early.
    check(c, c.remaining() >= 4 && c.u32("the magic number") == kMagic, QStringLiteral("not a ggml Whisper model"));

    auto& h = file.hparams;
    h.nVocab = c.i32("the header");
    h.nAudioCtx = c.i32("the header");
    h.nAudioState = c.i32("the header");
    h.nAudioHead = c.i32("the header");
    h.nAudioLayer = c.i32("the header");
    h.nTextCtx = c.i32("the header");
    h.nTextState = c.i32("the header");
    h.nTextHead = c.i32("the header");
    h.nTextLayer = c.i32("the header");
    h.nMels = c.i32("the header");
    const int32_t ftype = c.i32("the header");
    auto inRange = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    // Besides bounding later allocations, the lower limit of 1 keeps the head counts from being
    // zero divisors in the next check.
    check(c,
          inRange(h.nVocab, 1, 1 << 20) && inRange(h.nAudioCtx, 1, 1 << 14) && inRange(h.nAudioState, 1, 1 << 14) &&
              inRange(h.nAudioHead, 1, 1024) && inRange(h.nAudioLayer, 1, 1024) && inRange(h.nTextCtx, 1, 1 << 14) &&
              inRange(h.nTextState, 1, 1 << 14) && inRange(h.nTextHead, 1, 1024) && inRange(h.nTextLayer, 1, 1024) &&
              inRange(h.nMels, 1, 1024) && ftype >= 0,
          QStringLiteral("implausible model dimensions"));
    // Attention takes width / heads as the head size; a remainder would leave columns that belong
    // to no head.
    check(c, h.nAudioState % h.nAudioHead == 0 && h.nTextState % h.nTextHead == 0,
          QStringLiteral("model width does not divide into its attention heads"));
    // 2007, for example, becomes 7. The result is checked and stored, but each tensor is decoded
    // by its own type.
    h.ftype = ftype % 1000;
    check(c, inRange(h.ftype, 0, 3) || inRange(h.ftype, 7, 9), QStringLiteral("unknown file type %1").arg(ftype));

    const int32_t nMel = c.i32("the mel filters");
    const int32_t nFft = c.i32("the mel filters");
    check(c, nMel == h.nMels && nFft == 201, QStringLiteral("mel filters of %1 x %2 do not fit the model").arg(nMel).arg(nFft));
    file.melBins = nFft;
    file.melFilters.resize(size_t(nMel) * size_t(nFft));
    std::memcpy(file.melFilters.data(), c.take(file.melFilters.size() * 4, "the mel filters"), file.melFilters.size() * 4);

    const int32_t nTokens = c.i32("the vocabulary");
    // Every token needs at least its 4-byte length, so the bytes left cap the count before memory
    // is reserved. Fewer tokens than nVocab are accepted.
    check(c, nTokens >= 1 && nTokens <= h.nVocab && size_t(nTokens) <= c.remaining() / 4,
          QStringLiteral("vocabulary of %1 tokens does not fit the model").arg(nTokens));
    file.vocabulary.reserve(size_t(nTokens));
    for (int32_t i = 0; i < nTokens; ++i) {
        const uint32_t len = c.u32("the vocabulary");
        check(c, len <= 1024, QStringLiteral("token %1 is %2 bytes long").arg(i).arg(len));
        const unsigned char* p = c.take(len, "the vocabulary");
        // The position in the list is the token id, so a zero-length token must still be added.
        file.vocabulary.emplace_back(reinterpret_cast<const char*>(p), len);
    }

    // No tensor count is read: the list must end exactly at the last byte, and stray trailing
    // bytes are taken for another header.
    while (!c.atEnd()) {
        const int32_t nDims = c.i32("a tensor header");
        const int32_t nameLen = c.i32("a tensor header");
        const int32_t ttype = c.i32("a tensor header");
        check(c, nDims >= 1 && nDims <= 4, QStringLiteral("tensor with %1 dimensions").arg(nDims));
        check(c, nameLen >= 1 && nameLen <= 256, QStringLiteral("tensor name of %1 bytes").arg(nameLen));
        check(c, isKnownType(ttype), QStringLiteral("unknown tensor type %1").arg(ttype));
        Tensor t;
        t.type = TensorType(ttype);
        int64_t count = 1;
        for (int32_t i = 0; i < nDims; ++i) {
            const int32_t d = c.i32("a tensor header");
            check(c, d >= 1 && d <= (1 << 24), QStringLiteral("tensor dimension %1").arg(d));
            t.shape.push_back(d);
            count *= d;
            // Checked after each factor: the count so far is at most 2^34 and the next dimension
            // at most 2^24, so the product stays within 2^58 and fits 64 bits.
            check(c, count <= (int64_t(1) << 34), QStringLiteral("tensor too large"));
        }
        const unsigned char* np = c.take(size_t(nameLen), "a tensor name");
        std::string tname(reinterpret_cast<const char*>(np), size_t(nameLen));
        const QString qname = QString::fromStdString(tname);
        // Blocks never span rows, so a row can be decoded alone. It also makes the whole count a
        // multiple of the block size, as storageSize needs.
        check(c, t.shape[0] % blockSize(t.type) == 0,
              QStringLiteral("tensor %1: rows of %2 do not fill quantization blocks").arg(qname).arg(t.shape[0]));
        const int64_t bytes = storageSize(t.type, count);
        check(c, uint64_t(bytes) <= c.remaining(), QStringLiteral("tensor %1 runs past the end of the file").arg(qname));
        // Has to precede emplace, which would silently keep the first tensor of that name.
        check(c, !file.tensors.count(tname), QStringLiteral("tensor %1 appears twice").arg(qname));
        t.bytes = c.take(size_t(bytes), "tensor data");
        file.tensors.emplace(std::move(tname), std::move(t));
    }
    return file;
}

}  // namespace

std::vector<float> Tensor::toFloat() const {
    std::vector<float> out(static_cast<size_t>(elements()));
    dequantize(type, bytes, elements(), out.data());
    return out;
}

File readBytes(const unsigned char* data, size_t size, const QString& name) {
    auto copy = std::make_shared<std::vector<unsigned char>>(data, data + size);
    // Taken before the shared pointer is moved; moving it leaves the vector's buffer where it is.
    const unsigned char* bytes = copy->data();
    return parse(bytes, size, name, std::move(copy));
}

File readFile(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(name, f.errorString());
    const qint64 size = f.size();
    if (size <= 0)
        fail(name, QStringLiteral("empty file"));
    // A private read-only mapping: model files are replaced by renaming a new file over them,
    // so the mapped pages stay those of the file that was opened.
    void* mapped = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, f.handle(), 0);
    if (mapped != MAP_FAILED) {
        // The mapping outlives the closed QFile and is released with the last owner, or during
        // unwinding if parse throws. The deleter carries the size because munmap needs it.
        std::shared_ptr<const void> storage(mapped, [size](const void* p) { ::munmap(const_cast<void*>(p), size_t(size)); });
        return parse(static_cast<const unsigned char*>(mapped), size_t(size), name, std::move(storage));
    }
    // Without a mapping the file is briefly held twice, here and in the copy readBytes makes. A
    // short read is an error.
    const QByteArray bytes = f.readAll();
    if (bytes.size() != size)
        fail(name, f.errorString());
    return readBytes(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()), name);
}

}  // namespace velunt::ggml
