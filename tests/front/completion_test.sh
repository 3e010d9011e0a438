#!/usr/bin/env bash
# The completions lyrscan writes, run in the real shells: bash through
# bash-completion as a login shell loads it, fish through `complete -C`; zsh
# must at least read its script.
# Usage: completion_test.sh COMPLETIONS_DIR. Exit 77: bash-completion missing.
set -euo pipefail
scripts=$(realpath "$1")
[ -r /usr/share/bash-completion/bash_completion ] || { echo "SKIP: bash-completion is not installed"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/songs/folder"
touch "$scratch/songs/one.kar" "$scratch/songs/two.MID" "$scratch/songs/notes.txt"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# What bash offers for the words of a command line (the last one being
# completed), sorted, one line.
bash_offers() {
  (cd "$scratch/songs" && timeout 20 bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _lyrscan lyrscan "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' bash "$scripts/lyrscan.bash" "$@")
}

check() {
  local shell=$1 want=$2
  shift 2
  local got
  got=$("${shell}_offers" "$@") || fail "$shell: completing [$*] failed"
  [ "$got" = "$want" ] || fail "$shell: [$*] offers [$got], not [$want]"
}

check bash "search " lyrscan se
check bash "folder help index one.kar search songbook two.MID " lyrscan ""
check bash "--codepage --completions " lyrscan --co
check bash "1250 1251 1252 1253 1254 1255 1256 1257 1258 " lyrscan --codepage 125
check bash "--color " lyrscan search --co
check bash "always auto " lyrscan search --color a
check bash "always auto " lyrscan search --color=a
check bash "folder " lyrscan index --verbose ""
check bash "index search songbook " lyrscan help ""
check bash "--db --help --output --version " lyrscan songbook --
check bash "bash " lyrscan --completions ba

if command -v fish >/dev/null; then
  fish_offers() {
    (cd "$scratch/songs" && timeout 20 fish --no-config -c "source $scripts/lyrscan.fish; complete -C '$*'" |
      cut -f1 | sort | tr '\n' ' ')
  }
  check fish "search " lyrscan se
  check fish "--color " lyrscan search --co
  check fish "always auto never " lyrscan search --color ''
  check fish "index search songbook " lyrscan help ''
fi
if command -v zsh >/dev/null; then
  zsh -n "$scripts/lyrscan.zsh" || fail "zsh cannot read its completion"
  head -n 1 "$scripts/lyrscan.zsh" | grep -qx '#compdef lyrscan' || fail "the zsh completion does not start with #compdef"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "completions: bash, fish and zsh offer what the command takes"
