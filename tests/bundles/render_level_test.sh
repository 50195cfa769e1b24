#!/usr/bin/env bash
# Renders a quiet sine through a bundle with the given render options and
# checks that sox measures the expected change of level (within 0.05 dB).
# usage: render_level_test.sh HOST BUNDLE CHANNELS EXPECTED_DB [render options...]
set -euo pipefail
host="$1" bundle="$2" channels="$3" expected="$4"
shift 4
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sox -V1 -n -r 48000 -c "$channels" -b 32 -e floating-point "$work/in.wav" synth 1 sine 997 vol 0.1
"$host" render "$bundle" "$work/in.wav" "$work/out.wav" "$@"
rms() { sox -V1 "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }
got="$(awk -v a="$(rms "$work/in.wav")" -v b="$(rms "$work/out.wav")" 'BEGIN { printf "%.4f", 20 * log(b / a) / log(10) }')"
echo "level change $got dB, expected $expected dB"
awk -v g="$got" -v e="$expected" 'BEGIN { d = g - e; if (d < 0) d = -d; exit !(d <= 0.05) }'
