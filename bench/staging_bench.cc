// Staging a large bundle (the generated 1,281-file set, about 70 MB): every file reused
// from the current bundle, and every file downloaded from a bundle service on 127.0.0.1,
// each against the floor of reading, hashing and writing the same files, without and with
// an fsync per file (staging syncs every file and folder before its rename).
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <iostream>

#include "platform/files.h"
#include "bundle_publisher.h"
#include "bundle_service_fixture.h"
#include "framework/runtime.h"
#include "webota/bundle_service.h"
#include "webota/crypto.h"
#include "webota/files.h"
#include "webota/staging.h"
#include "webota/state.h"
#include "webota/web_ota.h"

namespace {

namespace fs = std::filesystem;
using orvo::testing::TempDir;

struct Setup {
  TempDir root;
  fs::path web = ORVO_BENCH_WEB_SET;
  orvo::publish::Published published;
  std::unique_ptr<orvo::testing::BundleService> service;
  std::uint64_t bytes = 0;

  Setup() {
    auto pub = orvo::publish::keygen(root.path() / "k.pem");
    orvo::publish::PublishOptions o;
    o.web_dir = web;
    o.out_dir = root.path() / "served";
    o.key_file = root.path() / "k.pem";
    o.commit = "benchbench1";
    o.built_at = 100;
    auto r = orvo::publish::publish(o);
    if (!pub || !r) {
      std::cerr << "publishing the bench set failed\n";
      std::exit(1);
    }
    published = *r;
    bytes = r->bytes;
    service = std::make_unique<orvo::testing::BundleService>(o.out_dir);
  }
};

Setup& setup() {
  static Setup* s = new Setup();
  return *s;
}

std::shared_ptr<orvo::WebOta> make_ota(const fs::path& dir) {
  return std::make_shared<orvo::WebOta>(dir, std::make_unique<orvo::testing::MemAssets>());
}

void stage(orvo::WebOta& ota, const orvo::Manifest& m, benchmark::State& state) {
  auto client = orvo::update_client();
  auto r = asio::co_spawn(fw::runtime().workers(),
                          orvo::stage_bundle(ota, **client, setup().service->base(), m, orvo::version_id(m)),
                          asio::use_future)
               .get();
  if (!r) state.SkipWithError(r.error().c_str());
}

void BM_StageAllDownloaded(benchmark::State& state) {
  auto& s = setup();
  TempDir data;
  auto ota = make_ota(data.path());
  for (auto _ : state) stage(*ota, s.published.manifest, state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
  state.counters["files"] = static_cast<double>(s.published.manifest.files.size());
}

void BM_StageAllReused(benchmark::State& state) {
  auto& s = setup();
  TempDir data;
  auto ota = make_ota(data.path());
  stage(*ota, s.published.manifest, state);  // the current bundle, downloaded once
  orvo::State st;
  st.current = s.published.id;
  orvo::write_state(data.path(), st);
  orvo::Manifest next = s.published.manifest;
  next.builtAt += 1;
  for (auto _ : state) stage(*ota, next, state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}

// The floor: read, hash and write every file into a fresh folder; with `synced`, each file
// is fsynced as staging does, so that the difference of the two is the price of durability.
void copy_and_hash(benchmark::State& state, bool synced) {
  auto& s = setup();
  TempDir data;
  const fs::path target = data.path() / "copy";
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(target, ec);
    for (const auto& [path, entry] : s.published.manifest.files) {
      auto bytes = orvo::read_file(s.web / path);
      if (!bytes || orvo::sha256_hex(*bytes) != entry.h) state.SkipWithError("the set changed");
      fs::create_directories((target / path).parent_path(), ec);
      if (synced) {
        (void)platform::write_file_synced(target / path, *bytes);
      } else {
        orvo::write_file(target / path, *bytes);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}

void BM_CopyAndHashFloor(benchmark::State& state) { copy_and_hash(state, false); }
void BM_CopyAndHashSyncedFloor(benchmark::State& state) { copy_and_hash(state, true); }

BENCHMARK(BM_StageAllReused)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_StageAllDownloaded)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CopyAndHashFloor)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CopyAndHashSyncedFloor)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
