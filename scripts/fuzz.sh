#!/usr/bin/env bash
# scripts/fuzz.sh <target> [seconds] [extra libFuzzer args...]: builds a fuzz target of
# fuzz/ with clang (libFuzzer, ASan, UBSan) into build/fuzz and runs it for a bounded
# time (default 60 s) from a few seed inputs. Not part of CI.
# Targets: level_reader_fuzz, gfx_chunk_fuzz, gfx_image_fuzz, gfx_stream_objects_fuzz,
#          gfx_native_texture_fuzz, html_view_fuzz.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: scripts/fuzz.sh <target> [seconds] [libFuzzer args...]}; shift
seconds=${1:-60}; shift || true
jobs=${PLAYCORE_JOBS:-3}
out="$root/build/fuzz"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$out" -G Ninja -DPLAYCORE_BUILD_KIND=release -DPLAYCORE_TESTS=OFF -DPLAYCORE_FUZZ=ON \
      -DCMAKE_BUILD_TYPE=None -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitize -g -O1" \
      -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build "$out" -j "$jobs" --target "$target" samplegame launcherart

corpus="$out/corpus_$target"
mkdir -p "$corpus"
[ "$target" = html_view_fuzz ] && "$out/bin/launcherart" lang "$out/lang_seed"
stamp='\x65\x00\x02\x1c'    # library stamp of version 0x37002
one='\x00\x00\x80\x3f'
zero='\x00\x00\x00\x00'
max_len=4096
extra=()
case "$target" in
  level_reader_fuzz)
    # The sample game's level (selector 0) and game file (selector 1).
    sample="$out/samplegame"
    "$out/bin/samplegame" "$sample" >/dev/null
    { printf '\x00'; cat "$sample/LVL001/LVL01.KWN"; } > "$corpus/seed_level"
    { printf '\x01'; cat "$sample/GAME.KWN"; } > "$corpus/seed_game"
    # Inputs as long as the longest seed, so the whole level is fuzzed.
    max_len=$(stat -c %s "$corpus/seed_level" "$corpus/seed_game" | sort -n | tail -1)
    extra=(-close_fd_mask=2)  # load failures are logged by design
    ;;
  gfx_chunk_fuzz)
    # An extension chunk with one plugin chunk, a string chunk and a struct chunk.
    printf "\x02\x00\x03\x00\x00\x00\x10\x00\x00\x00${stamp}\x20\x01\x00\x00\x04\x00\x00\x00${stamp}abcd" \
      > "$corpus/seed_extension"
    printf "\x04\x02\x02\x00\x00\x00\x08\x00\x00\x00${stamp}hello\x00\x00\x00" > "$corpus/seed_string"
    printf "\x06\x00\x01\x00\x00\x00\x04\x00\x00\x00${stamp}wxyz" > "$corpus/seed_struct"
    ;;
  gfx_image_fuzz)
    # A 2x1 8-bit image (stride 4, 256 palette entries) and a 2x2 32-bit image.
    palette=$(printf '\\x%02x\\x%02x\\x%02x\\xff' $(for i in $(seq 0 255); do echo "$i $((255 - i)) $((i / 2))"; done))
    printf "\x00\x01\x00\x00\x00\x14\x04\x00\x00${stamp}\x02\x00\x00\x00\x01\x00\x00\x00\x08\x00\x00\x00\x04\x00\x00\x00\x01\x02\x00\x00${palette}" \
      > "$corpus/seed_pal8"
    printf "\x31\x01\x00\x00\x00\x20\x00\x00\x00${stamp}\x02\x00\x00\x00\x02\x00\x00\x00\x20\x00\x00\x00\x08\x00\x00\x00\x10\x20\x30\xff\x40\x50\x60\x80\x70\x80\x90\x00\xa0\xb0\xc0\x10" \
      > "$corpus/seed_rgba"
    max_len=8192
    ;;
  gfx_stream_objects_fuzz)
    # A frame list of two frames (the second a child of the first), a matrix, a camera,
    # a texture and an empty dictionary, each behind its selector byte.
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
    ;;
  gfx_native_texture_fuzz)
    # A 4x4 A8R8G8B8 texture of one level: the struct chunk (header, platform 9,
    # sampling, name, mask name, format 0x500, Direct3D format 21, 4 x 4, depth 32,
    # 1 level, type 4, has alpha), then the level's byte count and its 64 bytes.
    { printf "\x01\x00\x00\x00\x9c\x00\x00\x00${stamp}\x09\x00\x00\x00\x02\x11\x00\x00seed"
      head -c 60 /dev/zero
      printf "\x00\x05\x00\x00\x15\x00\x00\x00\x04\x00\x04\x00\x20\x01\x04\x01\x40\x00\x00\x00"
      printf "$(for i in $(seq 0 15); do printf '\\x%02x\\x%02x\\x%02x\\xff' $((i * 16)) $((255 - i * 16)) $((i * 8)); done)"
    } > "$corpus/seed_texture_4x4"
    max_len=16384
    ;;
  html_view_fuzz)
    # The sample's command pages (width byte 90: 376 pixels) and a page with a table,
    # lists, floats and inline style.
    for lang in 7 9 12; do
      { printf '\x5a'; cat "$out/lang_seed/Lang/$lang/Commands.html"; } > "$corpus/seed_commands_$lang"
    done
    printf '\x40<html><head><style>@import "a.css"; ul li { float: left; width: 30%%; border: 2px dashed red }
table td { padding: 3px; background: #eee url(x.png) repeat-x }</style></head><body><h1>T</h1><ol><li>a<li>b</ol>
<ul><li>x</li><li style="list-style: square">y</li></ul><table><tr><td>1<td colspan=2>2</table>
<p style="text-transform: uppercase; text-decoration: line-through">z</p><a href="b.html">b</a></body></html>' \
      > "$corpus/seed_mixed"
    max_len=16384
    extra=(-close_fd_mask=2)  # refused pictures and imports are logged by design
    ;;
  *)
    echo "unknown fuzz target: $target" >&2
    exit 2
    ;;
esac

"$out/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -artifact_prefix="$out/" \
  "${extra[@]}" "$@" "$corpus"
