#!/usr/bin/env bash
# kelvar_run_test.sh <Kelvar> <launcherart> <lsan suppressions>: installs the launcher in a
# fresh folder, runs "Kelvar -mce" there twice on the current display and clicks its
# buttons with xdotool: Play captures the game's start (program, arguments, directory),
# Close captures nothing, and the registry file is left as it was.
set -euo pipefail
kelvar=$1 art=$2 supp=$3
export LSAN_OPTIONS="suppressions=$supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$kelvar" "$folder/Kelvar"
"$art" lang "$folder"
printf '[DxDiag_SystemInfo]\ndwDirectXVersionMajor=9\ndwDirectXVersionMinor=0\nszDirectXVersionLetter=c\n' \
  > "$folder/registry.ini"
cp "$folder/registry.ini" "$folder/registry.before"
workdir="$folder/work"
mkdir "$workdir"
cd "$workdir"
export PLAYCORE_PROCESS_CAPTURE="$folder/capture.txt"
export LC_ALL=C

# Runs the launcher and clicks at the given client point once its window shows.
click_and_wait() {
  "$folder/Kelvar" -mce &
  local pid=$!
  local window
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Velmora Demo$' | head -n1)
  xdotool mousemove --window "$window" "$1" "$2" mousemove --window "$window" "$(($1 + 1))" "$2" click 1
  wait "$pid"
}

fail() { echo "FAIL: $*" >&2; exit 1; }

# Play (client 196, 387; the picture is 160 x 36).
click_and_wait 276 405 || fail "Kelvar failed after Play"
[ -f "$folder/capture.txt" ] || fail "Play started nothing"
expected="program $folder/Playcore.wyx
argument Playcore.wyx
argument -RelaunchMce
directory $workdir"
[ "$(cat "$folder/capture.txt")" = "$expected" ] || fail "capture was: $(cat "$folder/capture.txt")"

# Close (client 340, 0; 32 x 32).
rm "$folder/capture.txt"
click_and_wait 356 16 || fail "Kelvar failed after Close"
[ ! -e "$folder/capture.txt" ] || fail "Close started: $(cat "$folder/capture.txt")"
cmp -s "$folder/registry.ini" "$folder/registry.before" || fail "registry.ini changed"
echo "launcher program: Play starts the game, Close does not"
