#!/usr/bin/env bash
# Builds the release build, writes the sample game and plays it.
# Arguments are passed on to Playcore; PLAYCORE_* platform settings are honoured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" release --target Playcore samplegame
bin="$root/build/release/bin"
data="$root/build/release/samplegame"
if [ -x "$bin/samplegame" ]; then
  "$bin/samplegame" "$data"
fi
if [ -z "${PLAYCORE_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export PLAYCORE_PLATFORM=headless
fi
args=("$@")
if [ -d "$data" ]; then
  args=(-Path "\"$data/\"" "${args[@]}")
fi
exec "$bin/Playcore" "${args[@]}"
