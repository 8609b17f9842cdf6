#!/usr/bin/python3
"""Writes a small Whisper model with random weights in the legacy ggml format.

The file has the real layout (header, mel filters, vocabulary, named tensors) with tiny
dimensions, so the recognizer can load and run it in tests and benchmarks. With --like tiny /
base / small the dimensions are those of the published models (for timing, not for text).
"""
import argparse
import struct

import numpy as np

TYPES = {"f32": 0, "f16": 1, "q4_0": 2, "q4_1": 3, "q5_0": 6, "q5_1": 7, "q8_0": 8}
# File type written in the header (ggml ftype; quantized files add 1000 x quantization version 2).
FTYPES = {"f32": 0, "f16": 1, "q4_0": 2002, "q4_1": 2003, "q8_0": 2007, "q5_0": 2008, "q5_1": 2009}
SHAPES = {  # state, heads, encoder layers, decoder layers
    "tiny": (384, 6, 4, 4),
    "base": (512, 8, 6, 6),
    "small": (768, 12, 12, 12),
    "medium": (1024, 16, 24, 24),
}


def f16_bytes(a):
    return a.astype("<f2").tobytes()


def quantize(kind, a):
    """Blocks of 32 along the last axis, in the ggml block layouts."""
    x = a.reshape(-1, 32).astype(np.float32)
    out = bytearray()
    for row in x:
        if kind == "q8_0":
            amax = np.abs(row).max()
            d = amax / 127.0
            inv = 1.0 / d if d else 0.0
            q = np.round(row * inv).astype(np.int8)
            out += np.float16(d).tobytes() + q.tobytes()
        elif kind in ("q4_0", "q5_0"):
            levels = 8 if kind == "q4_0" else 16
            m = row[np.argmax(np.abs(row))]
            d = m / -levels
            inv = 1.0 / d if d else 0.0
            q = np.minimum(2 * levels - 1, (row * inv + levels + 0.5).astype(np.int32))
            if kind == "q4_0":
                qs = (q[:16] & 0xF) | ((q[16:] & 0xF) << 4)
                out += np.float16(d).tobytes() + qs.astype(np.uint8).tobytes()
            else:
                qh = 0
                for j in range(16):
                    qh |= ((int(q[j]) >> 4) & 1) << j
                    qh |= ((int(q[j + 16]) >> 4) & 1) << (j + 16)
                qs = (q[:16] & 0xF) | ((q[16:] & 0xF) << 4)
                out += np.float16(d).tobytes() + struct.pack("<I", qh) + qs.astype(np.uint8).tobytes()
        else:  # q4_1, q5_1
            levels = 15 if kind == "q4_1" else 31
            lo, hi = row.min(), row.max()
            d = (hi - lo) / levels
            inv = 1.0 / d if d else 0.0
            q = np.minimum(levels, ((row - lo) * inv + 0.5).astype(np.int32))
            qs = (q[:16] & 0xF) | ((q[16:] & 0xF) << 4)
            head = np.float16(d).tobytes() + np.float16(lo).tobytes()
            if kind == "q4_1":
                out += head + qs.astype(np.uint8).tobytes()
            else:
                qh = 0
                for j in range(16):
                    qh |= ((int(q[j]) >> 4) & 1) << j
                    qh |= ((int(q[j + 16]) >> 4) & 1) << (j + 16)
                out += head + struct.pack("<I", qh) + qs.astype(np.uint8).tobytes()
    return bytes(out)


