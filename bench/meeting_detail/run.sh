#!/usr/bin/env bash
# Builds the meeting detail benchmark and opens the detail pane of stored meetings of 200, 1,000
# and 5,000 segments, each a few times, measuring the longest time the main thread answered no
# event while the pane opened and filled in. Runs in the offscreen platform unless a display is
# given (DISPLAY set and QT_QPA_PLATFORM=xcb).
#   bash bench/meeting_detail/run.sh [rounds] [segment counts, comma-separated]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rounds="${1:-5}"
sizes="${2:-200,1000,5000}"
cmake --preset bench -S "$root" >/dev/null
cmake --build "$root/build-bench" --target meeting_detail_bench -j3
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"$root/build-bench/bench/meeting_detail/meeting_detail_bench" --rounds "$rounds" --sizes "$sizes"
