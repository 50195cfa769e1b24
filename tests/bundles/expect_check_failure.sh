#!/usr/bin/env bash
# Runs one check scenario on the faulty fixture with a fault switched on and
# expects that scenario to fail with a reason containing the given text.
set -uo pipefail
host="$1" bundle="$2" fault="$3" scenario="$4" reason="$5"
output="$(TEVLO_FAULT="$fault" "$host" check "$bundle" --only "$scenario" --timeout 5 2>/dev/null)"
status=$?
echo "$output"
if [ "$status" -ne 1 ]; then
  echo "expected exit status 1, got $status" >&2
  exit 1
fi
if ! grep -q "^FAIL $scenario: .*$reason" <<<"$output"; then
  echo "expected \"FAIL $scenario: ...$reason...\"" >&2
  exit 1
fi
