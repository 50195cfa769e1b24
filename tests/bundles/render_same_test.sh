#!/usr/bin/env bash
# Renders the same noise through a bundle twice, with two sets of render
# options, and checks that the outputs are identical sample for sample, and
# that they differ from a render with no options (so the options did act).
# usage: render_same_test.sh HOST BUNDLE OPTIONS_A -- OPTIONS_B
set -euo pipefail
host="$1" bundle="$2"
shift 2
a=()
while (($#)) && [[ "$1" != "--" ]]; do a+=("$1"); shift; done
shift
b=("$@")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sox -V1 -n -r 48000 -c 2 -b 32 -e floating-point "$work/in.wav" synth 1 pinknoise vol 0.3
"$host" render "$bundle" "$work/in.wav" "$work/a.wav" "${a[@]}" >/dev/null
"$host" render "$bundle" "$work/in.wav" "$work/b.wav" "${b[@]}" >/dev/null
"$host" render "$bundle" "$work/in.wav" "$work/plain.wav" >/dev/null
if ! cmp -s "$work/a.wav" "$work/b.wav"; then
  echo "the two renders differ: ${a[*]} | ${b[*]}"
  exit 1
fi
if cmp -s "$work/a.wav" "$work/plain.wav"; then
  echo "the options changed nothing: ${a[*]}"
  exit 1
fi
echo "identical renders, different from the plain one"
