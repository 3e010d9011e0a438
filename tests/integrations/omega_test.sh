#!/usr/bin/env bash
# Xapian Omega's omindex with lyrscan as its karaoke filter, through
# integrations/omega/omindex-karaoke, and quest searching what it indexed.
# Usage: omega_test.sh LYRSCAN INDEXER_SONGS INTEGRATIONS_DIR
set -euo pipefail
lyrscan=$1 indexer_songs=$2 integrations=$3

if ! command -v omindex >/dev/null || ! command -v quest >/dev/null; then
  echo "SKIP: Xapian Omega is not installed (omindex, quest; scripts/install-deps installs xapian-omega and xapian-tools)"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin"
"$indexer_songs" "$scratch/songs"
# omindex caps a filter's address space at the machine's memory; the tested
# build runs under AddressSanitizer, which reserves far more, so the cap is
# lifted for it alone.
printf '#!/bin/sh\nulimit -S -v unlimited\nexec "%s" "$@"\n' "$lyrscan" >"$scratch/bin/lyrscan"
chmod +x "$scratch/bin/lyrscan"
export PATH=$scratch/bin:$PATH XAPIAN_CJK_NGRAM=1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Indexes; every file must be indexed (a run that retries failures: -R).
index() {
  local what=$1 expected=$2
  shift 2
  "$integrations/omega/omindex-karaoke" -v "$@" --db "$scratch/db" --url / "$scratch/songs" >"$scratch/index.log" 2>&1 ||
    fail "$what: omindex failed"
  local done
  done=$(grep -c "$expected\$" "$scratch/index.log") || true
  [ "$done" = 4 ] || fail "$what: $done files, not 4, $expected: $(cat "$scratch/index.log")"
}

index "first run" added
index "second run" "already indexed" -R

# query, then the one file it must find (none: no file at all)
queries=(
  "harbour" harbour.kar
  "sailors" harbour.kar
  "title:serenade" harbour.kar
  "author:marchand" harbour.kar
  "author:hélène" harbour.kar
  "café" harbour.kar
  "\"shining bright\"" harbour.kar
  "малинка" kalinka.kar
  "\"ягода малинка\"" kalinka.kar
  "title:калинка" kalinka.kar
  "author:ларионов" kalinka.kar
  "かすみ" sakura.kar
  "title:さくら" sakura.kar
  "melody" none
  "words" none
)
for ((i = 0; i < ${#queries[@]}; i += 2)); do
  query=${queries[i]} expected=${queries[i + 1]}
  found=$(quest -d "$scratch/db" --prefix=title:S --prefix=author:A "$query" 2>/dev/null |
    sed -n 's|^url=/||p' | sort | tr '\n' ' ')
  want=$([ "$expected" = none ] || echo "$expected ")
  [ "$found" = "$want" ] || fail "query $query found [${found}], not [${want}]"
done

[ "$failures" -eq 0 ] && echo "Omega found every song" || exit 1
