#!/usr/bin/python3
"""Writes a tiny language model with random weights in the layout of the 4-bit repositories the
local runner loads: config.json, generation_config.json, tokenizer.json, tokenizer_config.json
(with its chat template), special_tokens_map.json and safetensors weights quantized with the
affine group quantization (uint32 words, lowest nibble first, BF16 scales and biases).

  llm_make_model.py --out DIR --arch qwen3|gemma3 [--shards N] [--seed S] [--dense]
  llm_make_model.py --out DIR --arch qwen3 --size 4b     (the real shapes, for benchmarks)
  llm_make_model.py --out DIR --arch qwen3 --size 4b --layers 24 --hidden 1280 --intermediate 3072 --vocab 512
                                                         (narrower layers of the real kind, a small
                                                          vocabulary: seconds per prefill step)

Architectures: "qwen3" writes a text-only repository (tensors "model.*", tied head); "gemma3"
writes the multimodal layout (config with text_config, tensors "language_model.model.*", a
separate quantized "language_model.lm_head" and vision tensors the runner must skip).
"""
import argparse
import json
import os
import re
import struct
import sys

import numpy as np

# --------------------------------------------------------------------------- safetensors


def bf16_bits(a):
    """float32 -> bfloat16 bit patterns (round to nearest even)."""
    a = np.ascontiguousarray(a, dtype=np.float32)
    u = a.view(np.uint32).astype(np.uint64)
    u = (u + 0x7FFF + ((u >> 16) & 1)) >> 16
    return u.astype(np.uint16)


DTYPE_SIZE = {"BF16": 2, "F16": 2, "F32": 4, "U32": 4}


def tensor_size(t):
    n = DTYPE_SIZE[t[1]]
    for d in t[2]:
        n *= d
    return n


def write_safetensors(path, tensors, metadata=None):
    """tensors: list of (name, dtype string, shape, bytes or a function making them); the data
    is made one tensor at a time while writing."""
    header = {}
    if metadata is not None:
        header["__metadata__"] = metadata
    offset = 0
    for t in tensors:
        size = tensor_size(t)
        header[t[0]] = {"dtype": t[1], "shape": list(t[2]), "data_offsets": [offset, offset + size]}
        offset += size
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for t in tensors:
            data = t[3]() if callable(t[3]) else t[3]
            assert len(data) == tensor_size(t), t[0]
            f.write(data)


# --------------------------------------------------------------------------- quantization


