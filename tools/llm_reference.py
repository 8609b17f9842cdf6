#!/usr/bin/python3
"""Independent numpy reference of the local runner's text decoders (Qwen3, Gemma 3): reads a model
folder written by llm_make_model.py (or any repository of the same layout), runs the given tokens
from position 0 in float64 and writes the logits of every position as little-endian float32
[tokens][vocab].

  llm_reference.py --model DIR --tokens 1,2,3 --out logits.f32
"""
import argparse
import json
import os
import struct
import sys

import numpy as np


def read_safetensors(path):
    with open(path, "rb") as f:
        raw = f.read()
    n = struct.unpack("<Q", raw[:8])[0]
    header = json.loads(raw[8:8 + n])
    base = 8 + n
    out = {}
    for name, e in header.items():
        if name == "__metadata__":
            continue
        b, end = e["data_offsets"]
        buf = raw[base + b:base + end]
        dt = e["dtype"]
        if dt == "BF16":
            a = (np.frombuffer(buf, dtype=np.uint16).astype(np.uint32) << 16).view(np.float32)
        elif dt == "F16":
            a = np.frombuffer(buf, dtype=np.float16).astype(np.float32)
        elif dt == "F32":
            a = np.frombuffer(buf, dtype=np.float32)
        elif dt == "U32":
            a = np.frombuffer(buf, dtype=np.uint32)
        else:
            raise SystemExit("unsupported dtype " + dt)
        out[name] = a.reshape(e["shape"])
    return out


def load_weights(folder):
    index = os.path.join(folder, "model.safetensors.index.json")
    files = sorted(set(json.load(open(index))["weight_map"].values())) if os.path.exists(index) else ["model.safetensors"]
    w = {}
    for f in files:
        w.update(read_safetensors(os.path.join(folder, f)))
    return w


def dense(w, name, bits, group):
    """The float64 matrix of module `name` (dequantized when it has scales)."""
    if name + ".scales" not in w:
        return w[name + ".weight"].astype(np.float64)
    packed = w[name + ".weight"]
    scales = w[name + ".scales"].astype(np.float64)
    biases = w[name + ".biases"].astype(np.float64)
    out_dim = packed.shape[0]
    per = 32 // bits
    q = np.stack([(packed >> np.uint32(bits * k)) & np.uint32((1 << bits) - 1) for k in range(per)], axis=-1)
    q = q.reshape(out_dim, -1).astype(np.float64)
    in_dim = q.shape[1]
    q = q.reshape(out_dim, in_dim // group, group)
    return (q * scales[:, :, None] + biases[:, :, None]).reshape(out_dim, in_dim)


def rms(x, weight, eps):
    return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps) * weight


