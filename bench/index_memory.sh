#!/usr/bin/env bash
# The memory of `lyrscan index` over large files on every core: FILES (30)
# copies of a demo song, each padded with zeros to SIZE (40M), which the parse
# reads whole and never looks at. The reading threads share a budget of
# 256 MiB, so the peak stays near it however many cores there are; without
# one it would be cores times the largest file. Prints the peak resident
# size and exits 1 when it passes the target (budget + 96 MiB for the rest
# of the process). The padding is sparse: it costs no disk.
# Usage: bench/index_memory.sh
set -euo pipefail
cd "$(dirname "$0")/.."
files=${FILES:-30}
size=${SIZE:-40M}

cmake --preset release >/dev/null
cmake --build --preset release --target lyrscan demo >/dev/null
lyrscan=$PWD/build/release/cli/lyrscan

work=$(mktemp -d "${TMPDIR:-/tmp}/lyrscan-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/songs"
for i in $(seq "$files"); do
  cp build/release/demo/amazing-grace.kar "$work/songs/big$i.kar"
  truncate -s "$size" "$work/songs/big$i.kar"
done

threads=$(nproc)
peak_kib=$(/usr/bin/time -f %M "$lyrscan" index --threads "$threads" --db "$work/index.sqlite" "$work/songs" 2>&1 >/dev/null | tail -1)
target_kib=$(( (256 + 96) * 1024 ))
echo "index of $files files of $size on $threads threads: peak $(( peak_kib / 1024 )) MiB" \
     "(target $(( target_kib / 1024 )) MiB; $threads files at once would be $(( threads * $(numfmt --from=iec "$size") / 1048576 )) MiB)"
[ "$peak_kib" -le "$target_kib" ]
