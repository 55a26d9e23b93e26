#!/usr/bin/env bash
# scripts/fuzz.sh <target|all> [seconds] [extra libFuzzer args...]: builds fuzz targets of
# fuzz/ with clang (libFuzzer, ASan, UBSan) into build/fuzz and runs each for a bounded
# time (default 60 s) from its seeds, which scripts/fuzz_seeds.sh writes from the
# sample game. New inputs collect in build/fuzz/corpus_<target>, findings in build/fuzz/.
# The suite replays every target over its seeds once (fuzz/CMakeLists.txt); this
# script is the mutating run, not part of CI. docs/core.md lists the targets and the
# readers each reaches.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: scripts/fuzz.sh <target|all> [seconds] [libFuzzer args...]}; shift
seconds=${1:-60}; shift || true
jobs=${PLAYCORE_JOBS:-3}
out="$root/build/fuzz"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
all_targets=$(cd "$root/fuzz" && ls *_fuzz.cpp | sed 's/\.cpp$//')
if [ "$target" = all ]; then targets=$all_targets; else targets=$target; fi

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$out" -G Ninja -DPLAYCORE_BUILD_KIND=release -DPLAYCORE_TESTS=OFF -DPLAYCORE_FUZZ=ON \
      -DCMAKE_BUILD_TYPE=None -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitize -g -O1" \
      -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
# shellcheck disable=SC2086
cmake --build "$out" -j "$jobs" --target $targets samplegame launcherart fuzzseeds

export PLAYCORE_PLATFORM=${PLAYCORE_PLATFORM:-headless} PLAYCORE_DEVICE=${PLAYCORE_DEVICE:-software}
export PLAYCORE_FUZZ_SAMPLE="$out/seeds/sample"
"$root/scripts/fuzz_seeds.sh" "$target" "$out" "$out/seeds"
status=0
for t in $targets; do
  seeds="$out/seeds/$t"
  corpus="$out/corpus_$t"
  mkdir -p "$corpus"
  # Inputs as long as the longest seed (at least 4 KB), so whole sample files are fuzzed.
  max_len=$(stat -c %s "$seeds"/* | sort -n | tail -1)
  [ "$max_len" -lt 4096 ] && max_len=4096
  extra=()
  case "$t" in
    # Refused files are logged by design.
    level_reader_fuzz|html_view_fuzz|wave_dictionary_fuzz|rws_stream_fuzz|video_clip_fuzz|shader_cache_fuzz|ui2d_chunk_fuzz|\
    launcher_picture_fuzz)
      extra=(-close_fd_mask=2) ;;
  esac
  echo "== $t: $seconds s from $(ls "$seeds" | wc -l) seeds (max_len $max_len)"
  "$out/fuzz/$t" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -artifact_prefix="$out/$t-" \
    -print_final_stats=1 "${extra[@]}" "$@" "$corpus" "$seeds" || status=$?
done
exit $status