def quantize(w, group_size, bits):
    """Affine group quantization as the converter does it; returns (packed uint32, scales bf16 bits,
    biases bf16 bits)."""
    out_dim, in_dim = w.shape
    n_bins = (1 << bits) - 1
    g = w.reshape(out_dim, in_dim // group_size, group_size).astype(np.float32)
    w_max = g.max(axis=-1, keepdims=True)
    w_min = g.min(axis=-1, keepdims=True)
    mask = np.abs(w_min) > np.abs(w_max)
    scales = np.maximum((w_max - w_min) / n_bins, 1e-7)
    scales = np.where(mask, scales, -scales)
    edge = np.where(mask, w_min, w_max)
    q0 = np.round(edge / scales)
    scales = np.where(q0 != 0, edge / np.where(q0 != 0, q0, 1), scales)
    biases = np.where(q0 == 0, 0, edge)
    # Round the parameters to their stored type before quantizing, so dequantization is exact.
    s16 = bf16_bits(scales)
    b16 = bf16_bits(biases)
    s = (s16.astype(np.uint32) << 16).view(np.float32)
    b = (b16.astype(np.uint32) << 16).view(np.float32)
    q = np.clip(np.round((g - b) / s), 0, n_bins).astype(np.uint32).reshape(out_dim, in_dim)
    per_word = 32 // bits
    q = q.reshape(out_dim, in_dim // per_word, per_word)
    packed = np.zeros((out_dim, in_dim // per_word), dtype=np.uint32)
    for k in range(per_word):
        packed |= q[:, :, k] << np.uint32(bits * k)
    return packed, s16.reshape(out_dim, -1), b16.reshape(out_dim, -1)


# --------------------------------------------------------------------------- tokenizers

CORPUS = [
    "Hello world! The quick brown fox jumps over the lazy dog.",
    "the meeting starts at 10 o'clock, and the team will translate the notes.",
    "We're here, they've gone, I'm fine, it's done, you'll see, he'd know.",
    "안녕하세요 회의를 시작하겠습니다. 오늘 회의는 번역 기능에 대한 것입니다.",
    "안녕하세요 여러분, 회의록을 번역해 주세요.",
    "Translate this sentence into Korean, please. Thank you!",
    "line one\r\nline two\nline three   with spaces\t\ttabs",
    "numbers 12345 and 2026 and 3.14",
]


def bytes_to_unicode():
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return dict(zip(bs, [chr(c) for c in cs]))


def train_bpe(words, vocab, merges_wanted, min_count=2):
    """words: list of symbol lists. Greedy pair merging with deterministic tie-breaking."""
    merges = []
    words = [list(w) for w in words]
    while len(merges) < merges_wanted:
        counts = {}
        for w in words:
            for a, b in zip(w, w[1:]):
                counts[(a, b)] = counts.get((a, b), 0) + 1
        if not counts:
            break
        best = max(counts.items(), key=lambda kv: (kv[1], kv[0]))
        if best[1] < min_count:
            break
        a, b = best[0]
        merged = a + b
        merges.append((a, b))
        if merged not in vocab:
            vocab[merged] = len(vocab)
        new_words = []
        for w in words:
            out = []
            i = 0
            while i < len(w):
                if i + 1 < len(w) and w[i] == a and w[i + 1] == b:
                    out.append(merged)
                    i += 2
                else:
                    out.append(w[i])
                    i += 1
            new_words.append(out)
        words = new_words
    return merges


QWEN_SPLIT = (
    r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+"
)

QWEN_TEMPLATE = (
    "{%- if messages[0].role == 'system' %}{{- '<|im_start|>system\\n' + messages[0].content + '<|im_end|>\\n' }}{%- endif %}"
    "{%- for message in messages %}{%- if message.role == 'user' %}{{- '<|im_start|>' + message.role + '\\n' + message.content + '<|im_end|>' + '\\n' }}"
    "{%- endif %}{%- endfor %}{%- if add_generation_prompt %}{{- '<|im_start|>assistant\\n' }}"
    "{%- if enable_thinking is defined and enable_thinking is false %}{{- '<think>\\n\\n</think>\\n\\n' }}{%- endif %}{%- endif %}"
)

GEMMA_TEMPLATE = (
    "{{ bos_token }}{%- if messages[0]['role'] == 'system' -%}{%- set first_user_prefix = messages[0]['content'] + '\\n\\n' -%}"
    "{%- set loop_messages = messages[1:] -%}{%- else -%}{%- set first_user_prefix = \"\" -%}{%- set loop_messages = messages -%}{%- endif -%}"
    "{%- for message in loop_messages -%}{%- if (message['role'] == 'assistant') -%}{%- set role = \"model\" -%}{%- else -%}"
    "{%- set role = message['role'] -%}{%- endif -%}{{ '<start_of_turn>' + role + '\\n' + (first_user_prefix if loop.first else \"\") }}"
    "{{ message['content'] | trim }}{{ '<end_of_turn>\\n' }}{%- endfor -%}{%- if add_generation_prompt -%}{{'<start_of_turn>model\\n'}}{%- endif -%}"
)


def coarse_words(text):
    """A rough split for training only (the runner's pre-split is exact; merges just need to exist)."""
    out = []
    cur = ""
    for ch in text:
        if cur and (ch.isalnum() != cur[-1].isalnum() or ch == " "):
            out.append(cur)
            cur = ""
        cur += ch
    if cur:
        out.append(cur)
    return out


def qwen_tokenizer(vocab_size, corpus=None, whole_words=False):
    """whole_words: merge until every word of the corpus is one token (a real tokenizer's large
    vocabulary does that for common words)."""
    b2u = bytes_to_unicode()
    vocab = {}
    for b in range(256):
        vocab[b2u[b]] = len(vocab)
    words = []
    for line in corpus or CORPUS:
        # Whole words must be the pieces the runner's pre-split makes (a word with its space).
        pieces = re.findall(r"[^\r\n\w]?[^\W\d_]+|\d| ?[^\s\w]+[\r\n]*|\s+", line) if whole_words else coarse_words(line)
        for w in pieces:
            words.append([b2u[b] for b in w.encode("utf-8")])
    merges = train_bpe(words, vocab, vocab_size - 256 - 16, min_count=1 if whole_words else 2)
    added = []
    for content, special in [("<|endoftext|>", True), ("<|im_start|>", True), ("<|im_end|>", True),
                             ("<think>", False), ("</think>", False)]:
        added.append({"id": len(vocab) + len(added), "content": content, "single_word": False, "lstrip": False,
                      "rstrip": False, "normalized": False, "special": special})
    tok = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "NFC"},
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Split", "pattern": {"Regex": QWEN_SPLIT}, "behavior": "Isolated", "invert": False},
            {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False}]},
        "post_processor": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False},
        "decoder": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": "",
                  "end_of_word_suffix": "", "fuse_unk": False, "byte_fallback": False, "ignore_merges": False,
                  "vocab": vocab, "merges": [a + " " + b for a, b in merges]},
    }
    ids = {a["content"]: a["id"] for a in added}
    config = {
        "add_bos_token": False, "add_prefix_space": False, "bos_token": None, "eos_token": "<|im_end|>",
        "pad_token": "<|endoftext|>", "errors": "replace", "model_max_length": 131072,
        "tokenizer_class": "Qwen2Tokenizer", "unk_token": None, "split_special_tokens": False,
        "added_tokens_decoder": {str(a["id"]): {k: v for k, v in a.items() if k != "id"} for a in added},
        "chat_template": QWEN_TEMPLATE,
    }
    special_map = {"eos_token": {"content": "<|im_end|>"}, "pad_token": {"content": "<|endoftext|>"}}
    return tok, config, special_map, ids


