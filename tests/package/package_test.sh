#!/usr/bin/env bash
# The Debian package as a user meets it: installed with dpkg -i, the command,
# its manual and its completion working, the Recoll and Omega set-ups of
# /usr/share/lyrscan/ working as the README says (also for an index made
# before lyrscan was there), and removed with dpkg -r, leaving nothing.
# Usage: package_test.sh DEB INDEXER_SONGS. Exit 77: skipped.
set -euo pipefail
deb=$(realpath "$1") indexer_songs=$(realpath "$2")

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
[ -r /usr/share/bash-completion/bash_completion ] || skip "bash-completion is not installed"
for program in dpkg dpkg-deb man bash recollindex recollq omindex quest flock; do
  command -v "$program" >/dev/null || skip "$program is not installed (scripts/install-deps installs it)"
done
# The system's own programs only: no lyrscan from a build or /usr/local.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8
unset MANPATH

# One package test at a time on this machine.
exec 9>/tmp/lyrscan-package-test.lock
flock 9
if dpkg-query -W -f='${db:Status-Abbrev}' lyrscan 2>/dev/null | grep -q '^[ih]i'; then
  skip "a lyrscan package is installed already; this test leaves it alone"
fi
command -v lyrscan >/dev/null && skip "a lyrscan is on PATH already ($(command -v lyrscan))"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

scratch=$(mktemp -d)
installed=0
finish() {
  [ "$installed" -eq 1 ] && dpkg -r lyrscan >/dev/null 2>&1
  rm -rf "$scratch"
}
trap finish EXIT

version=$(dpkg-deb -f "$deb" Version)
mapfile -t contents < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^/\?$')
absent=()
for path in "${contents[@]}"; do [ -e "$path" ] || [ -L "$path" ] || absent+=("$path"); done

# ---- before: Recoll and Omega set up from the package, lyrscan not there yet
dpkg-deb -x "$deb" "$scratch/unpacked"
setups=$scratch/unpacked/usr/share/lyrscan
"$indexer_songs" "$scratch/songs" >/dev/null
# Songs older than the index, as a user's are: Recoll reads again a file
# changed in the second it last ran, which would hide what is checked here.
find "$scratch/songs" -type f -exec touch -d '-1 hour' {} +
mkdir -p "$scratch/recoll" "$scratch/home"
cp "$setups"/recoll/{mimemap,mimeconf,fields} "$scratch/recoll/"
printf 'topdirs = %s\n' "$scratch/songs" >"$scratch/recoll/recoll.conf"
export RECOLL_CONFDIR=$scratch/recoll HOME=$scratch/home
recoll_finds() { recollq -b "$1" 2>/dev/null | grep -q "/$2\$"; }
omega_finds() { quest -d "$scratch/omega.db" "$1" 2>/dev/null | grep -q "^url=/$2\$"; }
recoll_index() { timeout 120 recollindex "$@" >"$scratch/recoll.log" 2>&1 || fail "recollindex $*: $(cat "$scratch/recoll.log")"; }
omega_index() {
  timeout 120 "$setups/omega/omindex-karaoke" "$@" --db "$scratch/omega.db" --url / "$scratch/songs" \
    >"$scratch/omega.log" 2>&1 || fail "omindex-karaoke $*: $(cat "$scratch/omega.log")"
}
recoll_index
omega_index
recoll_finds sailors harbour.kar && fail "Recoll found a song's words with no lyrscan installed"

# ---- installed
dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i failed"; exit 1; }
installed=1

[ "$(lyrscan --version)" = "lyrscan $version" ] || fail "lyrscan --version says [$(lyrscan --version)], not lyrscan $version"
[ "$(man -w lyrscan)" = /usr/share/man/man1/lyrscan.1.gz ] || fail "man -w lyrscan: [$(man -w lyrscan 2>&1)]"
# The page renders without a complaint from man's formatter.
warnings=$(MANWIDTH=80 man --warnings lyrscan 2>&1 >/dev/null) || fail "man lyrscan failed: $warnings"
[ -z "$warnings" ] || fail "man lyrscan warns: $warnings"
MANWIDTH=80 man lyrscan 2>/dev/null | grep -q '^EXIT STATUS' || fail "man lyrscan shows no EXIT STATUS section"

# The completions found where the shells look for them, as a shell loads them.
offered=$(timeout 20 bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion
  _completion_loader lyrscan
  COMP_WORDS=(lyrscan se) COMP_CWORD=1 COMP_LINE="lyrscan se" COMP_POINT=10
  _lyrscan lyrscan se lyrscan
  echo "${COMPREPLY[*]}"' 2>&1) || fail "bash completion failed: $offered"
[ "$offered" = search ] || fail "bash completes [lyrscan se] to [$offered], not [search]"
if command -v fish >/dev/null; then
  offered=$(timeout 20 fish -c "complete -C 'lyrscan search --co'" | cut -f1)
  [ "$offered" = --color ] || fail "fish completes [lyrscan search --co] to [$offered], not [--color]"
fi

# A song read through the installed command, by its path on PATH.
lyrscan "$scratch/songs/harbour.kar" | grep -q '^Title: *Lighthouse Serenade$' ||
  fail "the installed lyrscan does not read the song: $(lyrscan "$scratch/songs/harbour.kar" 2>&1)"

# ---- the index made before lyrscan was there, mended as the README says
# (A plain recollindex does not reliably read them again: not checked.)
recoll_index -k
recoll_finds sailors harbour.kar || fail "recollindex -k did not make the song's words searchable"
recoll_finds 'author:marchand' harbour.kar || fail "Recoll does not find the song by its author"
omega_index
omega_finds sailors harbour.kar && fail "omindex now retries songs by itself; the README's mending step is moot"
omega_index --retry-failed
omega_finds sailors harbour.kar || fail "omindex --retry-failed did not make the song's words searchable"

# ---- removed, leaving nothing
dpkg -r lyrscan >"$scratch/dpkg.log" 2>&1 || fail "dpkg -r failed: $(cat "$scratch/dpkg.log")"
installed=0
status=$(dpkg-query -W -f='${db:Status-Abbrev}' lyrscan 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = "un " ] || [ "$status" = "pn " ] || fail "after dpkg -r lyrscan is [$status], not gone"
for path in "${absent[@]}"; do
  [ -e "$path" ] || [ -L "$path" ] && fail "dpkg -r left $path"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "package: installed, used and removed cleanly"
