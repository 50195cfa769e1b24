#!/usr/bin/env bash
# Renders a sine through the gain fixture and checks the levels sox measures:
# a plain setting, a normalised setting, a state saved and loaded again, and a
# ramp that must end louder than it starts.
set -euo pipefail
host="$1"
bundle="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

rms() { sox -V1 "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }
# gain in dB of $2 over $1, checked against $3 within $4 dB
expect_gain() {
  local got
  got="$(awk -v a="$(rms "$1")" -v b="$(rms "$2")" 'BEGIN { printf "%.4f", 20 * log(b / a) / log(10) }')"
  if ! awk -v g="$got" -v e="$3" -v t="$4" 'BEGIN { d = g - e; if (d < 0) d = -d; exit !(d <= t) }'; then
    echo "FAIL $5: gain $got dB, expected $3 dB" >&2
    exit 1
  fi
  echo "ok $5: $got dB"
}

sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/in.wav" synth 1 sine 997 vol 0.25
sox -n -r 44100 -c 1 -b 16 "$work/mono.wav" synth 0.5 sine 440 vol 0.25
# Quiet enough that +24 dB stays below full scale, where sox would clip.
sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/quiet.wav" synth 1 sine 997 vol 0.02

"$host" render "$bundle" "$work/in.wav" "$work/plus6.wav" --param Gain=6 --save-state "$work/plus6.tvst"
expect_gain "$work/in.wav" "$work/plus6.wav" 6.0 0.05 "plain +6 dB"

"$host" render "$bundle" "$work/in.wav" "$work/minus12.wav" --param-norm Gain=0.25 --block 100
expect_gain "$work/in.wav" "$work/minus12.wav" -12 0.05 "normalised 0.25"

"$host" render "$bundle" "$work/in.wav" "$work/restored.wav" --load-state "$work/plus6.tvst"
expect_gain "$work/in.wav" "$work/restored.wav" 6.0 0.05 "state restored"

"$host" render "$bundle" "$work/mono.wav" "$work/mono_out.wav" --param 0=-6
test "$(soxi -V1 -c "$work/mono_out.wav")" = 2 || { echo "FAIL mono input: output is not stereo" >&2; exit 1; }
expect_gain "$work/mono.wav" "$work/mono_out.wav" -6.0 0.05 "mono duplicated, -6 dB"

"$host" render "$bundle" "$work/quiet.wav" "$work/ramp.wav" --automate Gain=-24:24
sox -V1 "$work/ramp.wav" "$work/head.wav" trim 0 0.1
sox -V1 "$work/ramp.wav" "$work/tail.wav" trim 0.9 0.1
expect_gain "$work/head.wav" "$work/tail.wav" 43.2 1.5 "ramp from -24 to +24 dB"

if "$host" render "$bundle" "$work/in.wav" "$work/x.wav" --param Nonexistent=1 2>/dev/null; then
  echo "FAIL an unknown parameter was accepted" >&2
  exit 1
fi
echo "all render checks passed"