def rope(x, positions, theta, factor):
    # x: [T, H, D], rotate-half pairs (i, i + D/2)
    d = x.shape[-1]
    inv = 1.0 / theta ** (np.arange(0, d, 2, dtype=np.float64) / d)
    ang = (positions[:, None] / factor) * inv[None, :]
    cos = np.cos(ang)[:, None, :]
    sin = np.sin(ang)[:, None, :]
    a, b = x[..., : d // 2], x[..., d // 2:]
    return np.concatenate([a * cos - b * sin, b * cos + a * sin], axis=-1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--tokens", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    tokens = [int(t) for t in args.tokens.split(",") if t]
    cfg = json.load(open(os.path.join(args.model, "config.json")))
    q = cfg.get("quantization", {"group_size": 64, "bits": 4})
    bits, group = q["bits"], q["group_size"]
    w = load_weights(args.model)
    gemma = cfg["model_type"] in ("gemma3", "gemma3_text")
    tc = cfg.get("text_config", cfg) if cfg["model_type"] == "gemma3" else cfg
    prefix = "language_model.model." if cfg["model_type"] == "gemma3" else "model."
    H, L, NH, KV, HD = tc["hidden_size"], tc["num_hidden_layers"], tc["num_attention_heads"], tc["num_key_value_heads"], tc["head_dim"]
    eps = tc.get("rms_norm_eps", 1e-6)

    def norm_w(name):
        v = w[name].astype(np.float64)
        return 1.0 + v if gemma else v

    T = len(tokens)
    pos = np.arange(T, dtype=np.float64)
    emb = dense(w, prefix + "embed_tokens", bits, group)
    x = emb[tokens]
    if gemma:
        s = np.float32(np.sqrt(np.float32(H)))
        s = float(((np.array([s], dtype=np.float32).view(np.uint32) + 0x7FFF + ((np.array([s], dtype=np.float32).view(np.uint32) >> 16) & 1)) & 0xFFFF0000).view(np.float32)[0])
        x = x * s
    for i in range(L):
        p = "%slayers.%d." % (prefix, i)
        sliding = gemma and (i + 1) % tc.get("sliding_window_pattern", 6) != 0
        h = rms(x, norm_w(p + "input_layernorm.weight"), eps)
        qh = (h @ dense(w, p + "self_attn.q_proj", bits, group).T).reshape(T, NH, HD)
        kh = (h @ dense(w, p + "self_attn.k_proj", bits, group).T).reshape(T, KV, HD)
        vh = (h @ dense(w, p + "self_attn.v_proj", bits, group).T).reshape(T, KV, HD)
        qh = rms(qh, norm_w(p + "self_attn.q_norm.weight"), eps)
        kh = rms(kh, norm_w(p + "self_attn.k_norm.weight"), eps)
        if gemma:
            if sliding:
                theta, factor = tc.get("rope_local_base_freq", 10000.0), 1.0
            else:
                theta = tc.get("rope_theta", 1e6)
                rs = tc.get("rope_scaling") or {}
                factor = rs.get("factor", 1.0) if rs.get("rope_type", rs.get("type")) == "linear" else 1.0
            scale = tc.get("query_pre_attn_scalar", 256) ** -0.5
        else:
            theta, factor = cfg.get("rope_theta", 1e6), 1.0
            scale = HD ** -0.5
        qh = rope(qh, pos, theta, factor)
        kh = rope(kh, pos, theta, factor)
        rep = NH // KV
        kf = np.repeat(kh, rep, axis=1)
        vf = np.repeat(vh, rep, axis=1)
        scores = np.einsum("thd,shd->hts", qh, kf) * scale
        tq = np.arange(T)[:, None]
        ts = np.arange(T)[None, :]
        allowed = ts <= tq
        if sliding:
            allowed &= ts > tq - tc["sliding_window"]
        scores = np.where(allowed[None], scores, -np.inf)
        scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
        scores /= scores.sum(axis=-1, keepdims=True)
        att = np.einsum("hts,shd->thd", scores, vf).reshape(T, NH * HD)
        o = att @ dense(w, p + "self_attn.o_proj", bits, group).T
        if gemma:
            o = rms(o, norm_w(p + "post_attention_layernorm.weight"), eps)
            x = x + o
            h = rms(x, norm_w(p + "pre_feedforward_layernorm.weight"), eps)
        else:
            x = x + o
            h = rms(x, norm_w(p + "post_attention_layernorm.weight"), eps)
        g = h @ dense(w, p + "mlp.gate_proj", bits, group).T
        u = h @ dense(w, p + "mlp.up_proj", bits, group).T
        if gemma:
            act = 0.5 * g * (1 + np.tanh(np.sqrt(2 / np.pi) * (g + 0.044715 * g ** 3)))
        else:
            act = g / (1 + np.exp(-g))
        m = (act * u) @ dense(w, p + "mlp.down_proj", bits, group).T
        if gemma:
            m = rms(m, norm_w(p + "post_feedforward_layernorm.weight"), eps)
        x = x + m
    x = rms(x, norm_w(prefix + "norm.weight"), eps)
    head = "language_model.lm_head" if (gemma and "language_model.lm_head.weight" in w) else None
    if head is None and "lm_head.weight" in w and not cfg.get("tie_word_embeddings", True):
        head = "lm_head"
    logits = x @ (dense(w, head, bits, group) if head else emb).T
    logits.astype("<f4").tofile(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
