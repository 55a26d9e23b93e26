#!/usr/bin/env bash
# scripts/fuzz_images.sh [seconds] [extra libFuzzer args...]: builds the image
# chunk reader fuzz target with clang (libFuzzer, ASan, UBSan) into build/fuzz
# and runs it for a bounded time (default 60 s). Not part of CI.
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
        "$root/fuzz/gfx_image_fuzz.cpp" "$gfx_lib" "$os_lib" \
        $(pkg-config --libs sdl2) -lpthread -o "$out/gfx_image_fuzz"

corpus="$out/corpus_images"
mkdir -p "$corpus"
# Seeds: struct chunks of a 2x1 8-bit image (stride 4, 256 palette entries)
# and of a 2x2 32-bit image, behind the selector byte.
stamp='\x65\x00\x02\x1c'
palette=$(printf '\\x%02x\\x%02x\\x%02x\\xff' $(for i in $(seq 0 255); do echo "$i $((255 - i)) $((i / 2))"; done))
printf "\x00\x01\x00\x00\x00\x14\x04\x00\x00${stamp}\x02\x00\x00\x00\x01\x00\x00\x00\x08\x00\x00\x00\x04\x00\x00\x00\x01\x02\x00\x00${palette}" \
  > "$corpus/seed_pal8"
printf "\x31\x01\x00\x00\x00\x20\x00\x00\x00${stamp}\x02\x00\x00\x00\x02\x00\x00\x00\x20\x00\x00\x00\x08\x00\x00\x00\x10\x20\x30\xff\x40\x50\x60\x80\x70\x80\x90\x00\xa0\xb0\xc0\x10" \
  > "$corpus/seed_rgba"

"$out/gfx_image_fuzz" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 "$@" "$corpus"
