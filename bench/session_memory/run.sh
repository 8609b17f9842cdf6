#!/usr/bin/env bash
# Builds the session memory benchmark and runs a long session fed fast (an hour of content by
# default), printing the memory every simulated 10 minutes and the growth per 10 minutes after the
# first 10. Runs in the offscreen platform unless a display is given (DISPLAY set and
# QT_QPA_PLATFORM=xcb). Goal: under 2 MB per 10 minutes after the first 10.
#   bash bench/session_memory/run.sh [minutes] [more options of session_memory_bench]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
minutes="${1:-60}"
shift || true
cmake --preset bench -S "$root" >/dev/null
cmake --build "$root/build-bench" --target session_memory_bench -j3
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"$root/build-bench/bench/session_memory/session_memory_bench" --minutes "$minutes" "$@"
