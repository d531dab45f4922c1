#!/usr/bin/env bash
# Installs the build as a package does (prefix /usr) into a DESTDIR under a
# temporary folder and checks what a desktop reads there: the program the
# menu entry starts, the icon it names at every size, and the desktop entry
# and AppStream data, checked by their validators.
# Usage: install_tree.sh CMAKE BUILD_FOLDER ICON_SIZE...
set -euo pipefail
cmake=$1 build=$2
shift 2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root "$cmake" --install "$build" --prefix /usr >/dev/null
usr=$root/usr

status=0
fail() { echo "FAIL: $*"; status=1; }
desktop=$usr/share/applications/quarnel.desktop
[ -f "$desktop" ] || { echo "FAIL: no $desktop"; exit 1; }
program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$usr/bin/$program" ] || fail "the entry starts $program, which is not in $usr/bin"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg"
for size in "$@"; do
  png=$usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
  # A PNG's width and height are the big-endian words at byte 16.
  read -r width height < <(od -An -tu4 --endian=big -j16 -N8 "$png" 2>/dev/null || true)
  [ "${width:-}x${height:-}" = "${size}x${size}" ] || fail "$png is not a ${size}x${size} picture"
done
# The Python module, where the build made one: in a folder on Debian's
# python3's path once the tree is at /usr, and importable from there.
if compgen -G "$build/python/quarnel*.so" >/dev/null; then
  module=$(compgen -G "$usr/lib/python3*/dist-packages/quarnel*.so" || true)
  if [ -z "$module" ]; then
    fail "no Python module in $usr/lib/python3*/dist-packages"
  else
    folder=$(dirname "$module")
    /usr/bin/python3 -c 'import sys; sys.exit(sys.argv[1] not in sys.path)' "${folder#"$root"}" ||
      fail "${folder#"$root"} is not on the path of /usr/bin/python3"
    # A sanitizer build's module needs the sanitizers' runtime preloaded.
    (cd / && PYTHONPATH=$folder LD_PRELOAD=${QUARNEL_PYTHON_PRELOAD:-} ASAN_OPTIONS=detect_leaks=0 \
      /usr/bin/python3 -c 'import quarnel') || fail "$module does not import"
  fi
fi
((status == 0)) || exit "$status"

for validator in desktop-file-validate appstreamcli; do
  if ! command -v "$validator" >/dev/null; then
    echo "SKIP: $validator is not installed (Debian packages desktop-file-utils, appstream)"
    exit 77
  fi
done
desktop-file-validate "$desktop"
# The tree check also finds the desktop entry that the AppStream data names.
appstreamcli validate-tree --no-net "$root"
