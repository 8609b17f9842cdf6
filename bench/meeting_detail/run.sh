#!/usr/bin/env bash
# Builds the meeting detail benchmark and opens the detail pane of stored meetings of 1,000, 5,000
# and 20,000 segments with a recording, pressing Play while the transcript fills in, on the test
# services of scripts/with-test-services.sh (their speakers' monitor is recorded): first in the
# offscreen platform, then on their X11 display (Xvfb). Each size and platform ends with a line
#   fill <platform> <segments> total-busy-ms <N> longest-ms <N> resize-ms <N> play-heard-ms <N>
#   bash bench/meeting_detail/run.sh [rounds] [segment counts, comma-separated] [platforms]
# (platforms: "offscreen xcb" unless given)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rounds="${1:-3}"
sizes="${2:-1000,5000,20000}"
platforms="${3:-offscreen xcb}"
cmake --preset bench -S "$root" >/dev/null
cmake --build "$root/build-bench" --target meeting_detail_bench -j3
bench="$root/build-bench/bench/meeting_detail/meeting_detail_bench"
bash "$root/scripts/with-test-services.sh" bash -c '
  bench=$1 rounds=$2 sizes=$3 platforms=$4
  for platform in $platforms; do
    if [[ $platform == xcb ]]; then
      [[ -n ${VELUNT_TEST_DISPLAY:-} ]] || { echo "no X11 display: xcb skipped" >&2; continue; }
      export DISPLAY=$VELUNT_TEST_DISPLAY
    fi
    QT_QPA_PLATFORM=$platform "$bench" --rounds "$rounds" --sizes "$sizes" --device velunt_test.monitor
  done' meeting-detail-bench "$bench" "$rounds" "$sizes" "$platforms"
