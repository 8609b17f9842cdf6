#!/usr/bin/env bash
# Builds the runner benchmark, writes a random model at the real Qwen3-4B-4bit shapes (about
# 2.3 GB, once) and measures prefill (512 tokens) and generation speed for 1, 4 and 8 threads,
# with the prefill's time by stage, then a summary-sized prefill (4,096 tokens at 8 threads), how
# long a 20-word sentence's translation takes at 8 threads, with and without the kept prompt start
# (with the model's own tokenizer and with one that keeps words whole, see
# translation_latency.cpp), and how long a local summary of a 5,000-grapheme transcript waits for
# its first token (see summary_latency.cpp). Ratios against the reference engine are printed only
# from a side-by-side run on this machine (below); figures from another machine say nothing here.
#   bash bench/llm/run.sh [model folder]
#
# Side by side with the reference engine (its llama-bench, built elsewhere, and a GGUF of the same
# shapes quantized to Q4_0): the two run in turns, A B A B, ROUNDS times (3), and each ratio comes
# from one round, printed with the load average of that round; the long prefill likewise.
#   REFERENCE_BENCH=/path/llama-bench REFERENCE_MODEL=/path/model.gguf bash bench/llm/run.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
model="${1:-${TMPDIR:-/tmp}/velunt-bench-qwen3-4b}"
threads="${THREADS:-1,4,8}"
prompt="${PROMPT:-512}"
generate="${GENERATE:-32}"
long_prompt="${LONG_PROMPT:-4096}"
long_threads="${LONG_THREADS:-8}"
rounds="${ROUNDS:-3}"
if [[ ! -f "$model/model.safetensors" ]]; then
  /usr/bin/python3 "$root/tools/llm_make_model.py" --out "$model" --arch qwen3 --size 4b
fi
cmake --preset bench -S "$root" >/dev/null
cmake --build "$root/build-bench" --target llm_bench llm_translation_latency llm_summary_latency -j4
bench="$root/build-bench/bench/llm/llm_bench"
# The translation latency, with the random model's own tokenizer (about five tokens a word) and
# with one that keeps the texts' words whole, as the real tokenizer does (about the real length).
translation() {
  local latency="$root/build-bench/bench/llm/llm_translation_latency" words="$model-words"
  "$latency" --model "$model" --threads 8 --reply 32 --rounds 2
  if [[ ! -f "$words/tokenizer.json" ]]; then
    "$latency" --corpus >"$model.corpus.txt"
    /usr/bin/python3 "$root/tools/llm_word_tokenizer.py" --model "$model" --corpus "$model.corpus.txt" --out "$words"
  fi
  "$latency" --model "$words" --threads 8 --reply 32 --rounds 2
}
# The summary's wait for its first token, on a copy of the folder whose tokenizer keeps the
# transcript's words whole (the random model's own makes about three tokens of a Korean syllable).
summary() {
  local latency="$root/build-bench/bench/llm/llm_summary_latency" words="$model-summary-words"
  if [[ ! -f "$words/tokenizer.json" ]]; then
    "$latency" --corpus >"$model.summary-corpus.txt"
    /usr/bin/python3 "$root/tools/llm_word_tokenizer.py" --model "$model" --corpus "$model.summary-corpus.txt" --out "$words"
  fi
  "$latency" --model "$words" --threads 8 --rounds 2
}
if [[ -z "${REFERENCE_BENCH:-}" || -z "${REFERENCE_MODEL:-}" ]]; then
  "$bench" --model "$model" --threads "$threads" --prompt "$prompt" --generate "$generate"
  "$bench" --model "$model" --threads "$long_threads" --prompt "$long_prompt" --generate 0
  translation
  summary
  exit 0
fi

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for round in $(seq "$rounds"); do
  for t in ${threads//,/ }; do
    load_before="$(cut -d' ' -f1 /proc/loadavg)"
    "$bench" --model "$model" --threads "$t" --prompt "$prompt" --generate "$generate" >"$out/ours" 2>&1
    "$REFERENCE_BENCH" -m "$REFERENCE_MODEL" -t "$t" -p "$prompt" -n "$generate" -r 1 -o csv >"$out/ref" 2>/dev/null
    load_after="$(cut -d' ' -f1 /proc/loadavg)"
    # Ours: "threads prefill generate ms load"; the reference's CSV: n_prompt, n_gen and avg_ts columns.
    read -r pre gen < <(awk -v t="$t" '$1 == t && NF >= 4 { print $2, $3; exit }' "$out/ours")
    ref_pre="$(awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { gsub(/"/, "", $i); c[$i] = i } next }
      { gsub(/"/, "") } $c["n_prompt"] > 0 && $c["n_gen"] == 0 { print $c["avg_ts"] }' "$out/ref")"
    ref_gen="$(awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { gsub(/"/, "", $i); c[$i] = i } next }
      { gsub(/"/, "") } $c["n_gen"] > 0 && $c["n_prompt"] == 0 { print $c["avg_ts"] }' "$out/ref")"
    awk -v r="$round" -v t="$t" -v p="$pre" -v g="$gen" -v rp="$ref_pre" -v rg="$ref_gen" -v l0="$load_before" -v l1="$load_after" \
      'BEGIN { printf "round %d, %d threads: prefill %.1f vs %.1f tok/s (%.2fx), generation %.2f vs %.2f tok/s (%.2fx), load %s-%s\n",
               r, t, p, rp, (rp > 0 ? p / rp : 0), g, rg, (rg > 0 ? g / rg : 0), l0, l1 }'
  done
done
# The summary-sized prompt, prefill only.
for round in $(seq "$rounds"); do
  load_before="$(cut -d' ' -f1 /proc/loadavg)"
  "$bench" --model "$model" --threads "$long_threads" --prompt "$long_prompt" --generate 0 >"$out/ours" 2>&1
  "$REFERENCE_BENCH" -m "$REFERENCE_MODEL" -t "$long_threads" -p "$long_prompt" -n 0 -r 1 -o csv >"$out/ref" 2>/dev/null
  load_after="$(cut -d' ' -f1 /proc/loadavg)"
  pre="$(awk -v t="$long_threads" '$1 == t && NF >= 4 { print $2; exit }' "$out/ours")"
  ref_pre="$(awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { gsub(/"/, "", $i); c[$i] = i } next }
    { gsub(/"/, "") } $c["n_prompt"] > 0 && $c["n_gen"] == 0 { print $c["avg_ts"] }' "$out/ref")"
  awk -v r="$round" -v t="$long_threads" -v n="$long_prompt" -v p="$pre" -v rp="$ref_pre" -v l0="$load_before" -v l1="$load_after" \
    'BEGIN { printf "round %d, %d threads: prefill of %d tokens %.1f vs %.1f tok/s (%.2fx), load %s-%s\n",
             r, t, n, p, rp, (rp > 0 ? p / rp : 0), l0, l1 }'
  grep -A 13 '^prefill of' "$out/ours"
done
translation
summary
