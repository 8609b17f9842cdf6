#!/usr/bin/env bash
# Builds Velunt and runs every test, with the services the tests need.
# Usage: scripts/run-tests.sh [extra ctest arguments]   (VELUNT_PRESET=asan for the sanitizer build)
# VELUNT_JOBS sets how many compilers and tests run at once (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/ensure-deps.sh
preset=${VELUNT_PRESET:-default}
cmake --preset "$preset" >/dev/null
jobs=${VELUNT_JOBS:-$(nproc)}
cmake --build --preset "$preset" -j "$jobs"
exec bash scripts/with-test-services.sh ctest --preset "$preset" -j "$jobs" "$@"
