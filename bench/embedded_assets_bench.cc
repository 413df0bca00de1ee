// get() of the embedded table against a bare BrotliDecoderDecompress of the same stream,
// for the largest and for a typical asset of the generated large set. BENCH_SET_DATA names
// the function of the embedded set (bench/CMakeLists.txt).
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <string>

#include "shell/embedded_assets.h"

namespace orvo {
EmbeddedAssetData BENCH_SET_DATA();
}

namespace {

struct Picked {
  std::string largest, typical;
  std::size_t largest_size = 0, typical_size = 0;
};

// The largest asset by decompressed size, and a script whose size is closest to 20 kB.
const Picked& picked() {
  static const Picked p = [] {
    orvo::EmbeddedAssetTable table(orvo::BENCH_SET_DATA());
    Picked p;
    std::size_t best = SIZE_MAX;
    table.iter([&](std::string_view key, std::span<const std::uint8_t>) {
      std::size_t size = table.get(key)->size();
      if (size > p.largest_size) p.largest = key, p.largest_size = size;
      std::size_t distance = size > 20000 ? size - 20000 : 20000 - size;
      if (key.ends_with(".js") && distance < best) best = distance, p.typical = key, p.typical_size = size;
    });
    return p;
  }();
  return p;
}

void get(benchmark::State& state, bool largest) {
  orvo::EmbeddedAssetTable table(orvo::BENCH_SET_DATA());
  const std::string& key = largest ? picked().largest : picked().typical;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = table.get(key);
    bytes += out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(key);
}

// What serving costs in the program: the file opened and read into one block.
void serve(benchmark::State& state, bool largest) {
  orvo::EmbeddedAssetTable table(orvo::BENCH_SET_DATA());
  const std::string& key = largest ? picked().largest : picked().typical;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto block = fw::read_whole(*table.open(key));
    bytes += block->size;
    benchmark::DoNotOptimize(block->data.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(key);
}

void plain(benchmark::State& state, bool largest) {
  orvo::EmbeddedAssetTable table(orvo::BENCH_SET_DATA());
  const std::string& key = largest ? picked().largest : picked().typical;
  auto stream = *table.stored(key);
  std::size_t size = largest ? picked().largest_size : picked().typical_size;
  std::vector<std::uint8_t> out(size);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::size_t n = out.size();
    BrotliDecoderDecompress(stream.size(), stream.data(), &n, out.data());
    bytes += n;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(key);
}

// The same, but into a new buffer each time, as get() must hand out one.
void plain_fresh(benchmark::State& state, bool largest) {
  orvo::EmbeddedAssetTable table(orvo::BENCH_SET_DATA());
  const std::string& key = largest ? picked().largest : picked().typical;
  auto stream = *table.stored(key);
  std::size_t size = largest ? picked().largest_size : picked().typical_size;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> out(size);
    std::size_t n = out.size();
    BrotliDecoderDecompress(stream.size(), stream.data(), &n, out.data());
    bytes += n;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(key);
}

void lookup_miss(benchmark::State& state) {
  orvo::EmbeddedAssetTable table(orvo::BENCH_SET_DATA());
  for (auto _ : state) benchmark::DoNotOptimize(table.stored("/assets/not-there.js"));
}

BENCHMARK_CAPTURE(get, largest, true);
BENCHMARK_CAPTURE(serve, largest, true);
BENCHMARK_CAPTURE(plain, largest, true);
BENCHMARK_CAPTURE(plain_fresh, largest, true);
BENCHMARK_CAPTURE(get, typical, false);
BENCHMARK_CAPTURE(serve, typical, false);
BENCHMARK_CAPTURE(plain, typical, false);
BENCHMARK_CAPTURE(plain_fresh, typical, false);
BENCHMARK(lookup_miss);

}  // namespace

BENCHMARK_MAIN();