def gemma_tokenizer(vocab_size):
    specials = ["<pad>", "<eos>", "<bos>", "<unk>", "<start_of_turn>", "<end_of_turn>"]
    vocab = {}
    for s in specials:
        vocab[s] = len(vocab)
    for b in range(256):
        vocab["<0x%02X>" % b] = len(vocab)
    words = []
    chars = set()
    for line in CORPUS:
        text = line.replace(" ", "▁")
        chars.update(text)
        words.append(list(text))
    for ch in sorted(chars):
        if ch not in vocab:
            vocab[ch] = len(vocab)
    merges = train_bpe(words, vocab, max(0, vocab_size - len(vocab) - 8))
    added = []
    for i, s in enumerate(specials):
        added.append({"id": i, "content": s, "single_word": False, "lstrip": False, "rstrip": False,
                      "normalized": False, "special": True})
    tok = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "Replace", "pattern": {"String": " "}, "content": "▁"},
        "pre_tokenizer": {"type": "Split", "pattern": {"String": " "}, "behavior": "MergedWithPrevious", "invert": False},
        "post_processor": None,
        "decoder": {"type": "Sequence", "decoders": [
            {"type": "Replace", "pattern": {"String": "▁"}, "content": " "},
            {"type": "ByteFallback"}, {"type": "Fuse"}]},
        "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>", "continuing_subword_prefix": None,
                  "end_of_word_suffix": None, "fuse_unk": True, "byte_fallback": True, "ignore_merges": False,
                  "vocab": vocab, "merges": [[a, b] for a, b in merges]},
    }
    config = {
        "add_bos_token": True, "add_eos_token": False, "bos_token": "<bos>", "eos_token": "<eos>",
        "pad_token": "<pad>", "unk_token": "<unk>", "model_max_length": 1000000000000000019884624838656,
        "tokenizer_class": "GemmaTokenizer", "spaces_between_special_tokens": False,
        "added_tokens_decoder": {str(a["id"]): {k: v for k, v in a.items() if k != "id"} for a in added},
        "chat_template": GEMMA_TEMPLATE,
    }
    special_map = {"bos_token": {"content": "<bos>"}, "eos_token": {"content": "<eos>"},
                   "pad_token": {"content": "<pad>"}, "unk_token": {"content": "<unk>"},
                   "boi_token": "<start_of_image>", "eoi_token": "<end_of_image>", "image_token": "<image_soft_token>"}
    ids = {s: i for i, s in enumerate(specials)}
    return tok, config, special_map, ids


