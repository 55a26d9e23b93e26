#!/usr/bin/env bash
# scripts/build.sh <release|check|tsan> [extra build args...]: configures and builds into build/<kind>.
# Extra configure arguments come from PLAYCORE_CMAKE_ARGS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}; shift || true
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
jobs=${PLAYCORE_JOBS:-$(nproc)}
cmake -S "$root" -B "$root/build/$kind" -G Ninja -DPLAYCORE_BUILD_KIND="$kind" \
      -DCMAKE_BUILD_TYPE=None ${PLAYCORE_CMAKE_ARGS:-} >/dev/null
cmake --build "$root/build/$kind" -j "$jobs" "$@"
