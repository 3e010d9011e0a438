#!/usr/bin/env bash
# Baloo itself indexes a folder of generated songs in a headless session of
# its own (a private D-Bus session, a home of its own, Qt's offscreen
# platform) and finds them by a word of their lyrics and by their title.
# Usage: baloo_test.sh PLUGIN_PATH INDEXER_SONGS [PRELOAD]
# PRELOAD: the sanitizer runtimes a sanitized plugin needs in Baloo's own
# (uninstrumented) processes. Exit 77: Baloo is not installed.
set -u
plugin_path=$1 indexer_songs=$2 preload=${3:-}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in baloo_file balooctl baloosearch balooshow dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$scratch/runtime QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=$plugin_path
mkdir -p "$HOME/Music" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
"$indexer_songs" "$HOME/Music" || fail "could not write the songs"

# Content indexing for the song folder alone.
cat >"$XDG_CONFIG_HOME/baloofilerc" <<CONFIG
[Basic Settings]
Indexing-Enabled=true

[General]
folders[\$e]=$HOME/Music/
only basic indexing=false
first run=false
CONFIG

# Runs in the session: starts the indexer, waits (at most a minute) until
# every file has had its content indexed, then asks.
session() {
  if [ -n "$preload" ]; then
    LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 baloo_file >"$scratch/baloo.log" 2>&1 &
  else
    baloo_file >"$scratch/baloo.log" 2>&1 &
  fi
  local indexer=$! status
  for _ in $(seq 120); do
    status=$(balooctl status 2>/dev/null)
    if grep -q 'Total files indexed: 5' <<<"$status" && grep -q 'waiting for content indexing: 0' <<<"$status"; then
      break
    fi
    sleep 0.5
  done
  echo "$status" >"$scratch/status"
  balooctl failed >"$scratch/failed" 2>/dev/null

  local query file found
  while read -r query file; do
    found=$(baloosearch "$query" 2>/dev/null | sed -n 's|^.*/||p' | sort | tr '\n' ' ')
    [ "$found" = "$file " ] || echo "\"$query\" found \"$found\", not $file" >>"$scratch/misses"
  done <<'QUERIES'
sailors harbour.kar
serenade harbour.kar
title:lighthouse harbour.kar
author:marchand harbour.kar
lyrics:quay harbour.kar
малинка kalinka.kar
калинка kalinka.kar
lyrics:зелёною kalinka.kar
author:ларионов kalinka.kar
lyrics=かすみ sakura.kar
title=さくら sakura.kar
QUERIES
  kill "$indexer"
  wait "$indexer" 2>/dev/null
  balooshow -x "$HOME/Music/sakura.kar" >"$scratch/sakura" 2>/dev/null
  return 0
}
export -f session
export scratch preload
timeout 150 dbus-run-session -- bash -c session 2>"$scratch/session.log" || fail "the session failed or hung: $(tail -5 "$scratch/session.log")"

grep -q 'Total files indexed: 5' "$scratch/status" || fail "not every file was indexed: $(cat "$scratch/status") $(tail -20 "$scratch/baloo.log")"
grep -q 'waiting for content indexing: 0' "$scratch/status" || fail "content indexing did not finish: $(cat "$scratch/status")"
grep -q 'Files failed to index: 0' "$scratch/status" || fail "files failed: $(cat "$scratch/failed")"
[ ! -e "$scratch/misses" ] || fail "$(cat "$scratch/misses")"
# Baloo's plain word search misses Japanese words its index holds (the
# queries above find them by their whole value); the words are there.
grep -q 'lyrics: .*かすみ' "$scratch/sakura" || fail "the Japanese words are not in the index: $(cat "$scratch/sakura")"
echo "PASS: Baloo found the songs by their words and titles"
