#!/usr/bin/env bash
# Builds Velunt (installing what it needs) and starts it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/ensure-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target velunt
cat <<'MSG'
Velunt is running. Its icon is in the system tray: click it for the menu (세션 시작 starts a
session, 미팅 노트… opens the meetings, 설정… the settings, 종료 quits). On a desktop without a
tray, Velunt opens its overlay's start choice instead, and running this command again brings
it forward. Quit from the tray menu (종료) or with Ctrl+C here.
MSG
exec ./build/velunt "$@"
