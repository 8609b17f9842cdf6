#!/usr/bin/python3
"""Gives a benchmark model folder a tokenizer whose vocabulary holds every word of a text as one
token, as a real tokenizer's large vocabulary does for common words (the one llm_make_model.py
writes has a few hundred entries and splits words into about five tokens each).

  llm_word_tokenizer.py --model DIR --corpus FILE --out DIR

The new folder links the model's weights and carries copies of its configuration with the special
tokens' new ids.
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from llm_make_model import qwen_tokenizer, write_tokenizer_files  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    with open(os.path.join(args.model, "config.json"), encoding="utf-8") as f:
        config = json.load(f)
    if config.get("model_type") != "qwen3":
        sys.exit("only Qwen3 model folders are supported")
    with open(args.corpus, encoding="utf-8") as f:
        corpus = [line.rstrip("\n") for line in f if line.strip()]
    tok, tok_config, special_map, ids = qwen_tokenizer(config["vocab_size"], corpus, whole_words=True)

    os.makedirs(args.out, exist_ok=True)
    for name in os.listdir(args.model):
        if name.endswith(".safetensors") or name.endswith(".safetensors.index.json"):
            link = os.path.join(args.out, name)
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(os.path.abspath(os.path.join(args.model, name)), link)
    config["bos_token_id"] = ids["<|endoftext|>"]
    config["eos_token_id"] = ids["<|im_end|>"]
    with open(os.path.join(args.out, "config.json"), "w", encoding="utf-8") as f:
        json.dump(config, f, indent=4, sort_keys=True)
    with open(os.path.join(args.model, "generation_config.json"), encoding="utf-8") as f:
        generation = json.load(f)
    generation["bos_token_id"] = ids["<|endoftext|>"]
    generation["eos_token_id"] = [ids["<|im_end|>"], ids["<|endoftext|>"]]
    with open(os.path.join(args.out, "generation_config.json"), "w", encoding="utf-8") as f:
        json.dump(generation, f, indent=2)
    write_tokenizer_files(args.out, tok, tok_config, special_map)


if __name__ == "__main__":
    main()
