#!/usr/bin/env bash
# Builds Velunt and runs every test, with the services the tests need.
# Usage: scripts/run-tests.sh [extra ctest arguments]   (VELUNT_PRESET=asan for the sanitizer build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/ensure-deps.sh
preset=${VELUNT_PRESET:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
exec bash scripts/with-test-services.sh ctest --preset "$preset" -j "$(nproc)" "$@"
