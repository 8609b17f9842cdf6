#!/usr/bin/python3
"""Independent numpy reference of the Whisper forward pass for a ggml model file.

Reads the model (any tensor type), computes the log-mel window of the audio, the encoder
output, the logits after the start prompt and the greedy tokens of the first window with the
timestamp rules, and writes them to --out-dir:
  mel.f32 ([2*ctx][n_mels]), encoder.f32 ([ctx][state]), logits.f32 ([n_vocab]),
  result.json (language index, tokens, no-speech probability, log-probabilities).
Everything is computed in float64 without any decoder cache, so it checks the C++ code's
numerics and its caching at once.
"""
import argparse
import json
import math
import os
import struct

import numpy as np

BLOCK = {2: (18, 32), 3: (20, 32), 6: (22, 32), 7: (24, 32), 8: (34, 32)}


def dequantize(ttype, raw, count):
    if ttype == 0:
        return np.frombuffer(raw, dtype="<f4").astype(np.float64)
    if ttype == 1:
        return np.frombuffer(raw, dtype="<f2").astype(np.float64)
    size, _ = BLOCK[ttype]
    blocks = np.frombuffer(raw, dtype=np.uint8).reshape(-1, size)
    d = blocks[:, 0:2].copy().view("<f2").astype(np.float64)  # [n,1]
    if ttype == 8:
        q = blocks[:, 2:].view(np.int8).astype(np.float64)
        return (q * d).reshape(-1)
    has_min = ttype in (3, 7)
    m = blocks[:, 2:4].copy().view("<f2").astype(np.float64) if has_min else 0.0
    pos = 4 if has_min else 2
    if ttype in (6, 7):
        qh = blocks[:, pos:pos + 4].copy().view("<u4").astype(np.int64)  # [n,1]
        pos += 4
    qs = blocks[:, pos:pos + 16].astype(np.int64)
    lo = qs & 0xF
    hi = qs >> 4
    if ttype in (6, 7):
        bits = np.arange(16)
        lo = lo | (((qh >> bits) & 1) << 4)
        hi = hi | (((qh >> (bits + 16)) & 1) << 4)
    q = np.concatenate([lo, hi], axis=1).astype(np.float64)
    if has_min:
        return (q * d + m).reshape(-1)
    offset = 8 if ttype == 2 else 16
    return ((q - offset) * d).reshape(-1)


def load(path):
    data = open(path, "rb").read()
    pos = 0

    def ints(n):
        nonlocal pos
        v = struct.unpack_from("<%di" % n, data, pos)
        pos += 4 * n
        return v

    assert struct.unpack_from("<I", data, 0)[0] == 0x67676D6C
    pos = 4
    keys = ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer", "n_text_ctx",
            "n_text_state", "n_text_head", "n_text_layer", "n_mels", "ftype"]
    hp = dict(zip(keys, ints(11)))
    n_mel, n_fft = ints(2)
    filters = np.frombuffer(data, dtype="<f4", count=n_mel * n_fft, offset=pos).reshape(n_mel, n_fft)
    pos += 4 * n_mel * n_fft
    (n_tokens,) = ints(1)
    vocab = []
    for _ in range(n_tokens):
        (length,) = struct.unpack_from("<I", data, pos)
        pos += 4
        vocab.append(data[pos:pos + length])
        pos += length
    weights = {}
    while pos < len(data):
        n_dims, name_len, ttype = ints(3)
        ne = ints(n_dims)
        name = data[pos:pos + name_len].decode()
        pos += name_len
        count = int(np.prod(ne))
        if ttype in (0, 1):
            nbytes = count * (4 if ttype == 0 else 2)
        else:
            size, blk = BLOCK[ttype]
            nbytes = count // blk * size
        values = dequantize(ttype, data[pos:pos + nbytes], count)
        pos += nbytes
        shape = tuple(reversed(ne))
        weights[name] = values.reshape(shape)
    return hp, filters.astype(np.float64), vocab, weights


