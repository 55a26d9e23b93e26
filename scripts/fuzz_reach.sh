#!/usr/bin/env bash
# scripts/fuzz_reach.sh [target] [function pattern]: which functions a fuzz target's seeds
# reach. Runs the target of build/fuzz (built by scripts/fuzz.sh) once over its seeds,
# without mutation, with libFuzzer's coverage listing, and prints the functions whose
# names match the pattern (default: the object readers, `<class>::Load(CKStream*, ...)`)
# that the seeds reach and those they do not. Defaults: level_reader_fuzz.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-level_reader_fuzz}
pattern=${2:-'::Load\(CKStream\*, unsigned int\)'}
out="$root/build/fuzz"
[ -x "$out/fuzz/$target" ] || { echo "no $out/fuzz/$target: run scripts/fuzz.sh $target first" >&2; exit 2; }
[ -d "$out/seeds/$target" ] || { echo "no seeds in $out/seeds/$target: run scripts/fuzz.sh $target first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$out/seeds/$target" "$work/seeds"
PLAYCORE_PLATFORM=headless PLAYCORE_DEVICE=software PLAYCORE_FUZZ_SAMPLE="$out/seeds/sample" \
  "$out/fuzz/$target" -runs=0 -print_coverage=1 -close_fd_mask=3 -artifact_prefix="$work/" "$work/seeds" \
  > "$work/coverage" 2>&1 || { echo "$target failed on its seeds" >&2; exit 1; }
# A function compiled into several units is reached when any copy is.
grep -E "^(UN)?COVERED_FUNC" "$work/coverage" | grep -E "$pattern" |
  sed -E 's/^(UN)?COVERED_FUNC: hits: [0-9]+ edges: [0-9/]+ ([^(]*)\(.*$/\1 \2/' > "$work/functions" || true
awk '$1 != "UN" { print $1 }' "$work/functions" | sort -u > "$work/reached"
awk '$1 == "UN" { print $2 }' "$work/functions" | sort -u | comm -23 - "$work/reached" > "$work/missed"
echo "$target: $(wc -l < "$work/reached") functions reached, $(wc -l < "$work/missed") not reached"
sed 's/^/  not reached: /' "$work/missed"
