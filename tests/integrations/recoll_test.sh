#!/usr/bin/env bash
# Recoll with lyrscan as its karaoke filter, as a user sets it up: the files of
# integrations/recoll/ in a fresh configuration folder, lyrscan found on PATH.
# Usage: recoll_test.sh LYRSCAN INDEXER_SONGS INTEGRATIONS_DIR
source "$(dirname "$0")/indexer_test.sh"
require Recoll recollindex recollq
prepare
mkdir -p "$scratch/home" "$scratch/config"
cp "$integrations"/recoll/{mimemap,mimeconf,fields} "$scratch/config/"
# One indexing thread: then one filter process must serve every file.
printf 'topdirs = %s\nloglevel = 3\nthrQSizes = -1 -1 -1\n' "$scratch/songs" >"$scratch/config/recoll.conf"
export RECOLL_CONFDIR=$scratch/config HOME=$scratch/home
status=$RECOLL_CONFDIR/idxstatus.txt

# Indexes and checks what the status file says of the run.
index() {
  local what=$1
  shift
  recollindex "$@" >"$scratch/index.log" 2>&1 || fail "$what: recollindex failed: $(cat "$scratch/index.log")"
  grep -q '^fileerrors = 0$' "$status" || fail "$what: file errors: $(cat "$status")"
}

search() { recollq -b "$1" 2>/dev/null | sed -n 's|^file://.*/||p'; }

index "first run"
[ "$(cat "$scratch/starts")" = "--execm" ] || fail "not one lyrscan --execm for the run: $(cat "$scratch/starts")"
grep -q '^docsdone = 6$' "$status" || fail "the folder and its five files should have been indexed: $(cat "$status")"

check_queries "${song_queries[@]}" \
  "serenade" harbour.kar \
  "title:lighthouse" harbour.kar \
  "language:eng" harbour.kar \
  "language:rus" kalinka.kar \
  "author:日本古謡" sakura.kar \
  "language:jpn" sakura.kar

# Every file went through the karaoke filter, the plain MIDI file too.
types=$(recollq 'mime:audio/x-karaoke' 2>/dev/null | grep -c '^audio/x-karaoke\s') || true
[ "$types" = 5 ] || fail "$types files, not 5, indexed as audio/x-karaoke: $(recollq -n 0 'mime:*' 2>/dev/null)"

# Nothing failed, so a run that retries failed files has nothing to do.
index "second run" -k
grep -q '^docsdone = 0$' "$status" || fail "the second run indexed again: $(cat "$status")"

finish Recoll
