#!/usr/bin/env bash
# Baloo itself indexes a folder of generated songs in a headless session of
# its own (a private D-Bus session, a home of its own, Qt's offscreen
# platform) and finds them by a word of their lyrics and by their title.
# Given the built plugin, the songs are first indexed without it, the plugin
# then arrives as a package would bring it, and the README's steps make Baloo
# read them again; given "installed", the system's plugin folder serves.
# Usage: baloo_test.sh PLUGIN|installed BALOO_SONGS [PRELOAD]
# PRELOAD: the sanitizer runtimes a sanitized plugin needs in Baloo's own
# (uninstrumented) processes. Exit 77: Baloo is not installed.
set -u
plugin=$1 songs=$2 preload=${3:-}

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
export XDG_RUNTIME_DIR=$scratch/runtime QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME/Music" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# late=1: the plugin arrives after a first indexing run. Not so where
# lyrscan-kde is installed on this machine: Baloo would read the songs
# through that one from the start, so the built plugin is there from the
# start too, and takes its place by its name.
late=0
if [ "$plugin" = installed ]; then
  unset QT_PLUGIN_PATH
else
  export QT_PLUGIN_PATH=$scratch/plugins
  mkdir -p "$QT_PLUGIN_PATH/kf5/kfilemetadata"
  if [ -e "${LYRSCAN_SYSTEM_EXTRACTORS:-/nonexistent}/$(basename "$plugin")" ]; then
    cp "$plugin" "$QT_PLUGIN_PATH/kf5/kfilemetadata/"
  else
    late=1
  fi
fi
"$songs" "$HOME/Music" || fail "could not write the songs"
# Damaged files beside them: Baloo's extractor must take them without failing.
head -c 40 "$HOME/Music/harbour.kar" >"$HOME/Music/cut.kar"
: >"$HOME/Music/empty.kar"
echo "not a MIDI file" >"$HOME/Music/text.mid"
# Baloo counts the folder beside its files.
files=$(($(find "$HOME/Music" -type f | wc -l) + 1))

# Content indexing for the song folder alone.
cat >"$XDG_CONFIG_HOME/baloofilerc" <<CONFIG
[Basic Settings]
Indexing-Enabled=true

[General]
folders[\$e]=$HOME/Music/
only basic indexing=false
first run=false
CONFIG

# Runs in the session. Waits at most a minute for every file to have had its
# content indexed.
indexed() {
  local status
  for _ in $(seq 120); do
    status=$(balooctl status 2>/dev/null)
    if grep -q "Total files indexed: $files\$" <<<"$status" && grep -q 'waiting for content indexing: 0' <<<"$status"; then
      return 0
    fi
    sleep 0.5
  done
  echo "$status" >"$scratch/status"
  return 1
}
found() { baloosearch "$1" 2>/dev/null | sed -n 's|^.*/||p' | sort | tr '\n' ' '; }
checks() {
  indexed || { echo "the songs were not indexed" >>"$scratch/misses"; return; }
  if [ "$late" = 1 ]; then
    [ -z "$(found sailors)" ] || echo "a lyric word was found before the plugin was there" >>"$scratch/misses"
    cp "$plugin" "$QT_PLUGIN_PATH/kf5/kfilemetadata/"
    find ~/Music -type f \( -iname '*.kar' -o -iname '*.mid' -o -iname '*.midi' \) -exec balooctl clear {} + >/dev/null 2>&1
    balooctl check >/dev/null 2>&1
    sleep 1
    indexed || { echo "the songs were not indexed again" >>"$scratch/misses"; return; }
  fi
  balooctl status >"$scratch/status" 2>/dev/null
  balooctl failed >"$scratch/failed" 2>/dev/null
  local query file got
  while read -r query file; do
    got=$(found "$query")
    [[ " $got" == *" $file "* ]] || echo "\"$query\" found \"$got\", not $file" >>"$scratch/misses"
  done <<'QUERIES'
sailors harbour.kar
serenade harbour.kar
title:lighthouse harbour.kar
author:marchand harbour.kar
lyrics:quay harbour.kar
lanterns lanterns.mid
малинка kalinka.kar
калинка kalinka.kar
lyrics:зелёною kalinka.kar
author:ларионов kalinka.kar
lyrics=かすみ sakura.kar
title=さくら sakura.kar
QUERIES
  balooshow -x "$HOME/Music/sakura.kar" >"$scratch/sakura" 2>/dev/null
}
# The indexer ends with the checks, so the session does too.
session() {
  if [ -n "$preload" ]; then
    LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 baloo_file >"$scratch/baloo.log" 2>&1 &
  else
    baloo_file >"$scratch/baloo.log" 2>&1 &
  fi
  local indexer=$!
  checks
  kill "$indexer"
  wait "$indexer" 2>/dev/null
  return 0
}
export -f indexed found checks session
export scratch preload plugin files late
timeout 180 dbus-run-session -- bash -c session 2>"$scratch/session.log" ||
  fail "the session failed or hung: $(tail -5 "$scratch/session.log")"

[ ! -e "$scratch/misses" ] || fail "$(cat "$scratch/misses") $(cat "$scratch/status") $(tail -20 "$scratch/baloo.log")"
grep -q 'Files failed to index: 0' "$scratch/status" || fail "files failed: $(cat "$scratch/failed")"
# Baloo's word search takes words where Qt's word boundaries mark them, and
# Qt marks none in hiragana or kanji; the queries above find them by a
# field's whole value, and the index holds them.
grep -q 'lyrics: .*かすみ' "$scratch/sakura" || fail "the Japanese words are not in the index: $(cat "$scratch/sakura")"
echo "PASS: Baloo found the songs by their words and titles"
