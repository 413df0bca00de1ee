#!/usr/bin/env bash
# Every benchmark figure against its floor, measured in one run, as one markdown table:
#
#   bench/run.sh [rounds=11]
#
# Builds build-bench/: the program as it ships, with the generated set of the real shape
# (tools/make_web_fixture large) embedded and bench/page/index.html as its entry page, the
# floor program bench/floor_shell and the benchmarks. Then, on one Xvfb: start-up, memory
# and IPC of ORVO against floor_shell in interleaved rounds; serving the largest and a
# typical asset against brotli decoding into a reused buffer; staging against cp -r +
# sha256sum and against curl; the peak memory of a check against an endless manifest; the
# embedder's time on 2 cores. Medians with min and max.
# BENCH_JOBS limits the build's parallel jobs (default: every core); BENCH_CPUS pins the
# start-up rounds to some cores (bench/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-11}
b=build-bench
set_dir=$PWD/$b/web-set
jobs=${BENCH_JOBS:-$(nproc)}

configure() {
  cmake -S . -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_TEST_BUILD=OFF -DORVO_BUILD_TESTS=OFF \
    -DORVO_BUILD_BENCH=ON -DORVO_BENCH_OWN_SET=ON -DORVO_WEB_DIST_DIR="$set_dir" >/dev/null
}
configure
cmake --build "$b" -j "$jobs" --target make_web_fixture >/dev/null
if [ ! -f "$b/web-set.stamp" ] || [ bench/page/index.html -nt "$b/web-set.stamp" ] ||
   [ "$b/tools/make_web_fixture" -nt "$b/web-set.stamp" ]; then
  "$b/tools/make_web_fixture" "$set_dir" large
  # The assets the page fetches: the largest file and the script closest to 20 kB (the
  # same ones embedded_assets_bench picks).
  listing=$(cd "$set_dir" && find . -type f -printf '%s %P\n' | LC_ALL=C sort -k2)
  # (sed reads all of its input: head would leave sort writing into a closed pipe.)
  largest=$(printf '%s\n' "$listing" | sort -s -k1,1nr | sed -n 1p)
  typical=$(printf '%s\n' "$listing" | awk '$2 ~ /\.js$/ { d = $1 - 20000; if (d < 0) d = -d; print d, $1, $2 }' |
    sort -s -k1,1n | sed -n 1p | cut -d' ' -f2-)
  assets="[[\"${largest#* }\", ${largest%% *}], [\"${typical#* }\", ${typical%% *}]]"
  sed "s|/\*ASSETS\*/\[\]|$assets|" bench/page/index.html > "$set_dir/index.html"
  touch "$b/web-set.stamp"
  configure  # the set's files are listed at configure time
fi
cmake --build "$b" -j "$jobs" --target orvo floor_shell embedded_assets_bench staging_bench endless_manifest_bench \
  embed_assets >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$b/bench/embedded_assets_bench" --benchmark_format=json --benchmark_out="$work/decode.json" \
  --benchmark_out_format=json --benchmark_min_time=0.5 --benchmark_repetitions=3 >/dev/null

echo "| figure | floor | ORVO | ratio | goal |"
echo "|---|---|---|---|---|"
WEBKIT_DISABLE_COMPOSITING_MODE=1 xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  node bench/startup_bench.mjs "$PWD/$b/src/orvo" "$PWD/$b/bench/floor_shell" "$set_dir/index.html" "$rounds" \
  "$work/decode.json"
"$b/bench/staging_bench" "$set_dir" 5
"$b/bench/endless_manifest_bench" 3 2>/dev/null
/usr/bin/time -f '%e %M' -o "$work/embed.time" taskset -c 0,1 \
  "$b/tools/embed_assets" "$set_dir" "$work/embed" bench_set bench_set_data >/dev/null
read -r seconds kb < "$work/embed.time"
echo "| embedding the set on 2 cores (taskset -c 0,1; peak RSS $((kb / 1024)) MB) | goal 60 s | ${seconds} s | $(awk "BEGIN { printf \"%.2f\", $seconds / 60 }") of the goal | ≤ 60 s |"
