#!/usr/bin/env bash
# Runs a VST3 bundle inside Debian's Ardour 7 without a GUI and checks what a
# user would notice: Ardour's scanner accepts the bundle, the plug-in loads on
# a stereo track fed by the dummy backend's test signals, setting parameters
# changes the rendered level by the expected amount, and the change survives
# saving the session and loading it in a fresh Ardour process.
#
# Every run lives in its own temporary folder (HOME, XDG folders, plug-in
# folder, session, renders), so runs stay apart and the user's real Ardour
# configuration is never read or written.
set -euo pipefail
# Numbers from sox, awk and Ardour are read with a "." decimal point.
export LC_ALL=C

usage() {
  cat <<'EOF'
usage: run_ardour_check.sh [options] BUNDLE.vst3

  --plugin NAME        plug-in name as Ardour lists it (default: the only class
                       the scanner found in the bundle)
  --set INDEX=VALUE    plain value for the parameter at INDEX in the plug-in's
                       parameter order; repeatable (default: 0=6)
  --expect-db DB       level change the --set values must cause (default: 6.02)
  --tolerance DB       allowed deviation of every level comparison (default: 0.5)
  --measure WHAT       which render level is compared: each (both channels,
                       default), overall, left or right
  --expect-params N    number of parameters Ardour must list
  --expect-name INDEX=NAME
                       the parameter at INDEX must be called NAME; repeatable
  --device NAME        dummy backend input (default: "Sine Wave 1K, 1/3 Oct")
  --keep               keep the work folder even when the check passes
  --presets            instead of the render checks: choose every factory preset
                       through Ardour's own preset call and read the parameters
                       back (a hung call fails the run's time-out)

The defaults suit the stereo gain fixture (+6 dB on parameter 0).
Environment: TEVLO_ARDOUR_LUA, TEVLO_ARDOUR_VST3_SCANNER, TEVLO_ARDOUR_LIBS
override the tool locations.
EOF
}

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ardour_lua="${TEVLO_ARDOUR_LUA:-ardour7-lua}"
ardour_libs="${TEVLO_ARDOUR_LIBS:-/usr/lib/ardour7}"
scanner="${TEVLO_ARDOUR_VST3_SCANNER:-$ardour_libs/ardour-vst3-scanner}"

plugin=""
sets=()
names=()
expect_db="6.02"
tolerance="0.5"
measure="each"
expect_params=""
device="Sine Wave 1K, 1/3 Oct"
keep=0
presets=0
seconds=1
# Level measurements skip the start of each render, where a plug-in may still
# be settling after activation.
analysis_skip=0.1
# One ardour7-lua run takes a few seconds; this only stops a hung one.
run_timeout=${TEVLO_ARDOUR_RUN_TIMEOUT:-50}

while (($#)); do
  case "$1" in
    --plugin) plugin="$2"; shift 2 ;;
    --set) sets+=("$2"); shift 2 ;;
    --expect-db) expect_db="$2"; shift 2 ;;
    --tolerance) tolerance="$2"; shift 2 ;;
    --measure) measure="$2"; shift 2 ;;
    --expect-params) expect_params="$2"; shift 2 ;;
    --expect-name) names+=("$2"); shift 2 ;;
    --device) device="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --presets) presets=1; shift ;;
    -h|--help) usage; exit 0 ;;
    --) shift; break ;;
    -*) echo "run_ardour_check.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
