#!/usr/bin/env bash
# scripts/fuzz_seeds.sh <target|all> <build dir> <corpora dir>: writes the seed corpus of
# a fuzz target (or of every target) into <corpora dir>/<target>, from the sample game
# that <build dir>/bin/samplegame writes into <corpora dir>/sample (the launcher's art
# from <build dir>/bin/launcherart). Chunks inside the sample's files are pulled out by
# <build dir>/bin/fuzzseeds. Used by scripts/fuzz.sh and by the suite's replay of every
# target over its seeds (fuzz/CMakeLists.txt).
set -euo pipefail
target=${1:?usage: scripts/fuzz_seeds.sh <target|all> <build dir> <corpora dir>}
build=${2:?build dir}
corpora=${3:?corpora dir}
bin="$build/bin"
sample="$corpora/sample"
mkdir -p "$corpora"
rm -rf "$sample"
"$bin/samplegame" "$sample" >/dev/null

stamp='\x65\x00\x02\x1c'    # library stamp of version 0x37002
one='\x00\x00\x80\x3f'
zero='\x00\x00\x00\x00'

# chunks <corpus> <name> <selector|-> <chunk type> <most> <files...>
chunks() {
  local corpus=$1 name=$2; shift 2
  "$bin/fuzzseeds" "$corpus/$name" "$@" >/dev/null
}

# prefixed <file> <selector byte> <source>: the source file behind one selector byte.
prefixed() { { printf "$2"; cat "$3"; } > "$1"; }

