#!/usr/bin/env bash
# Makes the seed archives of the archive fuzz target with the pack tool itself:
#   tools/pack/make_fuzz_seeds.sh <pack tool> [seed folder]
# The seed folder defaults to tests/fuzz/corpus/fuzz_archive. Each seed is a small folder
# packed one way: every version, members stored and compressed, nested folders, an empty
# folder and an empty file, and a Shift-JIS name.
set -euo pipefail
tool=$(realpath "$1")
here=$(cd "$(dirname "$0")/../.." && pwd)
seeds=$(realpath -m "${2:-$here/tests/fuzz/corpus/fuzz_archive}")
mkdir -p "$seeds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A tree with text that compresses, bytes that do not, and folders two deep.
mkdir -p tree/a/Sub tree/b tree/empty_folder
printf 'hello archive' > tree/readme.txt
for i in $(seq 1 40); do printf 'coin pusher table %02d\r\n' "$i"; done > tree/a/text.txt
head -c 256 /dev/urandom > tree/a/Sub/deep.bin
printf 'x' > tree/b/x.txt
: > tree/b/empty.txt
printf 'sjis' > "tree/b/$(printf '\x83\x61\x95\x5c.txt')"

mkdir -p small/b empty
printf 'hello archive' > small/readme.txt
printf 'x' > small/b/x.txt

"$tool" create empty "$seeds/empty" > /dev/null
"$tool" create small "$seeds/small" > /dev/null
"$tool" create tree "$seeds/v0" --version 0 > /dev/null
"$tool" create tree "$seeds/v1" --version 1 > /dev/null
"$tool" create tree "$seeds/v3_stored" --store > /dev/null
"$tool" create tree "$seeds/v3_lz" > /dev/null
"$tool" create tree "$seeds/v2_lz_fast" --version 2 --level 1 > /dev/null
echo "seeds written to $seeds"
