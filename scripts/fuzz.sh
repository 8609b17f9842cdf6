#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang + libFuzzer + sanitizers), seeds them from a tiny
# model made by tools/llm_make_model.py and runs each one for a while.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target ...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_realtime_events fuzz_safetensors fuzz_tokenizer fuzz_model_config)

cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

corpus=build-fuzz/corpus
if [ ! -d "$corpus/model" ]; then
  mkdir -p "$corpus"
  "${PYTHON:-/usr/bin/python3}" tools/llm_make_model.py --out "$corpus/model" --arch qwen3 >/dev/null
fi
seed() {  # seed <target> <file>...
  local target=$1
  shift
  mkdir -p "$corpus/$target"
  for f in "$@"; do if [ -f "$f" ]; then cp "$f" "$corpus/$target/"; fi; done
}
seed fuzz_safetensors "$corpus"/model/*.safetensors
seed fuzz_tokenizer "$corpus/model/tokenizer.json"
seed fuzz_model_config "$corpus/model/config.json"
mkdir -p "$corpus/fuzz_realtime_events"
cat > "$corpus/fuzz_realtime_events/session.txt" <<'EVENTS'
{"type":"input_audio_buffer.speech_started","item_id":"a","audio_start_ms":1500}
{"type":"conversation.item.input_audio_transcription.delta","item_id":"a","delta":"Hel"}
{"type":"input_audio_buffer.speech_stopped","item_id":"a","audio_end_ms":2600}
{"type":"conversation.item.input_audio_transcription.completed","item_id":"a","transcript":"Hello"}
{"type":"error","error":{"message":"bad"}}
EVENTS

for target in "${targets[@]}"; do
  mkdir -p "$corpus/$target"
  echo "== $target ($seconds s)"
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 "$corpus/$target"
done
