#!/usr/bin/env bash
# Builds the system lane benchmark and measures what leaving our own playback out costs: the
# lane's added latency and the CPU time of this process and of the sound server, with 1 and 10
# other programs playing, against recording the output's whole monitor. On the test sound server
# of scripts/with-test-services.sh.
#   bash bench/system_lane/run.sh [seconds per case]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-10}"
cmake --preset bench -S "$root" >/dev/null
cmake --build "$root/build-bench" --target system_lane_bench -j3
bash "$root/scripts/with-test-services.sh" "$root/build-bench/bench/system_lane/system_lane_bench" --seconds "$seconds"
