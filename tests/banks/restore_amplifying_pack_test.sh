#!/usr/bin/env bash
# Restores, through the project's host, a saved state whose bank names one
# 32 MiB WAV under 40 asset ids (played by 40 zones) while the process may map
# only 600 MB: read once per id the pack would need 1.3 GB. The render must
# survive, and the rest of the state (the output gain) must still apply.
set -euo pipefail
host="$1"
bundle="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import json, struct, sys
work = sys.argv[1]
pack = work + "/pack"
import os
os.makedirs(pack)
frames = 16 * 1024 * 1024
with open(pack + "/one.wav", "wb") as f:
    data = frames * 2
    f.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, 48000, 96000, 2, 16) + b"data" + struct.pack("<I", data))
    f.write(b"\x00\x10" * frames)
ids = ["a%d" % i for i in range(40)]
json.dump({"format": "tevlo-sound-pack/v1", "id": "amp",
           "assetTable": [{"id": i, "path": "one.wav"} for i in ids],
           "kits": [{"id": "k", "document": "kit.json"}]}, open(pack + "/bank.json", "w"))
json.dump({"format": "tevlo-sampler-instrument/v1",
           "zones": [{"id": "z" + i, "assetId": i} for i in ids]}, open(pack + "/kit.json", "w"))
component = json.dumps({"params": {"output.gain": -12},
                        "bank": {"version": 1, "id": "amp", "source": "user-folder", "locator": pack}}).encode()
controller = b"{}"
with open(work + "/state.tvst", "wb") as f:
    f.write(b"TVST" + struct.pack("<II", 1, len(component)) + component +
            struct.pack("<I", len(controller)) + controller)
PY

sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/in.wav" synth 0.5 sine 997 vol 0.25

status=0
( ulimit -v 600000; exec "$host" render "$bundle" "$work/in.wav" "$work/out.wav" --load-state "$work/state.tvst" ) \
  >"$work/log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/log" >&2
  echo "FAIL: the render ended with status $status" >&2
  exit 1
fi

rms() { sox -V1 "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }
gain="$(awk -v a="$(rms "$work/in.wav")" -v b="$(rms "$work/out.wav")" 'BEGIN { printf "%.3f", 20 * log(b / a) / log(10) }')"
if ! awk -v g="$gain" 'BEGIN { d = g + 12; if (d < 0) d = -d; exit !(d <= 0.2) }'; then
  echo "FAIL: output gain $gain dB, the state's -12 dB was not applied" >&2
  exit 1
fi
echo "ok: the render survived and the state's output gain applied ($gain dB)"
