#!/usr/bin/env bash
# scripts/fuzz_stream_objects.sh [seconds] [extra libFuzzer args...]: builds
# the fuzz target of the frame list, matrix, camera, texture and texture
# dictionary chunk readers with clang (libFuzzer, ASan, UBSan) into build/fuzz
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
        "$root/fuzz/gfx_stream_objects_fuzz.cpp" "$gfx_lib" "$os_lib" \
        $(pkg-config --libs sdl2) -lpthread -o "$out/gfx_stream_objects_fuzz"

corpus="$out/corpus_stream_objects"
mkdir -p "$corpus"
# Seeds, each behind its selector byte: a frame list of two frames (the second
# a child of the first), a matrix, a camera, a texture and an empty dictionary.
stamp='\x65\x00\x02\x1c'
one='\x00\x00\x80\x3f'
zero='\x00\x00\x00\x00'
rows="${one}${zero}${zero}${zero}${one}${zero}${zero}${zero}${one}${zero}${zero}${zero}"
extension="\x03\x00\x00\x00\x00\x00\x00\x00${stamp}"
printf "\x00\x01\x00\x00\x00\x74\x00\x00\x00${stamp}\x02\x00\x00\x00${rows}\xff\xff\xff\xff\x03\x00\x00\x00${rows}\x00\x00\x00\x00\x03\x00\x00\x00${extension}${extension}" \
  > "$corpus/seed_frame_list"
printf "\x01\x01\x00\x00\x00\x34\x00\x00\x00${stamp}${rows}\x03\x00\x00\x00" > "$corpus/seed_matrix"
printf "\x02\x01\x00\x00\x00\x20\x00\x00\x00${stamp}${one}${one}${zero}${zero}${one}${one}${one}\x01\x00\x00\x00${extension}" \
  > "$corpus/seed_camera"
printf "\x03\x01\x00\x00\x00\x04\x00\x00\x00${stamp}\x02\x11\x00\x00\x02\x00\x00\x00\x04\x00\x00\x00${stamp}ab\x00\x00\x02\x00\x00\x00\x04\x00\x00\x00${stamp}${zero}${extension}" \
  > "$corpus/seed_texture"
printf "\x04\x01\x00\x00\x00\x04\x00\x00\x00${stamp}${zero}${extension}" > "$corpus/seed_dictionary"

"$out/gfx_stream_objects_fuzz" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 "$@" "$corpus"
