#!/usr/bin/env bash
# How lyrscan index and search scale, beside what bounds them.
#
# For each count in COPIES (default "20 200"), hard-linked copies of the
# corpus are indexed with the release build and the run is shown beside the
# parse ceiling: the same files read by `lyrscan --json --codepage auto` on
# every core at once (xargs -P, as many processes as cores). Then searches
# (common words, remembered lines with and without mistakes) run as a user
# runs them, a whole process each, the best and the median of RUNS (7), beside
# recollq over a Recoll index of the same files made through lyrscan's filter
# (when Recoll is installed; RECOLL=0 leaves it out).
#
# Copies of a song are one song in the index, so copies measure the walk, the
# parse and the files' rows. MIXED (default 100000; 0 leaves it out) distinct
# songs, each of 24 lines drawn from the corpus's lyric lines
# (build/release/tools/mixed-songs), measure the full-text index at that size:
# every word there is a common one, the hardest case for a search; the
# query syntax there matches most songs (author:singer all of them).
#
# Usage: bench/index_scale.sh [CORPUS]   (default: $LYRSCAN_CORPUS)
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${1:-${LYRSCAN_CORPUS:?give the corpus folder or set LYRSCAN_CORPUS}}
copies_list=${COPIES:-20 200}
runs=${RUNS:-7}
mixed=${MIXED:-100000}
with_recoll=${RECOLL:-1}
command -v recollindex >/dev/null || with_recoll=0

cmake --preset release >/dev/null
cmake --build --preset release --target lyrscan mixed-songs >/dev/null
lyrscan=$PWD/build/release/cli/lyrscan
integrations=$PWD/integrations

work=$(mktemp -d "${TMPDIR:-/tmp}/lyrscan-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
ms() { echo "scale=1; ($2 - $1) / 1000000" | bc; }

# best and median of RUNS runs of a command, in ms
time_runs() {
  local times=() start end
  for _ in $(seq "$runs"); do
    start=$(now)
    "$@" >/dev/null 2>&1 || true
    end=$(now)
    times+=($(( (end - start) / 1000 )))
  done
  local sorted=($(printf '%s\n' "${times[@]}" | sort -n))
  printf '%5.1f %5.1f' "$(echo "${sorted[0]} / 1000" | bc -l)" "$(echo "${sorted[$(( runs / 2 ))]} / 1000" | bc -l)"
}

# The parse ceiling and the index run over the files under a folder.
index_against_ceiling() {
  local songs=$1 db=$2 files start end ceiling indexing
  find "$songs" -type f \( -iname '*.kar' -o -iname '*.mid' -o -iname '*.midi' \) >"$work/files.txt"
  files=$(wc -l <"$work/files.txt")
  start=$(now)
  xargs -P "$(nproc)" -n 64 -d '\n' "$lyrscan" --json --codepage auto <"$work/files.txt" >/dev/null 2>&1 || true
  end=$(now)
  ceiling=$(( end - start ))
  rm -f "$db" "$db"-*
  start=$(now)
  summary=$("$lyrscan" index --db "$db" "$songs")
  end=$(now)
  indexing=$(( end - start ))
  echo "  $summary"
  printf '  %d files: index %s ms (%d files/s), parse ceiling %s ms: %d%% of the ceiling\n' "$files" \
    "$(ms 0 "$indexing")" $(( files * 1000000000 / indexing )) "$(ms 0 "$ceiling")" $(( ceiling * 100 / indexing ))
  start=$(now)
  "$lyrscan" index --db "$db" "$songs" >/dev/null
  end=$(now)
  echo "  again, nothing changed: $(ms "$start" "$end") ms; index $(( $(stat -c %s "$db") / 1024 / 1024 )) MiB"
}

recoll_setup() {
  local songs=$1 config=$work/recoll
  rm -rf "$config" && mkdir -p "$config/home"
  for file in mimemap mimeconf fields; do cp "$integrations/recoll/$file" "$config"; done
  printf 'topdirs = %s\nloglevel = 1\n' "$songs" >"$config/recoll.conf"
  local start end
  start=$(now)
  RECOLL_CONFDIR=$config HOME=$config/home PATH=$(dirname "$lyrscan"):$PATH recollindex >/dev/null 2>&1
  end=$(now)
  echo "  recollindex: $(ms "$start" "$end") ms"
}

searches() {
  local db=$1
  shift
  printf '  %-38s %5s   %-22s %s\n' query hits "lyrscan best, median" "recollq best, median, ratio"
  for query in "$@"; do
    local hits ours theirs="" ratio=""
    hits=$("$lyrscan" search --db "$db" --json --limit 20 "$query" 2>/dev/null | wc -l || true)
    ours=$(time_runs "$lyrscan" search --db "$db" --limit 20 "$query")
    if [ "$with_recoll" = 1 ]; then
      theirs=$(RECOLL_CONFDIR=$work/recoll HOME=$work/recoll/home time_runs recollq -n 20 "$query")
      theirs=$(echo "$ours $theirs" | awk '{ printf "%5.1f %5.1f  x%.2f", $3, $4, $1 / $3 }')
    fi
    printf '  %-38s %5s   %s ms          %s\n' "$query" "$hits" "$ours" "$theirs"
  done
}

echo "lyrscan index and search, $(nproc) threads, load $(cut -d' ' -f1-3 /proc/loadavg)"
for copies in $copies_list; do
  songs=$work/copies$copies
  mkdir -p "$songs"
  for copy in $(seq "$copies"); do cp -al "$corpus" "$songs/copy$copy"; done
  echo "$copies copies of the corpus:"
  index_against_ceiling "$songs" "$work/copies.sqlite"
  [ "$with_recoll" = 1 ] && recoll_setup "$songs"
  searches "$work/copies.sqlite" love night heart "i love you" \
    "what a wonderful world" "wonderfull world" "red roses two" "i think to myself what a wonderfull" zzzznothing
  rm -rf "$songs" "$work/copies.sqlite"*
done

if [ "$mixed" -gt 0 ]; then
  songs=$work/mixed
  { find "$corpus" -type f -print0 | xargs -0 "$lyrscan" --json --codepage auto 2>/dev/null || true; } |
    python3 -c '
import json, sys
seen = set()
for record in sys.stdin:
    for line in (json.loads(record).get("lyrics") or "").splitlines():
        line = line.strip()
        if len(line.split()) >= 2 and line not in seen:
            seen.add(line)
            print(line)' >"$work/lines.txt"
  "$PWD/build/release/tools/mixed-songs" "$work/lines.txt" "$mixed" "$songs"
  echo "$mixed distinct songs from $(wc -l <"$work/lines.txt") lines of the corpus:"
  index_against_ceiling "$songs" "$work/mixed.sqlite"
  [ "$with_recoll" = 1 ] && recoll_setup "$songs"
  searches "$work/mixed.sqlite" love the "i love you" "dreaming of you tonight" "and i love you so" \
    "wonderfull world" "dont stop" "red roses two" zzzznothing "author:singer love" "love*" '"i love you"'
fi
