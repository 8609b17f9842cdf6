#!/usr/bin/env bash
# Builds the streaming benchmark, writes a base-sized random-weight model (once) and plays ten
# minutes of espeak-ng speech through the Whisper engine twice: decoding as the product does, and
# with every window capped at a fixed number of tokens. Each mode keeps its figures in a JSON file
# beside the program; the next run prints its ratios against them.
#   bash bench/whisper_stream/run.sh [minutes] [tokens per window] [minutes of the as-is run]
# Decoding as-is with random weights runs every window to the length cap (and through every
# temperature fallback of a final), many times slower than real time: give it fewer minutes on a
# busy machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
minutes="${1:-10}"
tokens="${2:-32}"
as_is_minutes="${3:-$minutes}"
model="${TMPDIR:-/tmp}/velunt-bench-whisper-base-f16.bin"
if [[ ! -f "$model" ]]; then
  /usr/bin/python3 "$root/tools/whisper_make_model.py" --like base --real-vocab --type f16 --out "$model"
fi
cmake --preset bench -S "$root" >/dev/null
cmake --build "$root/build-bench" --target whisper_stream_bench -j4
bench="$root/build-bench/bench/whisper_stream/whisper_stream_bench"
figures="$root/build-bench/bench/whisper_stream"
"$bench" --model "$model" --minutes "$minutes" --tokens "$tokens" --figures "$figures/figures-tokens$tokens.json"
echo
"$bench" --model "$model" --minutes "$as_is_minutes" --figures "$figures/figures-as-is.json"
