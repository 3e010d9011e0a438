#!/usr/bin/env bash
# The lyrscan-kde package as a KDE user meets it: installed with dpkg -i, its
# extractor found by KFileMetaData in the system's plugin folder (the
# extractor tests and Baloo, with no plugin path of the build), and removed
# with dpkg -r, leaving nothing.
# Usage: package_test.sh DEB EXTRACTOR_TESTS BALOO_SONGS. Exit 77: skipped.
set -euo pipefail
deb=$(realpath "$1") extractor_tests=$(realpath "$2") songs=$(realpath "$3")
here=$(dirname "$(realpath "$0")")

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
[ -x "$extractor_tests" ] || skip "the extractor tests are not built (no KF5 here)"
exec 9>/tmp/lyrscan-package-test.lock
flock 9
if dpkg-query -W -f='${db:Status-Abbrev}' lyrscan-kde 2>/dev/null | grep -q '^[ih]i'; then
  skip "a lyrscan-kde package is installed already; this test leaves it alone"
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
installed=0
finish() { [ "$installed" -eq 0 ] || dpkg -r lyrscan-kde >/dev/null 2>&1; }
trap finish EXIT

mapfile -t contents < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^/\?$')
absent=()
for path in "${contents[@]}"; do [ -e "$path" ] || [ -L "$path" ] || absent+=("$path"); done

unset QT_PLUGIN_PATH
# Not installed yet: no karaoke extractor in the system's plugin folder.
timeout 120 "$extractor_tests" --gtest_filter='ExtractorTest.SongsInEachScript*' >/dev/null 2>&1 &&
  fail "the extractor tests pass before the package is installed"

dpkg -i "$deb" >/tmp/lyrscan-kde-dpkg.log 2>&1 || { cat /tmp/lyrscan-kde-dpkg.log; exit 1; }
installed=1
timeout 300 "$extractor_tests" --gtest_brief=1 || fail "the installed extractor fails its tests"
bash "$here/baloo_test.sh" installed "$songs" || fail "Baloo does not find the songs through the installed extractor"

dpkg -r lyrscan-kde >/tmp/lyrscan-kde-dpkg.log 2>&1 || fail "dpkg -r failed: $(cat /tmp/lyrscan-kde-dpkg.log)"
installed=0
for path in "${absent[@]}"; do
  [ -e "$path" ] || [ -L "$path" ] && fail "dpkg -r left $path"
done
[ "$failures" -eq 0 ] || exit 1
echo "package: lyrscan-kde installed, found by KFileMetaData and Baloo, and removed cleanly"
