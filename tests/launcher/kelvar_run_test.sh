#!/usr/bin/env bash
# kelvar_run_test.sh <cmake> <build folder> <lsan suppressions>: installs the launcher, the
# game and the sample in a fresh folder, runs "Kelvar -mce" there twice on the current
# display and clicks its buttons with xdotool: Play captures the game's start (program,
# arguments, directory); a click on the command page's link shows the linked page and Close
# then captures nothing; the registry file is left as it was.
# Without a display the launcher exits with status 1 and starts nothing.
set -euo pipefail
cmake=$1 build=$2 supp=$3
export LSAN_OPTIONS="suppressions=$supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$cmake" --install "$build" --prefix "$folder" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
for file in Kelvar Playcore GAME.KWN registry.ini Lang/7/Title.bmp Lang/9/Btn_OUT.bmp Lang/12/Btn_PRESSED.bmp \
            Lang/7/Commands.html Lang/9/About.html Lang/12/Commands.html; do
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

# The command page's link (its text starts at client 10, 250), then Close (client 340, 0; 32 x 32).
rm "$folder/capture.txt"
PLAYCORE_LOG=info "$folder/Kelvar" -mce 2>"$folder/kelvar.log" &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Velmora Demo$' | head -n1)
xdotool mousemove --window "$window" 40 257 mousemove --window "$window" 41 257 click 1
for _ in $(seq 600); do  # the click is handled asynchronously; up to a minute
  grep -q "showing file://$folder/Lang/9/About.html" "$folder/kelvar.log" && break
  sleep 0.1
done
xdotool mousemove --window "$window" 356 16 mousemove --window "$window" 357 16 click 1
wait "$pid" || fail "Kelvar failed after Close"
grep -q "showing file://$folder/Lang/9/Commands.html" "$folder/kelvar.log" || fail "the command page was not shown"
grep -q "showing file://$folder/Lang/9/About.html" "$folder/kelvar.log" || fail "the page's link did not load"
[ ! -e "$folder/capture.txt" ] || fail "Close started: $(cat "$folder/capture.txt")"
cmp -s "$folder/registry.ini" "$folder/registry.before" || fail "registry.ini changed"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$folder/Kelvar" -mce 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "without a display the launcher answered $status"
[ ! -e "$folder/capture.txt" ] || fail "without a display the launcher started the game"
echo "launcher program: Play starts the game, the page's link loads its page, Close starts nothing"
