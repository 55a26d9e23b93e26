#!/usr/bin/env bash
# scripts/fuzz_chunks.sh [seconds] [extra libFuzzer args...]: builds the chunk
# reader fuzz target with clang (libFuzzer, ASan, UBSan) into build/fuzz and
# runs it for a bounded time (default 60 s). Not part of CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}; shift || true
jobs=${PLAYCORE_JOBS:-3}
out="$root/build/fuzz"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$out" -G Ninja -DPLAYCORE_BUILD_KIND=release -DPLAYCORE_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=None -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitize -g -O1" >/dev/null
cmake --build "$out" -j "$jobs" --target gfx_core platform_os

gfx_lib=$(find "$out" -name libgfx_core.a | head -n1)
os_lib=$(find "$out" -name libplatform_os.a | head -n1)
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer $sanitize -I"$root" \
        "$root/fuzz/gfx_chunk_fuzz.cpp" "$gfx_lib" "$os_lib" \
        $(pkg-config --libs sdl2) -lpthread -o "$out/gfx_chunk_fuzz"

corpus="$out/corpus_chunks"
mkdir -p "$corpus"
# Seeds: an extension chunk with one plugin chunk, a string chunk and a struct
# chunk, each behind the selector bytes of a reader.
stamp='\x65\x00\x02\x1c'
printf "\x02\x00\x03\x00\x00\x00\x10\x00\x00\x00${stamp}\x20\x01\x00\x00\x04\x00\x00\x00${stamp}abcd" \
  > "$corpus/seed_extension"
printf "\x04\x02\x02\x00\x00\x00\x08\x00\x00\x00${stamp}hello\x00\x00\x00" > "$corpus/seed_string"
printf "\x06\x00\x01\x00\x00\x00\x04\x00\x00\x00${stamp}wxyz" > "$corpus/seed_struct"

"$out/gfx_chunk_fuzz" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 "$@" "$corpus"
