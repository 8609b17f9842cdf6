#!/usr/bin/env bash
# Builds Velunt when needed (installing what it needs) and starts it.
# When nothing changed since the last run it starts the program at once: the packages are checked
# only when the package list or the installed packages changed, CMake configures only a build
# folder that has none yet (the build itself re-runs it when a CMakeLists.txt changes), and the
# build runs only when a source is newer than the last build.
# VELUNT_JOBS sets how many compilers run at once (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=build
mkdir -p "$build"

deps_stamp=$build/.packages-checked
if [[ ! -f $deps_stamp || scripts/packages.txt -nt $deps_stamp || /var/lib/dpkg/status -nt $deps_stamp ]]; then
  bash scripts/ensure-deps.sh
  touch "$deps_stamp"
fi

built_stamp=$build/.velunt-built
if [[ ! -x $build/velunt || ! -f $built_stamp || ! -f $build/build.ninja ||
      -n $(find src resources cmake CMakeLists.txt CMakePresets.json -newer "$built_stamp" -print -quit) ]]; then
  [[ -f $build/build.ninja ]] || cmake --preset default >/dev/null
  cmake --build --preset default -j "${VELUNT_JOBS:-$(nproc)}" --target velunt
  touch "$built_stamp"
fi

cat <<'MSG'
Velunt is running. Its icon is in the system tray: click it for the menu (start a session, open
the meeting notes or the settings, quit). On a desktop without a tray, Velunt opens its overlay's
start choice instead, and running this command again brings it forward. Quit from the tray menu
or with Ctrl+C here. The program itself is build/velunt; to install it, see the README.
MSG
exec "./$build/velunt" "$@"
