#!/usr/bin/env bash
# Recoll with lyrscan as its karaoke filter, as a user sets it up: the files of
# integrations/recoll/ in a fresh configuration folder, lyrscan found on PATH.
# Usage: recoll_test.sh LYRSCAN INDEXER_SONGS INTEGRATIONS_DIR
set -euo pipefail
lyrscan=$1 indexer_songs=$2 integrations=$3

if ! command -v recollindex >/dev/null || ! command -v recollq >/dev/null; then
  echo "SKIP: Recoll is not installed (recollindex, recollq; scripts/install-deps installs it)"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/home" "$scratch/config" "$scratch/songs"
ln -s "$lyrscan" "$scratch/bin/lyrscan"
"$indexer_songs" "$scratch/songs"
cp "$integrations"/recoll/{mimemap,mimeconf,fields} "$scratch/config/"
printf 'topdirs = %s\nloglevel = 3\n' "$scratch/songs" >"$scratch/config/recoll.conf"
export RECOLL_CONFDIR=$scratch/config HOME=$scratch/home PATH=$scratch/bin:$PATH

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Indexes and checks what the status file says of the run.
index() {
  local what=$1
  shift
  if ! recollindex "$@" >"$scratch/index.log" 2>&1; then
    cat "$scratch/index.log"
    fail "$what: recollindex failed"
  fi
  grep -q '^fileerrors = 0$' "$RECOLL_CONFDIR/idxstatus.txt" || fail "$what: file errors: $(cat "$RECOLL_CONFDIR/idxstatus.txt")"
  grep -i "lyrscan\|error" "$scratch/index.log" | grep -v "aspell" || true
}

index "first run"
grep -q '^docsdone = 5$' "$RECOLL_CONFDIR/idxstatus.txt" ||
  fail "the folder and its four files should have been indexed: $(cat "$RECOLL_CONFDIR/idxstatus.txt")"

# query, then the one file it must find (none: no file at all)
queries=(
  "harbour" harbour.kar
  "sailors" harbour.kar
  "serenade" harbour.kar
  "title:lighthouse" harbour.kar
  "author:marchand" harbour.kar
  "author:hélène" harbour.kar
  "language:eng" harbour.kar
  "café" harbour.kar
  "\"shining bright\"" harbour.kar
  "малинка" kalinka.kar
  "\"ягода малинка\"" kalinka.kar
  "title:калинка" kalinka.kar
  "author:ларионов" kalinka.kar
  "language:rus" kalinka.kar
  "かすみ" sakura.kar
  "title:さくら" sakura.kar
  "author:日本古謡" sakura.kar
  "language:jpn" sakura.kar
  "melody" none
  "words" none
)
for ((i = 0; i < ${#queries[@]}; i += 2)); do
  query=${queries[i]} expected=${queries[i + 1]}
  found=$(recollq -b "$query" 2>/dev/null | sed -n 's|^file://.*/||p' | sort | tr '\n' ' ')
  want=$([ "$expected" = none ] || echo "$expected ")
  [ "$found" = "$want" ] || fail "query $query found [${found}], not [${want}]"
done

# Every file went through the karaoke filter, the plain MIDI file too.
types=$(recollq 'mime:audio/x-karaoke' 2>/dev/null | grep -c '^audio/x-karaoke\s') || true
[ "$types" = 4 ] || fail "$types files, not 4, indexed as audio/x-karaoke: $(recollq -n 0 'mime:*' 2>/dev/null)"

# Nothing failed, so a run that retries failed files has nothing to do.
index "second run" -k
grep -q '^docsdone = 0$' "$RECOLL_CONFDIR/idxstatus.txt" ||
  fail "the second run indexed again: $(cat "$RECOLL_CONFDIR/idxstatus.txt")"

[ "$failures" -eq 0 ] && echo "Recoll found every song" || exit 1