def log_mel(audio, filters, padding):
    x = np.concatenate([audio.astype(np.float64), np.zeros(padding)])
    x = np.pad(x, 200, mode="reflect")
    n_frames = 1 + (len(x) - 400) // 160
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    idx = np.arange(400)[None, :] + 160 * np.arange(n_frames)[:, None]
    power = np.abs(np.fft.rfft(x[idx] * window, axis=1)) ** 2
    power = power[:-1]
    mel = power @ filters.T
    log_spec = np.log10(np.maximum(mel, 1e-10))
    floor = log_spec.max() - 8.0
    log_spec = np.maximum(log_spec, floor)
    silence = (max(-10.0, floor) + 4.0) / 4.0
    return (log_spec + 4.0) / 4.0, silence


def erf(x):
    # Abramowitz and Stegun 7.1.26: absolute error below 1.5e-7, finer than float32 rounding.
    sign = np.sign(x)
    a = np.abs(x)
    t = 1.0 / (1.0 + 0.3275911 * a)
    poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))))
    return sign * (1.0 - poly * np.exp(-a * a))


def gelu(x):
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))


def layer_norm(x, w, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w + b


def softmax(x, axis=-1):
    e = np.exp(x - x.max(axis=axis, keepdims=True))
    return e / e.sum(axis=axis, keepdims=True)


def mha(W, prefix, x, kv, heads, causal):
    q = x @ W[prefix + ".query.weight"].T + W[prefix + ".query.bias"]
    k = kv @ W[prefix + ".key.weight"].T
    v = kv @ W[prefix + ".value.weight"].T + W[prefix + ".value.bias"]
    d = q.shape[-1]
    dh = d // heads
    out = np.zeros_like(q)
    for h in range(heads):
        s = slice(h * dh, (h + 1) * dh)
        scores = q[:, s] @ k[:, s].T / math.sqrt(dh)
        if causal:
            scores = scores + np.triu(np.full(scores.shape, -np.inf), 1)
        out[:, s] = softmax(scores) @ v[:, s]
    return out @ W[prefix + ".out.weight"].T + W[prefix + ".out.bias"]


def mlp(W, prefix, x):
    h = gelu(x @ W[prefix + ".mlp.0.weight"].T + W[prefix + ".mlp.0.bias"])
    return h @ W[prefix + ".mlp.2.weight"].T + W[prefix + ".mlp.2.bias"]


def conv1d(x, w, b, stride):
    # x: [T][in], w: [out][in][3], padding 1.
    T = x.shape[0]
    xp = np.concatenate([np.zeros((1, x.shape[1])), x, np.zeros((1, x.shape[1]))])
    n_out = (T + 2 - 3) // stride + 1
    y = np.zeros((n_out, w.shape[0]))
    for k in range(3):
        y += xp[k:k + stride * (n_out - 1) + 1:stride] @ w[:, :, k].T
    return y + b.reshape(-1)


def encoder(hp, W, mel_window, ctx):
    x = gelu(conv1d(mel_window, W["encoder.conv1.weight"], W["encoder.conv1.bias"], 1))
    x = gelu(conv1d(x, W["encoder.conv2.weight"], W["encoder.conv2.bias"], 2))
    x = x + W["encoder.positional_embedding"][:ctx]
    for i in range(hp["n_audio_layer"]):
        p = "encoder.blocks.%d" % i
        h = layer_norm(x, W[p + ".attn_ln.weight"], W[p + ".attn_ln.bias"])
        x = x + mha(W, p + ".attn", h, h, hp["n_audio_head"], False)
        x = x + mlp(W, p, layer_norm(x, W[p + ".mlp_ln.weight"], W[p + ".mlp_ln.bias"]))
    return layer_norm(x, W["encoder.ln_post.weight"], W["encoder.ln_post.bias"])


def decoder_logits(hp, W, tokens, enc):
    x = W["decoder.token_embedding.weight"][tokens] + W["decoder.positional_embedding"][:len(tokens)]
    for i in range(hp["n_text_layer"]):
        p = "decoder.blocks.%d" % i
        h = layer_norm(x, W[p + ".attn_ln.weight"], W[p + ".attn_ln.bias"])
        x = x + mha(W, p + ".attn", h, h, hp["n_text_head"], True)
        h = layer_norm(x, W[p + ".cross_attn_ln.weight"], W[p + ".cross_attn_ln.bias"])
        x = x + mha(W, p + ".cross_attn", h, enc, hp["n_text_head"], False)
        x = x + mlp(W, p, layer_norm(x, W[p + ".mlp_ln.weight"], W[p + ".mlp_ln.bias"]))
    x = layer_norm(x, W["decoder.ln.weight"], W["decoder.ln.bias"])
    return x @ W["decoder.token_embedding.weight"].T


def log_softmax(x):
    m = np.max(x)
    if not np.isfinite(m):
        return np.full_like(x, -np.inf)
    return x - (m + np.log(np.sum(np.exp(x - m))))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--model", required=True)
    ap.add_argument("--audio", required=True, help="raw little-endian float32 samples at 16 kHz")
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--language", default="auto", help="language index, or auto")
    ap.add_argument("--sample-len", type=int, default=32)
    ap.add_argument("--no-timestamps", action="store_true")
    ap.add_argument("--audio-ctx", type=int, default=0)
    args = ap.parse_args()

    hp, filters, vocab, W = load(args.model)
    audio = np.fromfile(args.audio, dtype="<f4")
    n_vocab = hp["n_vocab"]
    english_only = vocab[-1] == b"<|endoftext|>"
    eot = len(vocab) - 1 if english_only else len(vocab)
    sot = eot + 1
    tb = n_vocab - 1501
    no_timestamps, no_speech, transcribe = tb - 1, tb - 2, tb - 5
    n_languages = 0 if english_only else min(tb - 6 - (sot + 1), 100)

    ctx = args.audio_ctx or hp["n_audio_ctx"]
    padding = 2 * hp["n_audio_ctx"] * 160
    mel, silence = log_mel(audio, filters, padding)
    content = mel.shape[0] - padding // 160
    seg = min(2 * ctx, content)
    window = np.full((2 * ctx, hp["n_mels"]), silence)
    window[:seg] = mel[:seg]
    enc = encoder(hp, W, window, ctx)

    if english_only:
        language = 0
        prompt = [sot]
    else:
        if args.language == "auto":
            lang_logits = decoder_logits(hp, W, [sot], enc)[-1][sot + 1:sot + 1 + n_languages]
            language = int(np.argmax(lang_logits))
        else:
            language = int(args.language)
        prompt = [sot, sot + 1 + language, transcribe]
    if args.no_timestamps:
        prompt.append(no_timestamps)

    logits_all = decoder_logits(hp, W, prompt, enc)
    first_logits = logits_all[-1]
    no_speech_prob = float(np.exp(log_softmax(logits_all[0])[no_speech]))

    tokens = []
    sum_logprob = 0.0
    logits = first_logits.copy()
    for i in range(args.sample_len):
        logits = logits.copy()
        logits[eot + 1:tb] = -np.inf
        if args.no_timestamps:
            logits[tb:] = -np.inf
        else:
            last_ts = len(tokens) >= 1 and tokens[-1] >= tb
            pen_ts = len(tokens) < 2 or tokens[-2] >= tb
            if last_ts:
                if pen_ts:
                    logits[tb:] = -np.inf
                else:
                    logits[:eot] = -np.inf
            ts = [t for t in tokens if t >= tb]
            if ts:
                last = ts[-1] if (last_ts and not pen_ts) else ts[-1] + 1
                logits[tb:last] = -np.inf
            if not tokens:
                logits[:tb] = -np.inf
            lp = log_softmax(logits)
            ts_lp = np.logaddexp.reduce(lp[tb:])
            if ts_lp > lp[:tb].max():
                logits[:tb] = -np.inf
        lp = log_softmax(logits)
        nxt = int(np.argmax(logits))
        sum_logprob += float(lp[nxt])
        if nxt == eot:
            break
        tokens.append(nxt)
        if i + 1 < args.sample_len:
            logits = decoder_logits(hp, W, prompt + tokens, enc)[-1]

    os.makedirs(args.out_dir, exist_ok=True)
    window.astype("<f4").tofile(os.path.join(args.out_dir, "mel.f32"))
    enc.astype("<f4").tofile(os.path.join(args.out_dir, "encoder.f32"))
    first_logits.astype("<f4").tofile(os.path.join(args.out_dir, "logits.f32"))
    with open(os.path.join(args.out_dir, "result.json"), "w") as f:
        json.dump({"language": language, "prompt": prompt, "tokens": tokens, "no_speech_prob": no_speech_prob,
                   "sum_logprob": sum_logprob, "avg_logprob": sum_logprob / (len(tokens) + 1),
                   "content_frames": int(content)}, f)


if __name__ == "__main__":
    main()
