#!/usr/bin/env bash
# Runs `tevlo-vst3host list` on a bundle and checks that every given line
# appears in its output, word for word.
# usage: expect_list.sh HOST BUNDLE LINE...
set -euo pipefail
host="$1" bundle="$2"
shift 2
out="$("$host" list "$bundle" 2>/dev/null)"
status=0
for line in "$@"; do
  if ! grep -qxF -- "$line" <<<"$out"; then
    echo "missing from the listing: $line"
    status=1
  fi
done
if ((status)); then
  echo "--- listing ---"
  echo "$out"
fi
exit $status
