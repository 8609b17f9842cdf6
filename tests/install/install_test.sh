#!/usr/bin/env bash
# Usage: install_test.sh <build dir> <autostart_entry_probe>
set -euo pipefail
build=$1 probe=$(realpath "$2")
T=$(mktemp -d /tmp/velunt-install.XXXXXX)
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$T/prefix with space"
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/velunt share/applications/velunt.desktop share/icons/hicolor/scalable/apps/velunt.svg \
         share/doc/velunt/OpenSourceNotices.md share/doc/velunt/LICENSES/GPL-3.0.txt \
         share/doc/velunt/LICENSES/third-party/icu.copyright; do
  [[ -f "$prefix/$f" ]] || fail "missing $f"
done
[[ -x "$prefix/bin/velunt" ]] || fail "bin/velunt is not executable"

menu="$prefix/share/applications/velunt.desktop"
desktop-file-validate "$menu" || fail "the menu entry does not validate"
grep -qxF "Exec=\"$prefix/bin/velunt\"" "$menu" || fail "Exec does not name the installed program: $(grep ^Exec "$menu")"
grep -qxF "TryExec=$prefix/bin/velunt" "$menu" || fail "TryExec does not name the installed program"
grep -qxF "Icon=velunt" "$menu" || fail "the menu entry names another icon"

# A staged install (DESTDIR) still names the final location.
DESTDIR="$T/stage" cmake --install "$build" --prefix /opt/velunt >/dev/null
grep -qxF 'Exec="/opt/velunt/bin/velunt"' "$T/stage/opt/velunt/share/applications/velunt.desktop" \
  || fail "a staged install names the staging folder"

# Start at login from an installed program: the entry runs that program; its icon is the theme
# name when the desktop searches the prefix for icons, else the installed icon file itself.
cp "$probe" "$prefix/bin/autostart_entry_probe"
run_probe() {  # <program> <XDG_DATA_HOME>: prints the entry written
  local config="$T/config-$RANDOM"
  local entry
  entry=$(env -u XDG_DATA_DIRS XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$2" QT_QPA_PLATFORM=offscreen "$1")
  [[ "$entry" == "$config/autostart/velunt.desktop" ]] || fail "entry written at $entry"
  desktop-file-validate "$entry" || fail "the autostart entry does not validate"
  cat "$entry"
}
entry=$(run_probe "$prefix/bin/autostart_entry_probe" "$prefix/share")
grep -qxF "Exec=\"$prefix/bin/autostart_entry_probe\"" <<<"$entry" || fail "autostart Exec: $(grep ^Exec <<<"$entry")"
grep -qxF "Icon=velunt" <<<"$entry" || fail "autostart icon with the prefix searched: $(grep ^Icon <<<"$entry")"

entry=$(run_probe "$prefix/bin/autostart_entry_probe" "$T/elsewhere")
grep -qxF "Icon=$prefix/share/icons/hicolor/scalable/apps/velunt.svg" <<<"$entry" \
  || fail "autostart icon outside the searched folders: $(grep ^Icon <<<"$entry")"

# From the build tree: the build's program and the theme name, as before installing.
entry=$(run_probe "$probe" "$T/elsewhere")
grep -qxF "Exec=\"$probe\"" <<<"$entry" || fail "build-tree autostart Exec: $(grep ^Exec <<<"$entry")"
grep -qxF "Icon=velunt" <<<"$entry" || fail "build-tree autostart icon: $(grep ^Icon <<<"$entry")"

