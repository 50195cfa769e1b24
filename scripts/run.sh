#!/usr/bin/env bash
# The main job: install the built bundle for this user and run audio through it
# with the project's command-line host.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/${1:-build/release}"
host="$build/tools/tevlo-vst3host"
dest="${VST3_INSTALL_DIR:-$HOME/.vst3}"
out="$build/run"

bundle="$build/vst3/TevloParametricEq.vst3"
if [[ ! -d "$bundle" ]]; then
  echo "run: $bundle is not built (make run builds it first)" >&2
  exit 1
fi
# The "Vocal Air" factory preset, chosen the way a host chooses a program.
params=(--program 2)

name="$(basename "$bundle")"
mkdir -p "$dest" "$out"
rm -rf "${dest:?}/$name"
cp -R "$bundle" "$dest/$name"
echo "run: installed $dest/$name"

input="$out/input.wav"
output="$out/output.wav"
# Two seconds of a stereo test signal: a different sine on each side plus a sweep.
sox -q -n -r 48000 -c 2 -b 32 -e floating-point "$input" synth 2 sine 440 sine 1000 \
  synth 2 sine mix 100-8000 gain -12
"$host" render "$dest/$name" "$input" "$output" "${params[@]}"
echo "run: input  $input"
echo "run: output $output"
