#!/usr/bin/env bash
# kelvar_run_test.sh <cmake> <build folder> <lsan suppressions>: installs the launcher, the
# game and the sample in a fresh folder, runs "Kelvar -mce" there twice on the current
# display and clicks its buttons with xdotool: Play captures the game's start (program,
# arguments, directory), Close captures nothing, and the registry file is left as it was.
# Without a display the launcher exits with status 1 and starts nothing.
set -euo pipefail
cmake=$1 build=$2 supp=$3
export LSAN_OPTIONS="suppressions=$supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$cmake" --install "$build" --prefix "$folder" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
for file in Kelvar Playcore GAME.KWN registry.ini Lang/7/Title.bmp Lang/9/Btn_OUT.bmp Lang/12/Btn_PRESSED.bmp; do
  [ -f "$folder/$file" ] || fail "the installed folder has no $file"
done
[ "$(readlink "$folder/Playcore.wyx")" = "Playcore" ] || fail "Playcore.wyx is not a link to Playcore"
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

status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$folder/Kelvar" -mce 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "without a display the launcher answered $status"
[ ! -e "$folder/capture.txt" ] || fail "without a display the launcher started the game"
echo "launcher program: Play starts the game, Close does not"