seeds() {
  local t=$1 c="$corpora/$1"
  rm -rf "$c"
  mkdir -p "$c"
  case "$t" in
    level_reader_fuzz)
      # Every level, game, sector and localisation file the sample writes, each behind its selector byte.
      prefixed "$c/seed_game" '\x01' "$sample/GAME.KWN"
      prefixed "$c/seed_level1" '\x00' "$sample/LVL001/LVL01.KWN"
      prefixed "$c/seed_level2" '\x00' "$sample/LVL002/LVL02.KWN"
      prefixed "$c/seed_front_end" '\x00' "$sample/LVL000/LVL00.KWN"
      prefixed "$c/seed_sector1" '\x02' "$sample/LVL001/STR01_01.KWN"
      for f in "$sample"/LVL001/*LLOC01.KWN; do prefixed "$c/seed_texts_$(basename "$f" .KWN)" '\x03' "$f"; done
      for f in "$sample"/*GLOC.KWN; do prefixed "$c/seed_texts_$(basename "$f" .KWN)" '\x04' "$f"; done
      # A level file for every registered class, one object of it read from a record the
      # tests' writers make (classes the sample does not write are reached too).
      "$bin/fuzzseeds" classes "$c/seed_class_" 0x00 >/dev/null
      # A level whose objects name one another in cycles.
      "$bin/fuzzseeds" cycles "$c/seed_cycles" 0x00 >/dev/null
      ;;
    gfx_chunk_fuzz)
      # An extension chunk with one plugin chunk, a string chunk and a struct chunk.
      printf "\x02\x00\x03\x00\x00\x00\x10\x00\x00\x00${stamp}\x20\x01\x00\x00\x04\x00\x00\x00${stamp}abcd" \
        > "$c/seed_extension"
      printf "\x04\x02\x02\x00\x00\x00\x08\x00\x00\x00${stamp}hello\x00\x00\x00" > "$c/seed_string"
      printf "\x06\x00\x01\x00\x00\x00\x04\x00\x00\x00${stamp}wxyz" > "$c/seed_struct"
      ;;
    gfx_image_fuzz)
      # A 2x1 8-bit image (stride 4, 256 palette entries), a 2x2 32-bit image, and the
      # sample's own pictures (selector 0: the image reader).
      palette=$(printf '\\x%02x\\x%02x\\x%02x\\xff' $(for i in $(seq 0 255); do echo "$i $((255 - i)) $((i / 2))"; done))
      printf "\x00\x01\x00\x00\x00\x14\x04\x00\x00${stamp}\x02\x00\x00\x00\x01\x00\x00\x00\x08\x00\x00\x00\x04\x00\x00\x00\x01\x02\x00\x00${palette}" \
        > "$c/seed_pal8"
      printf "\x31\x01\x00\x00\x00\x20\x00\x00\x00${stamp}\x02\x00\x00\x00\x02\x00\x00\x00\x20\x00\x00\x00\x08\x00\x00\x00\x10\x20\x30\xff\x40\x50\x60\x80\x70\x80\x90\x00\xa0\xb0\xc0\x10" \
        > "$c/seed_rgba"
      ;;
    gfx_stream_objects_fuzz)
      # A frame list of two frames (the second a child of the first), a matrix, a camera,
      # a texture and an empty dictionary, each behind its selector byte.
      rows="${one}${zero}${zero}${zero}${one}${zero}${zero}${zero}${one}${zero}${zero}${zero}"
      extension="\x03\x00\x00\x00\x00\x00\x00\x00${stamp}"
      printf "\x00\x01\x00\x00\x00\x74\x00\x00\x00${stamp}\x02\x00\x00\x00${rows}\xff\xff\xff\xff\x03\x00\x00\x00${rows}\x00\x00\x00\x00\x03\x00\x00\x00${extension}${extension}" \
        > "$c/seed_frame_list"
      printf "\x01\x01\x00\x00\x00\x34\x00\x00\x00${stamp}${rows}\x03\x00\x00\x00" > "$c/seed_matrix"
      printf "\x02\x01\x00\x00\x00\x20\x00\x00\x00${stamp}${one}${one}${zero}${zero}${one}${one}${one}\x01\x00\x00\x00${extension}" \
        > "$c/seed_camera"
      printf "\x03\x01\x00\x00\x00\x04\x00\x00\x00${stamp}\x02\x11\x00\x00\x02\x00\x00\x00\x04\x00\x00\x00${stamp}ab\x00\x00\x02\x00\x00\x00\x04\x00\x00\x00${stamp}${zero}${extension}" \
        > "$c/seed_texture"
      printf "\x04\x01\x00\x00\x00\x04\x00\x00\x00${stamp}${zero}${extension}" > "$c/seed_dictionary"
      # The sample's own objects: the frame lists, materials, geometries, atomics (the
      # figures' skins, the particle emitters, the effects' cubes) and animations of its
      # levels and sector, and the crowd's team dictionary and team.
      local files=("$sample"/LVL00?/*.KWN)
      chunks "$c" sample_frame_list_ 0x00 0x0e 8 "${files[@]}"
      chunks "$c" sample_material_ 0x10 0x07 12 "${files[@]}"
      chunks "$c" sample_geometry_ 0x11 0x0f 16 "${files[@]}"
      chunks "$c" sample_atomic_ 0x12 0x14 24 "${files[@]}"
      chunks "$c" sample_clump_ 0x13 0x10 8 "${files[@]}"
      chunks "$c" sample_texture_ 0x03 0x06 8 "${files[@]}"
      chunks "$c" sample_animation_ 0x20 0x1b 8 "${files[@]}"
      # The crowd: its team dictionary chunk, then its team chunk, as the clone manager reads them.
      chunks "$c" tmp_dictionary_ - +0x22 1 "${files[@]}"
      chunks "$c" tmp_team_ - +0x1c 4 "${files[@]}"
      for team in "$c"/tmp_team_*; do
        if [ -f "$c/tmp_dictionary_0" ]; then
          { printf '\x21'; cat "$c/tmp_dictionary_0" "$team"; } > "$c/sample_crowd_${team##*_}"
        fi
      done
      rm -f "$c"/tmp_*
      ;;
    gfx_native_texture_fuzz)
      # A 4x4 A8R8G8B8 texture of one level: the struct chunk (header, platform 9,
      # sampling, name, mask name, format 0x500, Direct3D format 21, 4 x 4, depth 32,
      # 1 level, type 4, has alpha), then the level's byte count and its 64 bytes.
      { printf "\x01\x00\x00\x00\x9c\x00\x00\x00${stamp}\x09\x00\x00\x00\x02\x11\x00\x00seed"
        head -c 60 /dev/zero
        printf "\x00\x05\x00\x00\x15\x00\x00\x00\x04\x00\x04\x00\x20\x01\x04\x01\x40\x00\x00\x00"
        printf "$(for i in $(seq 0 15); do printf '\\x%02x\\x%02x\\x%02x\\xff' $((i * 16)) $((255 - i * 16)) $((i * 8)); done)"
      } > "$c/seed_texture_4x4"
      ;;
    html_view_fuzz)
      # The sample's command pages (width byte 90: 376 pixels) and a page with a table,
      # lists, floats and inline style.
      "$bin/launcherart" lang "$corpora/launcher_lang" >/dev/null
      for lang in 7 9 12; do
        prefixed "$c/seed_commands_$lang" '\x5a' "$corpora/launcher_lang/Lang/$lang/Commands.html"
      done
      printf '\x40<html><head><style>@import "a.css"; ul li { float: left; width: 30%%; border: 2px dashed red }
table td { padding: 3px; background: #eee url(x.png) repeat-x }</style></head><body><h1>T</h1><ol><li>a<li>b</ol>
<ul><li>x</li><li style="list-style: square">y</li></ul><table><tr><td>1<td colspan=2>2</table>
<p style="text-transform: uppercase; text-decoration: line-through">z</p><a href="b.html">b</a></body></html>' \
        > "$c/seed_mixed"
      # Pages whose tags nest deeper than they seem: comments and stray end tags between them.
      { printf '\x40<html><body>'; for i in $(seq 300); do printf '<div><!---->'; done; } > "$c/seed_deep_comments"
      { printf '\x40<html><body>'; for i in $(seq 300); do printf '<span><div></span>'; done; } > "$c/seed_stray_closers"
      ;;
    wave_dictionary_fuzz)
      # The wave dictionaries of the sample's levels and sector (their sounds), read
      # little-endian as written.
      chunks "$c" sample_waves_ 0x00 0x809 8 "$sample"/LVL00?/*.KWN
      ;;
    launcher_picture_fuzz)
      # The launcher's own pictures: each language's title and play button states.
      "$bin/launcherart" lang "$corpora/launcher_lang" >/dev/null
      for f in "$corpora"/launcher_lang/Lang/9/*.bmp "$corpora"/launcher_lang/Lang/7/Title.bmp; do
        cp "$f" "$c/seed_$(basename "$(dirname "$f")")_$(basename "$f")"
      done
      ;;
    video_clip_fuzz)
      # The sample's clips: the loading clip, the screen clip and the full-screen clip.
      for f in LOADING SCREEN FULL; do cp "$sample/VIDEO/$f.MKV" "$c/seed_$f.mkv"; done
      ;;
    ui2d_chunk_fuzz)
      # The sample's title clip whole, and the font chunk of each of its fonts (their
      # pages are image chunks as the image reader's own seeds are).
      cp "$sample/FLASH/TITLE.2D" "$c/seed_title_clip"
      for f in TITLE BODY OUTLINE; do chunks "$c" "seed_font_${f}_" - +0x199 1 "$sample/FONTS/$f.2D"; done
      ;;
    rws_stream_fuzz)
      # The sample's stream files: the music's PCM track, its MPEG layer 3 track and the speech.
      cp "$sample/MUSIC/MUSIC.RWS" "$c/seed_music.rws"
      cp "$sample/MUSIC/TRACK2.RWS" "$c/seed_track2_mp3.rws"
      cp "$sample/LVL001/SPEECH/0_WIN0.RWS" "$c/seed_speech.rws"
      ;;
    shader_cache_fuzz)
      # The sample's shader cache: generated vertex shaders and the material effects' pixel shaders.
      cp "$sample/SHADER/WIN32/SHFCT.BIN" "$c/seed_shader_cache"
      ;;
    *)
      echo "unknown fuzz target: $t" >&2
      return 2
      ;;
  esac
  # Inputs that once found a fault stay in the corpus (fuzz/regressions/<target>/).
  local kept="$(dirname "$0")/../fuzz/regressions/$t"
  if [ -d "$kept" ]; then cp "$kept"/* "$c/"; fi
}

targets=$(cd "$(dirname "$0")/../fuzz" && ls *_fuzz.cpp | sed 's/\.cpp$//')
if [ "$target" = all ]; then
  for t in $targets; do seeds "$t"; done
else
  seeds "$target"
fi
