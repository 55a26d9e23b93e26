#!/usr/bin/env bash
# scripts/fuzz.sh [seconds] [extra libFuzzer args...]: builds the loader's
# level and game file fuzz target with clang (libFuzzer, ASan, UBSan) into
# build/fuzz-loader and runs it for a bounded time (default 60 s), starting
# from the sample game's files. Not part of CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}; shift || true
jobs=${PLAYCORE_JOBS:-3}
out="$root/build/fuzz-loader"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$out" -G Ninja -DPLAYCORE_BUILD_KIND=release -DPLAYCORE_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=None -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitize -g -O1" >/dev/null
libs=(core render input_logic audio ui2d game_flow gfx_core platform_os)
cmake --build "$out" -j "$jobs" --target "${libs[@]}" samplegame

archives=()
for lib in "${libs[@]}"; do archives+=("$(find "$out" -name "lib$lib.a" | head -n1)"); done
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer $sanitize -I"$root" \
        "$root/fuzz/level_reader_fuzz.cpp" -Wl,--start-group "${archives[@]}" -Wl,--end-group \
        $(pkg-config --libs sdl2) -lpthread -o "$out/level_reader_fuzz"

# Seeds: the sample game's level (selector 0) and game file (selector 1).
corpus="$out/corpus_loader"
mkdir -p "$corpus"
sample="$out/samplegame"
"$out/bin/samplegame" "$sample" >/dev/null
{ printf '\x00'; cat "$sample/LVL001/LVL01.KWN"; } > "$corpus/seed_level"
{ printf '\x01'; cat "$sample/GAME.KWN"; } > "$corpus/seed_game"

# Loader failures are logged on stderr by design: closed so the run stays fast.
"$out/level_reader_fuzz" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 -close_fd_mask=2 \
  -artifact_prefix="$out/" \
  "$@" "$corpus"
