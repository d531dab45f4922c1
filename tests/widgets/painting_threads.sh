#!/usr/bin/env bash
# Qt's painting under a limit on processes that leaves room for few or no
# threads, as an ordinary user (root is not held to the limit: it runs the
# program as nobody, from a copy nobody can read). Each run must paint, or
# refuse with the program's message, within 60 s: never hang.
set -euo pipefail
program=$1
as_user=()
if [ "$(id -u)" = 0 ]; then
  copy=$(mktemp -d)
  trap 'rm -rf "$copy"' EXIT
  cp "$program" "$copy/"
  chmod 755 "$copy" "$copy/$(basename "$program")"
  program=$copy/$(basename "$program")
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent)
fi
# LeakSanitizer, in a sanitizer build, needs a thread of its own at the
# program's end, which these limits do not leave it.
for limit in 1 2 3 4 8; do
  status=0
  output=$(timeout --kill-after=5 60 "${as_user[@]}" env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
    prlimit --nproc="$limit" "$program" 2>/dev/null) || status=$?
  case "$status:$output" in
    0:painted*) echo "limit $limit: painted" ;;
    "3:Cannot start a thread to paint the window"*) echo "limit $limit: refused" ;;
    *) echo "limit $limit: status $status, output '$output'"; exit 1 ;;
  esac
done
