#!/usr/bin/env bash
# Builds Velunt (installing what it needs) and starts it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/ensure-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target velunt
exec ./build/velunt "$@"
