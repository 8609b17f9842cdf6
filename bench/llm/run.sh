#!/usr/bin/env bash
# Builds the runner benchmark, writes a random model at the real Qwen3-4B-4bit shapes (about
# 2.3 GB, once) and measures prefill and generation speed for 1 to 8 threads, then how long a
# 20-word sentence's translation takes at 8 threads, with and without the kept prompt start.
#   bash bench/llm/run.sh [model folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
model="${1:-${TMPDIR:-/tmp}/velunt-bench-qwen3-4b}"
if [[ ! -f "$model/model.safetensors" ]]; then
  /usr/bin/python3 "$root/tools/llm_make_model.py" --out "$model" --arch qwen3 --size 4b
fi
cmake --preset bench -S "$root" >/dev/null
cmake --build "$root/build-bench" --target llm_bench llm_translation_latency -j4
"$root/build-bench/bench/llm/llm_bench" --model "$model" --threads 1,2,4,8 --prompt 128 --generate 32
"$root/build-bench/bench/llm/llm_translation_latency" --model "$model" --threads 8 --reply 32 --rounds 2
