// Serving an asset as the program does, for the largest and for a typical asset of the
// generated large set: the stream WebKit is handed, read the way WebKit reads it (8 KiB at
// a time into one buffer of its own), from the embedded set against a bare
// BrotliDecoderDecompress of the same stream into a reused buffer, and from a bundle
// folder on disk against reading the same file into a reused buffer. Also get(), which
// hands out a new buffer each time (against decoding into a new buffer). BENCH_SET_DATA
// names the function of the embedded set (bench/CMakeLists.txt).
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/gtk/asset_stream.h"
#include "shell/embedded_assets.h"
#include "temp_dir.h"
#include "webota/bundle_assets.h"
#include "webota/web_ota.h"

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

// WebKit's reads of a served asset: 8 KiB at a time into the same buffer, to the end.
std::size_t read_as_webkit_does(std::unique_ptr<fw::AssetReader> reader) {
  static char buffer[8192];
  GInputStream* stream = fw::asset_input_stream(std::move(reader));
  std::size_t total = 0;
  for (gssize n; (n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0;)
    total += static_cast<std::size_t>(n);
  g_object_unref(stream);
  benchmark::DoNotOptimize(buffer);
  return total;
}

// What serving costs in the program, up to WebKit's buffer: the file opened and its stream
// read as WebKit reads it.
void serve(benchmark::State& state, bool largest) {
  orvo::EmbeddedAssetTable table(orvo::BENCH_SET_DATA());
  const std::string& key = largest ? picked().largest : picked().typical;
  std::size_t bytes = 0;
  for (auto _ : state) bytes += read_as_webkit_does(table.open(key));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(key);
}

// A served bundle holding the two picked files (decoded), in a temporary folder.
struct Bundle {
  orvo::test_support::TempDir tmp{"asset-bench"};
  const std::filesystem::path dir = tmp.path();
  std::shared_ptr<orvo::WebOta> ota;
  std::unique_ptr<orvo::BundleAssets> assets;
  Bundle() {
    orvo::EmbeddedAssetTable table(orvo::BENCH_SET_DATA());
    for (const std::string* key : {&picked().largest, &picked().typical}) {
      auto path = dir / "b" / "1-bench" / key->substr(1);
      std::filesystem::create_directories(path.parent_path());
      auto bytes = table.get(*key);
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    ota = std::make_shared<orvo::WebOta>(dir, std::make_unique<orvo::EmbeddedAssetTable>(orvo::BENCH_SET_DATA()));
    orvo::set_served_bundle(*ota, "1-bench", false);
    assets = std::make_unique<orvo::BundleAssets>(ota);
  }
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;
  std::filesystem::path file(const std::string& key) const { return dir / "b" / "1-bench" / key.substr(1); }
};

const Bundle& bundle() {
  static const Bundle b;
  return b;
}

void serve_bundle(benchmark::State& state, bool largest) {
  const std::string& key = largest ? picked().largest : picked().typical;
  std::size_t bytes = 0;
  for (auto _ : state) bytes += read_as_webkit_does(bundle().assets->open(key));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(key);
}

// The floor of serving a bundle file: the file opened and read into a reused buffer.
void plain_file(benchmark::State& state, bool largest) {
  const std::string& key = largest ? picked().largest : picked().typical;
  const std::string path = bundle().file(key);
  std::vector<char> out(largest ? picked().largest_size : picked().typical_size);
  std::size_t bytes = 0;
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t done = 0;
    for (ssize_t n; done < out.size() && (n = ::pread(fd, out.data() + done, out.size() - done, done)) > 0;)
      done += static_cast<std::size_t>(n);
    ::close(fd);
    bytes += done;
    benchmark::DoNotOptimize(out.data());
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
BENCHMARK_CAPTURE(serve_bundle, largest, true);
BENCHMARK_CAPTURE(plain_file, largest, true);
BENCHMARK_CAPTURE(get, typical, false);
BENCHMARK_CAPTURE(serve, typical, false);
BENCHMARK_CAPTURE(plain, typical, false);
BENCHMARK_CAPTURE(plain_fresh, typical, false);
BENCHMARK_CAPTURE(serve_bundle, typical, false);
BENCHMARK_CAPTURE(plain_file, typical, false);
BENCHMARK(lookup_miss);

}  // namespace

BENCHMARK_MAIN();
