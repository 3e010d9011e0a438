#!/usr/bin/env bash
# Xapian Omega's omindex with lyrscan as its karaoke filter, through
# integrations/omega/omindex-karaoke, and quest searching what it indexed.
# Usage: omega_test.sh LYRSCAN INDEXER_SONGS INTEGRATIONS_DIR
source "$(dirname "$0")/indexer_test.sh"
require "Xapian Omega" omindex quest
prepare
export XAPIAN_CJK_NGRAM=1

# Indexes; each of the five files must end as `expected`.
index() {
  local what=$1 expected=$2 done
  shift 2
  "$integrations/omega/omindex-karaoke" -v "$@" --db "$scratch/db" --url / "$scratch/songs" >"$scratch/index.log" 2>&1 ||
    fail "$what: omindex failed"
  done=$(grep -c "$expected\$" "$scratch/index.log") || true
  [ "$done" = 5 ] || fail "$what: $done files, not 5, $expected: $(cat "$scratch/index.log")"
}

search() { quest -d "$scratch/db" --prefix=title:S --prefix=author:A "$1" 2>/dev/null | sed -n 's|^url=/||p'; }

index "first run" added
# Nothing failed, so a run that retries failed files (-R) has nothing to do.
index "second run" "already indexed" -R

check_queries "${song_queries[@]}" "title:serenade" harbour.kar

finish Omega
