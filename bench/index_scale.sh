#!/usr/bin/env bash
# Indexes COPIES (10) copies of the corpus (hard links in a temporary folder)
# with the release build and prints files per second, the index's size per
# song, and how long searches take, each run as a user runs it (process start
# included), the median and the slowest of RUNS (20) runs.
# Usage: bench/index_scale.sh [CORPUS]   (default: $LYRSCAN_CORPUS)
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${1:-${LYRSCAN_CORPUS:?give the corpus folder or set LYRSCAN_CORPUS}}
copies=${COPIES:-10}
runs=${RUNS:-20}

cmake --preset release >/dev/null
cmake --build --preset release --target lyrscan >/dev/null
lyrscan=$PWD/build/release/cli/lyrscan

work=$(mktemp -d "${TMPDIR:-/tmp}/lyrscan-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT
for copy in $(seq "$copies"); do cp -al "$corpus" "$work/copy$copy"; done
db=$work/index.sqlite

now() { date +%s%N; }
ms() { echo $(( ($2 - $1) / 1000000 )); }

start=$(now)
summary=$("$lyrscan" index --db "$db" "$work")
end=$(now)
files=$(find "$work" -type f \( -iname '*.kar' -o -iname '*.mid' -o -iname '*.midi' \) | wc -l)
songs=$(sqlite3 "$db" "SELECT count(*) FROM songs WHERE state = 0")
size=$(stat -c %s "$db")
echo "first run:  $summary"
echo "            $files files in $(ms "$start" "$end") ms: $(( files * 1000000000 / (end - start) )) files/s on $(nproc) threads"
echo "index:      $size bytes, $(( size / songs )) bytes per karaoke song ($songs), $(( size / files )) per file"

start=$(now)
summary=$("$lyrscan" index --db "$db" "$work")
end=$(now)
echo "second run: $summary in $(ms "$start" "$end") ms"

for query in love "night OR day" '"in the"' "author:presley" "дом*" "zzzznothing"; do
  times=()
  for _ in $(seq "$runs"); do
    start=$(now)
    "$lyrscan" search --db "$db" --limit 20 "$query" >/dev/null || true
    end=$(now)
    times+=($(( (end - start) / 1000 )))
  done
  sorted=($(printf '%s\n' "${times[@]}" | sort -n))
  hits=$("$lyrscan" search --db "$db" --json --limit 1000000 "$query" | wc -l || true)
  printf 'search %-16s %6d hits  median %5.1f ms  slowest %5.1f ms\n' "$query" "$hits" \
    "$(echo "${sorted[$(( runs / 2 ))]} / 1000" | bc -l)" "$(echo "${sorted[$(( runs - 1 ))]} / 1000" | bc -l)"
done
