# What the tests of the real indexers share; sourced by recoll_test.sh and
# omega_test.sh, whose arguments are LYRSCAN INDEXER_SONGS INTEGRATIONS_DIR.
set -euo pipefail
lyrscan=$1 indexer_songs=$2 integrations=$3

# Skips the test (exit 77) unless every named program is installed.
require() {
  local what=$1
  shift
  for program in "$@"; do
    command -v "$program" >/dev/null && continue
    echo "SKIP: $what is not installed ($program; scripts/install-deps installs it)"
    exit 77
  done
}

# The songs in $scratch/songs and lyrscan first on PATH, by its name as a user
# has it, noting each start in $scratch/starts. Indexers cap a filter's address space at the machine's memory; the
# tested build runs under AddressSanitizer, which reserves far more, so the cap
# is lifted for it alone.
prepare() {
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/bin"
  "$indexer_songs" "$scratch/songs"
  printf '#!/bin/sh\necho "$*" >>"%s"\nulimit -S -v unlimited\nexec "%s" "$@"\n' "$scratch/starts" "$lyrscan" \
    >"$scratch/bin/lyrscan"
  chmod +x "$scratch/bin/lyrscan"
  export PATH=$scratch/bin:$PATH
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Pairs of a query and the one file it must find ("none": no file at all),
# asked through `search QUERY`, which prints the names of the files found.
check_queries() {
  while [ $# -gt 0 ]; do
    local query=$1 expected=$2 found want
    shift 2
    found=$(search "$query" | sort | tr '\n' ' ')
    want=$([ "$expected" = none ] || echo "$expected ")
    [ "$found" = "$want" ] || fail "query $query found [${found}], not [${want}]"
  done
}

# What both indexers must find: words of the lyrics (a phrase too), title and
# author words in each script, and nothing for a track's name.
song_queries=(
  "harbour" harbour.kar
  "sailors" harbour.kar
  "café" harbour.kar
  '"shining bright"' harbour.kar
  "author:marchand" harbour.kar
  "author:hélène" harbour.kar
  "малинка" kalinka.kar
  '"ягода малинка"' kalinka.kar
  "title:калинка" kalinka.kar
  "author:ларионов" kalinka.kar
  "かすみ" sakura.kar
  "lanterns" lanterns.mid
  "title:lantern" lanterns.mid
  "title:さくら" sakura.kar
  "melody" none
  "words" none
)

finish() {
  [ "$failures" -eq 0 ] || exit 1
  echo "$1 found every song"
}
