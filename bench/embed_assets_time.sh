#!/bin/sh
# Times the asset embedder over the generated large set (1,281 files, about 63 MB).
#   bench/embed_assets_time.sh [build-dir] [extra embed_assets options…]
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
cmake --build "$build" --target make_web_fixture embed_assets >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/make_web_fixture" "$work/set" large
echo "set: $(find "$work/set" -type f | wc -l) files, $(du -sb "$work/set" | cut -f1) bytes"
start=$(date +%s%N)
"$build/tools/embed_assets" "$@" "$work/set" "$work/out" bench_set bench_set_data
end=$(date +%s%N)
echo "embed_assets $*: $(( (end - start) / 1000000 )) ms, blob $(stat -c %s "$work/out/bench_set.bin") bytes"
