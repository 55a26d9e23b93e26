#!/usr/bin/env bash
# Builds the release build, writes the sample game and plays it.
# Arguments are passed on to Playcore; PLAYCORE_* platform settings are honoured.
# scripts/run.sh --launcher [args]: installs the launcher, the game and the sample data in
# build/release/install and starts Kelvar there (it needs a display).
# scripts/run.sh --plugin: builds the installer video plug-in and its host, and plays the
# sample's setup clip through it at (40, 60) for PLAYCORE_PLUGIN_MS milliseconds (4000).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
if [ "${1:-}" = "--launcher" ]; then
  shift
  "$root/scripts/build.sh" release --target Kelvar Playcore samplegame launcherart
  install="$root/build/release/install"
  cmake --install "$root/build/release" --prefix "$install" >/dev/null
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "scripts/run.sh --launcher: no display (DISPLAY or WAYLAND_DISPLAY); the launcher shows a window." >&2
    echo "Installed in $install." >&2
    exit 1
  fi
  cd "$install"
  exec ./Kelvar "$@"
fi
bin="$root/build/release/bin"
data="$root/build/release/samplegame"
if [ -z "${PLAYCORE_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export PLAYCORE_PLATFORM=headless
fi
if [ "${1:-}" = "--plugin" ]; then
  shift
  "$root/scripts/build.sh" release --target wyxhost WyxPlayBink samplegame
  "$bin/samplegame" "$data"
  exec "$bin/wyxhost" --ms "${PLAYCORE_PLUGIN_MS:-4000}" "$bin/libWyxPlayBink.so" /x=40 /y=60 "$data/VIDEO/SETUP.MKV"
fi
"$root/scripts/build.sh" release --target Playcore samplegame
if [ -x "$bin/samplegame" ]; then
  "$bin/samplegame" "$data"
fi
args=("$@")
if [ -d "$data" ]; then
  args=(-Path "\"$data/\"" "${args[@]}")
fi
exec "$bin/Playcore" "${args[@]}"