if (($# != 1)); then
  usage >&2
  exit 2
fi
bundle="${1%/}"
((${#sets[@]})) || sets=("0=6")
for s in "${sets[@]}"; do
  [[ "$s" =~ ^[0-9]+=[-+0-9.eE]+$ ]] || { echo "run_ardour_check.sh: --set wants INDEX=VALUE, got '$s'" >&2; exit 2; }
done
case "$measure" in each|overall|left|right) ;; *) echo "run_ardour_check.sh: bad --measure '$measure'" >&2; exit 2 ;; esac

current_step="set-up"
current_log=""
work=""

step() {
  current_step="$1"
  current_log="${2:-}"
  echo "ardour check: == $current_step"
}

fail() {
  echo "ardour check FAILED at step '$current_step': $*" >&2
  if [[ -n "$current_log" && -s "$current_log" ]]; then
    echo "---- last lines of $current_log ----" >&2
    # Ardour's stock MIDNAM files trip libxml; those lines only hide the cause.
    grep -v -e '\.midnam:' -e '^ *^$' -e '^$' "$current_log" | tail -n 60 >&2 || true
    echo "----" >&2
  fi
  exit 1
}

cleanup() {
  local status=$?
  if [[ -n "$work" && -d "$work" ]]; then
    if ((status == 0 && keep == 0)); then
      rm -rf "$work"
    else
      echo "ardour check: work folder kept: $work" >&2
    fi
  fi
  exit "$status"
}
trap cleanup EXIT

# --- tools -------------------------------------------------------------------
command -v "$ardour_lua" >/dev/null 2>&1 ||
  fail "ardour7-lua not found ($ardour_lua): install the Debian package 'ardour' (scripts/setup.sh does)"
[[ -x "$scanner" ]] ||
  fail "Ardour's VST3 scanner not found at $scanner: install the Debian package 'ardour'"
command -v sox >/dev/null 2>&1 || fail "sox not found: install the Debian package 'sox'"
command -v soxi >/dev/null 2>&1 || fail "soxi not found: install the Debian package 'sox'"
[[ -d "$bundle" ]] || fail "no bundle folder at $bundle (build it first)"
machine="$(uname -m)"
compgen -G "$bundle/Contents/$machine-linux/*.so" >/dev/null ||
  fail "$bundle has no Contents/$machine-linux/*.so"

# --- private world -----------------------------------------------------------
work="$(mktemp -d "${TMPDIR:-/tmp}/tevlo-ardour-check.XXXXXX")"
mkdir -p "$work/home" "$work/config/ardour7" "$work/cache" "$work/data" "$work/vst3" "$work/renders" "$work/logs"
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache"
export XDG_DATA_HOME="$work/data"
export VST3_PATH="$work/vst3"
# Release builds of Ardour hide the dummy backend unless told otherwise.
cat >"$work/config/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
EOF

# A copy, not a link: the run must not see a bundle rebuilt under it. Ardour
# trusts a cache entry only when it is strictly newer (in whole seconds) than
# the module, so the copy is dated back before the scan.
dest="$work/vst3/$(basename "$bundle")"
cp -RL "$bundle" "$dest"
find "$dest" -exec touch -h -d "@$(($(date +%s) - 120))" {} +

# --- scan --------------------------------------------------------------------
step "scan" "$work/logs/scan.log"
scan_status=0
LD_LIBRARY_PATH="$ardour_libs${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  timeout -k 10 "$run_timeout" "$scanner" -v "$dest" >"$current_log" 2>&1 || scan_status=$?
((scan_status == 0)) || fail "the scanner exited with status $scan_status"
# The scanner exits 0 even when a bundle fails to load; its log tells.
if grep -q '\[ERROR\]' "$current_log"; then
  fail "the scanner reported errors: $(grep '\[ERROR\]' "$current_log" | head -n 3 | tr '\n' ' ')"
fi
cache_file=""
for f in "$XDG_CACHE_HOME"/ardour7/vst/*.v3i; do
  if [[ -f "$f" ]] && grep -q -F "bundle=\"$dest\"" "$f"; then
    cache_file="$f"
  fi
done
[[ -n "$cache_file" ]] || fail "the scanner left no cache entry for $dest"
found_names=()
while IFS= read -r n; do
  n="${n//&quot;/\"}"; n="${n//&apos;/\'}"; n="${n//&lt;/<}"; n="${n//&gt;/>}"; n="${n//&amp;/&}"
  found_names+=("$n")
done < <(grep -o '<VST3Info [^>]*' "$cache_file" | sed -n 's/.* name="\([^"]*\)".*/\1/p')
((${#found_names[@]})) || fail "the cache entry $cache_file lists no plug-in class"
if [[ -z "$plugin" ]]; then
  ((${#found_names[@]} == 1)) ||
    fail "the bundle holds several classes (${found_names[*]}); pick one with --plugin"
  plugin="${found_names[0]}"
else
  match=0
  for n in "${found_names[@]}"; do [[ "$n" == "$plugin" ]] && match=1; done
  ((match)) || fail "\"$plugin\" is not in the scanner's cache (found: ${found_names[*]})"
fi
echo "ardour check: scanner cached \"$plugin\""

lua_args=(
  "session_dir=$work/session"
  "session_name=check"
  "render_dir=$work/renders"
  "plugin=$plugin"
  "device=$device"
  "seconds=$seconds"
  "expect_params=$expect_params"
)
for s in "${sets[@]}"; do lua_args+=("set=$s"); done
for n in "${names[@]}"; do lua_args+=("name=$n"); done

# Ardour logs a few harmless errors of its own (formats whose encoder Debian
# leaves out); any other error line fails the step.
check_ardour_log() {
  local bad
  bad="$(grep '\[ERROR\]' "$current_log" | grep -v -e 'encoder is not available' || true)"
  [[ -z "$bad" ]] || fail "Ardour reported errors: $(head -n 3 <<<"$bad" | tr '\n' ' ')"
}

# run_lua SCRIPT DONE-LINE: the script prints DONE-LINE as its last act, which
# shows it ran to the end rather than the tool exiting early with status 0.
run_lua() {
  local script="$1" done_line="$2" status=0
  (cd "$work" && timeout -k 10 "$run_timeout" "$ardour_lua" -X "$here/$script" "${lua_args[@]}") >"$current_log" 2>&1 ||
    status=$?
  if ((status == 124 || status == 137)); then
    fail "ardour7-lua did not finish within ${run_timeout}s"
  elif ((status != 0)); then
    fail "ardour7-lua exited with status $status: $(grep -h '^Error:\|ardour check:' "$current_log" | grep -i 'error\|fail' | tail -n 1)"
  fi
  check_ardour_log
  grep -q -x -F "$done_line" "$current_log" || fail "ardour7-lua ended without finishing $script"
}

# --- factory presets through Ardour's preset menu call ------------------------
if ((presets)); then
  step "choose every factory preset, read back" "$work/logs/presets.log"
  run_lua check_presets.lua "ardour check: factory presets read back"
  grep '^ardour check:' "$current_log" || true
  echo "ardour check: passed"
  exit 0
fi

# --- session: flat render, set, gained render, save --------------------------
step "new session, render flat and gained, save" "$work/logs/create.log"
run_lua check_create.lua "ardour check: session saved and closed"
grep '^ardour check:\|^  \[' "$current_log" || true

# --- fresh process: reload, read back, render --------------------------------
step "reload session in a fresh ardour7-lua, read back, render" "$work/logs/reload.log"
run_lua check_reload.lua "ardour check: reloaded session rendered and closed"
grep '^ardour check:\|^  \[' "$current_log" || true

# --- levels ------------------------------------------------------------------
step "compare levels"
current_log=""
# Prints "overall left right" RMS levels in dB.
levels() {
  local file="$1"
  [[ -s "$file" ]] || fail "no render at $file"
  local channels duration
  channels="$(soxi -c "$file")"
  duration="$(soxi -D "$file")"
  [[ "$channels" == 2 ]] || fail "$(basename "$file") has $channels channels, expected 2"
  awk -v d="$duration" -v s="$seconds" 'BEGIN { exit !(d >= s - 0.01) }' ||
    fail "$(basename "$file") lasts ${duration}s, expected ${seconds}s"
  sox "$file" -n trim "$analysis_skip" stats 2>&1 | awk '/^RMS lev dB/ { print $4, $5, $6 }'
}
# levels runs in a subshell: its fail ends only that, so stop here too.
flat="$(levels "$work/renders/flat.wav")" || exit 1
gain="$(levels "$work/renders/gained.wav")" || exit 1
back="$(levels "$work/renders/reloaded.wav")" || exit 1
read -r flat_o flat_l flat_r <<<"$flat"
read -r gain_o gain_l gain_r <<<"$gain"
read -r back_o back_l back_r <<<"$back"
printf 'ardour check: RMS levels in dB (after %ss)   overall    left   right\n' "$analysis_skip"
printf 'ardour check:   flat                         %7s %7s %7s\n' "$flat_o" "$flat_l" "$flat_r"
printf 'ardour check:   gained                       %7s %7s %7s\n' "$gain_o" "$gain_l" "$gain_r"
printf 'ardour check:   reloaded                     %7s %7s %7s\n' "$back_o" "$back_l" "$back_r"

# The dummy inputs' frequencies are the device's business; print them so a
# filter's effect on each channel can be read against them.
freq() { sox "$1" -n remix "$2" trim "$analysis_skip" stat 2>&1 | awk '/^Rough +frequency:/ { print $3 }'; }
printf 'ardour check:   flat render frequencies: left ~%s Hz, right ~%s Hz\n' \
  "$(freq "$work/renders/flat.wav" 1)" "$(freq "$work/renders/flat.wav" 2)"

for v in "$flat_l" "$flat_r"; do
  awk -v v="$v" 'BEGIN { exit !(v ~ /^-?[0-9.]+$/ && v + 0 > -60) }' ||
    fail "the flat render is silent or nearly so (left $flat_l dB, right $flat_r dB): the track got no input or the plug-in outputs nothing"
done

# compare NAME A B EXPECTED: fails unless B - A is EXPECTED within the tolerance.
compare() {
  local what="$1" a="$2" b="$3" want="$4"
  awk -v a="$a" -v b="$b" -v w="$want" -v t="$tolerance" -v what="$what" 'BEGIN {
      if (a !~ /^-?[0-9.]+$/ || b !~ /^-?[0-9.]+$/) { printf "ardour check:   %s: unmeasurable (%s -> %s)\n", what, a, b; exit 1 }
      d = b - a; ok = (d - w <= t && w - d <= t)
      printf "ardour check:   %s: %+.2f dB (expected %+.2f +/- %s) %s\n", what, d, w, t, ok ? "ok" : "WRONG"
      exit !ok }'
}
channels_to_check=()
case "$measure" in
  each) channels_to_check=(left right) ;;
  *) channels_to_check=("$measure") ;;
esac
bad=0
for ch in "${channels_to_check[@]}"; do
  case "$ch" in
    overall) f="$flat_o"; g="$gain_o"; r="$back_o" ;;
    left) f="$flat_l"; g="$gain_l"; r="$back_l" ;;
    right) f="$flat_r"; g="$gain_r"; r="$back_r" ;;
  esac
  compare "gained - flat ($ch)" "$f" "$g" "$expect_db" || bad=1
  compare "reloaded - flat ($ch)" "$f" "$r" "$expect_db" || bad=1
  compare "reloaded - gained ($ch)" "$g" "$r" 0 || bad=1
done
((bad == 0)) || fail "rendered levels are off (see the table above)"
echo "ardour check: passed"