# --------------------------------------------------------------------------- models


def write_tokenizer_files(out, tok, tok_config, special_map):
    for name, content in (("tokenizer.json", tok), ("tokenizer_config.json", tok_config),
                          ("special_tokens_map.json", special_map)):
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            json.dump(content, f, ensure_ascii=False, indent=2)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--arch", choices=["qwen3", "gemma3"], required=True)
    ap.add_argument("--size", choices=["tiny", "4b"], default="tiny")
    ap.add_argument("--shards", type=int, default=1)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--group-size", type=int, default=64)
    ap.add_argument("--bits", type=int, default=4)
    ap.add_argument("--scale-dtype", choices=["BF16", "F16"], default="BF16")
    ap.add_argument("--dense", action="store_true", help="leave the linear layers unquantized (BF16)")
    ap.add_argument("--no-template", action="store_true", help="write no chat template")
    ap.add_argument("--layers", type=int, help="this many layers instead of the size's")
    ap.add_argument("--vocab", type=int, help="a vocabulary of this many tokens instead of the size's")
    ap.add_argument("--hidden", type=int, help="this hidden size instead of the size's")
    ap.add_argument("--intermediate", type=int, help="this feed-forward size instead of the size's")
    args = ap.parse_args()
    rng = np.random.default_rng(args.seed)

    def override(dims):
        if args.layers:
            dims["layers"] = args.layers
        if args.vocab:
            dims["vocab"] = args.vocab
        if args.hidden:
            dims["hidden"] = args.hidden
        if args.intermediate:
            dims["inter"] = args.intermediate
    os.makedirs(args.out, exist_ok=True)

    if args.arch == "qwen3":
        if args.size == "4b":
            dims = dict(hidden=2560, layers=36, heads=32, kv=8, head_dim=128, inter=9728, vocab=151936)
        else:
            dims = dict(hidden=128, layers=2, heads=4, kv=2, head_dim=64, inter=256, vocab=512)
        override(dims)
        tok, tok_config, special_map, ids = qwen_tokenizer(min(dims["vocab"], 480))
        eos = ids["<|im_end|>"]
        text_config = {
            "architectures": ["Qwen3ForCausalLM"], "attention_bias": False, "attention_dropout": 0.0,
            "bos_token_id": ids["<|endoftext|>"], "eos_token_id": eos, "head_dim": dims["head_dim"],
            "hidden_act": "silu", "hidden_size": dims["hidden"], "initializer_range": 0.02,
            "intermediate_size": dims["inter"], "max_position_embeddings": 40960, "max_window_layers": dims["layers"],
            "model_type": "qwen3", "num_attention_heads": dims["heads"], "num_hidden_layers": dims["layers"],
            "num_key_value_heads": dims["kv"], "rms_norm_eps": 1e-06, "rope_scaling": None, "rope_theta": 1000000,
            "sliding_window": None, "tie_word_embeddings": True, "torch_dtype": "bfloat16",
            "use_cache": True, "use_sliding_window": False, "vocab_size": dims["vocab"],
        }
        config = dict(text_config)
        prefix = "model."
        head = None
        generation = {"bos_token_id": ids["<|endoftext|>"], "do_sample": True,
                      "eos_token_id": [eos, ids["<|endoftext|>"]], "temperature": 0.6, "top_k": 20, "top_p": 0.95}
    else:
        if args.size == "4b":
            dims = dict(hidden=2560, layers=34, heads=8, kv=4, head_dim=256, inter=10240, vocab=262208, window=1024,
                        qpas=256)
        else:
            dims = dict(hidden=128, layers=7, heads=2, kv=1, head_dim=64, inter=192, vocab=448, window=4, qpas=64)
        override(dims)
        tok, tok_config, special_map, ids = gemma_tokenizer(min(dims["vocab"], 440))
        text_config = {
            "hidden_size": dims["hidden"], "intermediate_size": dims["inter"], "model_type": "gemma3_text",
            "num_hidden_layers": dims["layers"], "rope_scaling": {"factor": 8.0, "rope_type": "linear"},
            "sliding_window": dims["window"], "head_dim": dims["head_dim"], "num_attention_heads": dims["heads"],
            "num_key_value_heads": dims["kv"], "query_pre_attn_scalar": dims["qpas"], "vocab_size": dims["vocab"],
            "rms_norm_eps": 1e-06, "rope_theta": 1000000.0, "rope_local_base_freq": 10000.0,
            "sliding_window_pattern": 6, "max_position_embeddings": 131072,
        }
        config = {
            "architectures": ["Gemma3ForConditionalGeneration"], "boi_token_index": 255999,
            "eoi_token_index": 256000, "eos_token_id": [ids["<eos>"], ids["<end_of_turn>"]],
            "image_token_index": 262144, "mm_tokens_per_image": 256, "model_type": "gemma3",
            "text_config": text_config,
            "vision_config": {"hidden_size": 64, "image_size": 32, "intermediate_size": 64, "model_type": "siglip_vision_model",
                              "num_attention_heads": 2, "num_hidden_layers": 1, "patch_size": 16},
        }
        prefix = "language_model.model."
        head = "language_model.lm_head"
        generation = {"bos_token_id": ids["<bos>"], "cache_implementation": "hybrid", "do_sample": True,
                      "eos_token_id": [ids["<eos>"], ids["<end_of_turn>"]], "pad_token_id": 0, "top_k": 64, "top_p": 0.95}

    quant = {"group_size": args.group_size, "bits": args.bits}
    if not args.dense:
        config["quantization"] = dict(quant)
        config["quantization_config"] = dict(quant)

    H, L, NH, KV, HD, I, V = (dims[k] for k in ["hidden", "layers", "heads", "kv", "head_dim", "inter", "vocab"])
    tensors = []
    scale_dtype = args.scale_dtype

    def f16_bits(a):
        return np.asarray(a, dtype=np.float32).astype(np.float16).view(np.uint16)

    def add_linear(name, out_dim, in_dim, std):
        if args.size == "4b":
            # Benchmark shapes: random packed words and small random scales, made while writing
            # (quantizing billions of random weights would take long and add nothing).
            words = in_dim * args.bits // 32
            groups = in_dim // args.group_size
            tensors.append((name + ".weight", "U32", (out_dim, words),
                            lambda: rng.integers(0, 2**32, size=(out_dim, words), dtype=np.uint32).tobytes()))
            tensors.append((name + ".scales", "BF16", (out_dim, groups),
                            lambda: bf16_bits(rng.random((out_dim, groups), dtype=np.float32) * 0.004 + 0.001).tobytes()))
            tensors.append((name + ".biases", "BF16", (out_dim, groups),
                            lambda: bf16_bits(rng.random((out_dim, groups), dtype=np.float32) * -0.03).tobytes()))
            return
        w = (rng.standard_normal((out_dim, in_dim), dtype=np.float32) * std).astype(np.float32)
        if args.dense:
            tensors.append((name + ".weight", "BF16", (out_dim, in_dim), bf16_bits(w).tobytes()))
            return
        packed, s, b = quantize(w, args.group_size, args.bits)
        if scale_dtype == "F16":
            s = f16_bits((s.astype(np.uint32) << 16).view(np.float32))
            b = f16_bits((b.astype(np.uint32) << 16).view(np.float32))
        tensors.append((name + ".weight", "U32", packed.shape, packed.tobytes()))
        tensors.append((name + ".scales", scale_dtype, s.shape, s.tobytes()))
        tensors.append((name + ".biases", scale_dtype, b.shape, b.tobytes()))

    def add_norm(name, dim, center):
        w = (center + rng.standard_normal(dim, dtype=np.float32) * 0.1).astype(np.float32)
        tensors.append((name, "BF16", (dim,), bf16_bits(w).tobytes()))

    norm_center = 0.0 if args.arch == "gemma3" else 1.0
    add_linear(prefix + "embed_tokens", V, H, 1.0)
    for i in range(L):
        p = "%slayers.%d." % (prefix, i)
        add_linear(p + "self_attn.q_proj", NH * HD, H, 0.15)
        add_linear(p + "self_attn.k_proj", KV * HD, H, 0.15)
        add_linear(p + "self_attn.v_proj", KV * HD, H, 0.15)
        add_linear(p + "self_attn.o_proj", H, NH * HD, 0.1)
        add_linear(p + "mlp.gate_proj", I, H, 0.15)
        add_linear(p + "mlp.up_proj", I, H, 0.15)
        add_linear(p + "mlp.down_proj", H, I, 0.1)
        add_norm(p + "self_attn.q_norm.weight", HD, norm_center)
        add_norm(p + "self_attn.k_norm.weight", HD, norm_center)
        add_norm(p + "input_layernorm.weight", H, norm_center)
        add_norm(p + "post_attention_layernorm.weight", H, norm_center)
        if args.arch == "gemma3":
            add_norm(p + "pre_feedforward_layernorm.weight", H, norm_center)
            add_norm(p + "post_feedforward_layernorm.weight", H, norm_center)
    add_norm(prefix + "norm.weight", H, norm_center)
    if head is not None:
        add_linear(head, V, H, 0.5)
        # The vision tower and projector: present in the file, never read by the text runner.
        tensors.append(("vision_tower.vision_model.embeddings.patch_embedding.weight", "BF16", (64, 3, 16, 16),
                        bf16_bits(rng.standard_normal((64, 3, 16, 16), dtype=np.float32)).tobytes()))
        tensors.append(("multi_modal_projector.mm_input_projection_weight", "BF16", (64, H),
                        bf16_bits(rng.standard_normal((64, H), dtype=np.float32)).tobytes()))

    tensors.sort(key=lambda t: t[0])
    shards = max(1, args.shards)
    weight_map = {}
    total = sum(tensor_size(t) for t in tensors)
    if shards == 1:
        write_safetensors(os.path.join(args.out, "model.safetensors"), tensors, {"format": "mlx"})
        for t in tensors:
            weight_map[t[0]] = "model.safetensors"
    else:
        per = (len(tensors) + shards - 1) // shards
        for s in range(shards):
            name = "model-%05d-of-%05d.safetensors" % (s + 1, shards)
            part = tensors[s * per:(s + 1) * per]
            write_safetensors(os.path.join(args.out, name), part, {"format": "mlx"})
            for t in part:
                weight_map[t[0]] = name
    with open(os.path.join(args.out, "model.safetensors.index.json"), "w") as f:
        json.dump({"metadata": {"total_size": total}, "weight_map": dict(sorted(weight_map.items()))}, f, indent=4)

    with open(os.path.join(args.out, "config.json"), "w") as f:
        json.dump(config, f, indent=4, sort_keys=True)
    with open(os.path.join(args.out, "generation_config.json"), "w") as f:
        json.dump(generation, f, indent=2)
    if args.no_template:
        tok_config.pop("chat_template", None)
    write_tokenizer_files(args.out, tok, tok_config, special_map)
    return 0


if __name__ == "__main__":
    sys.exit(main())