def mel_filters(n_mels, sr=16000, n_fft=400):
    """Triangular filters on the Slaney mel scale, area-normalised."""
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        mel = f / (200.0 / 3)
        log_t = f >= 1000
        mel = np.where(log_t, 15 + np.log(np.maximum(f, 1e-9) / 1000) / (np.log(6.4) / 27), mel)
        return mel

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        f = m * (200.0 / 3)
        return np.where(m >= 15, 1000 * np.exp((np.log(6.4) / 27) * (m - 15)), f)

    fft_freqs = np.linspace(0, sr / 2, n_fft // 2 + 1)
    mel_pts = mel_to_hz(np.linspace(hz_to_mel(0), hz_to_mel(sr / 2), n_mels + 2))
    fdiff = np.diff(mel_pts)
    ramps = mel_pts[:, None] - fft_freqs[None, :]
    weights = np.zeros((n_mels, n_fft // 2 + 1))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_pts[2:n_mels + 2] - mel_pts[:n_mels]))[:, None]
    return weights.astype(np.float32)


def vocabulary(english_only, n_text):
    """Byte tokens, some multi-byte tokens (a Hangul syllable split over two tokens among them)."""
    tokens = [bytes([b]) for b in range(256)]
    extra = [b" the", b" hello", b" world", b" and", b"ing", b" a", b"\xec\x95", b"\x88", "안녕".encode(),
             " 하세요".encode(), b" music", b".", b",", b" you", b" is"]
    i = 0
    while len(tokens) < n_text - 1:
        tokens.append(extra[i] if i < len(extra) else b" w%d" % i)
        i += 1
    tokens.append(b"<|endoftext|>" if english_only else b"")
    return tokens


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True)
    ap.add_argument("--type", default="f16", choices=sorted(TYPES))
    ap.add_argument("--like", choices=sorted(SHAPES))
    ap.add_argument("--state", type=int, default=64)
    ap.add_argument("--heads", type=int, default=2)
    ap.add_argument("--audio-layers", type=int, default=2)
    ap.add_argument("--text-layers", type=int, default=2)
    ap.add_argument("--audio-ctx", type=int, default=1500)
    ap.add_argument("--text-ctx", type=int, default=448)
    ap.add_argument("--mels", type=int, default=80)
    ap.add_argument("--text-tokens", type=int, default=300)
    ap.add_argument("--languages", type=int, default=99)
    ap.add_argument("--english-only", action="store_true")
    ap.add_argument("--real-vocab", action="store_true", help="use the published vocabulary size")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    if args.like:
        args.state, args.heads, args.audio_layers, args.text_layers = SHAPES[args.like]
    if args.real_vocab:
        args.text_tokens = 50257
    rng = np.random.default_rng(args.seed)
    d = args.state
    n_text = args.text_tokens
    if args.english_only:
        n_vocab = n_text + 1607  # eot is the last stored token; 99 unused slots stand for languages
    else:
        n_vocab = n_text + args.languages + 1509

    tensors = []  # (name, pytorch-shaped array, type name)
    ttype = args.type
    quantized = ttype.startswith("q")

    def add(name, array, kind):
        tensors.append((name, np.asarray(array, dtype=np.float32), kind))

    def weight(shape, scale):
        return rng.standard_normal(shape).astype(np.float32) * scale

    def matrix_type(name, ndim):
        if ttype == "f32":
            return "f32"
        skip = {"encoder.conv1.bias", "encoder.conv2.bias", "encoder.positional_embedding",
                "decoder.positional_embedding"}
        if ndim < 2 or name in skip:
            return "f32"
        if quantized and ndim == 2:
            return ttype
        return "f16"

    def linear(prefix, n_in, n_out, bias=True):
        add(prefix + ".weight", weight((n_out, n_in), 1.0 / np.sqrt(n_in)), matrix_type(prefix + ".weight", 2))
        if bias:
            add(prefix + ".bias", weight((n_out,), 0.05), "f32")

    def norm(prefix):
        add(prefix + ".weight", 1.0 + weight((d,), 0.1), "f32")
        add(prefix + ".bias", weight((d,), 0.05), "f32")

    def block(prefix, cross):
        norm(prefix + ".attn_ln")
        linear(prefix + ".attn.query", d, d)
        linear(prefix + ".attn.key", d, d, bias=False)
        linear(prefix + ".attn.value", d, d)
        linear(prefix + ".attn.out", d, d)
        if cross:
            norm(prefix + ".cross_attn_ln")
            linear(prefix + ".cross_attn.query", d, d)
            linear(prefix + ".cross_attn.key", d, d, bias=False)
            linear(prefix + ".cross_attn.value", d, d)
            linear(prefix + ".cross_attn.out", d, d)
        norm(prefix + ".mlp_ln")
        linear(prefix + ".mlp.0", d, 4 * d)
        linear(prefix + ".mlp.2", 4 * d, d)

    # Encoder: sinusoidal positions as in the published models.
    half = d // 2
    inv = np.exp(-np.log(10000) / (half - 1) * np.arange(half))
    t = np.arange(args.audio_ctx)[:, None] * inv[None, :]
    add("encoder.positional_embedding", np.concatenate([np.sin(t), np.cos(t)], axis=1), "f32")
    add("encoder.conv1.weight", weight((d, args.mels, 3), 1.0 / np.sqrt(3 * args.mels)), matrix_type("c", 3))
    add("encoder.conv1.bias", weight((d, 1), 0.05), "f32")
    add("encoder.conv2.weight", weight((d, d, 3), 1.0 / np.sqrt(3 * d)), matrix_type("c", 3))
    add("encoder.conv2.bias", weight((d, 1), 0.05), "f32")
    for i in range(args.audio_layers):
        block("encoder.blocks.%d" % i, False)
    norm("encoder.ln_post")

    add("decoder.positional_embedding", weight((args.text_ctx, d), 1.0), "f32")
    add("decoder.token_embedding.weight", weight((n_vocab, d), 0.35), matrix_type("decoder.token_embedding.weight", 2))
    for i in range(args.text_layers):
        block("decoder.blocks.%d" % i, True)
    norm("decoder.ln")

    with open(args.out, "wb") as f:
        f.write(struct.pack("<I", 0x67676D6C))
        f.write(struct.pack("<11i", n_vocab, args.audio_ctx, d, args.heads, args.audio_layers, args.text_ctx, d,
                            args.heads, args.text_layers, args.mels, FTYPES[ttype]))
        filters = mel_filters(args.mels)
        f.write(struct.pack("<2i", *filters.shape))
        f.write(filters.astype("<f4").tobytes())
        vocab = vocabulary(args.english_only, n_text)
        f.write(struct.pack("<i", len(vocab)))
        for tok in vocab:
            f.write(struct.pack("<I", len(tok)) + tok)
        for name, array, kind in tensors:
            shape = array.shape
            if name in ("encoder.conv1.bias", "encoder.conv2.bias"):
                shape = (shape[0], 1)
            ne = list(reversed(shape))
            raw = name.encode()
            f.write(struct.pack("<3i", len(ne), len(raw), TYPES[kind]))
            f.write(struct.pack("<%di" % len(ne), *ne))
            f.write(raw)
            if kind == "f32":
                f.write(array.astype("<f4").tobytes())
            elif kind == "f16":
                f.write(f16_bytes(array))
            else:
                f.write(quantize(kind, array))


if __name__ == "__main__":
    main()
