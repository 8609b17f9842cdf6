#!/usr/bin/env bash
# Builds the recording player benchmark and measures how long Play takes to be heard, on the test
# sound server of scripts/with-test-services.sh (its speakers' monitor is recorded), then how it
# holds beside `stress-ng --cpu 3` on its own cores against `paplay` of the same sound (the line
# "player-under-load ...").
#   bash bench/recording_player/run.sh [rounds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rounds="${1:-5}"
cmake --preset bench -S "$root" >/dev/null
cmake --build "$root/build-bench" --target recording_player_bench -j3
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
bash "$root/scripts/with-test-services.sh" \
  "$root/build-bench/bench/recording_player/recording_player_bench" --rounds "$rounds" --device velunt_test.monitor
