// Staging a large bundle against its floors, in interleaved rounds:
// - every file reused from the current bundle, against `cp -r` of that bundle followed by
//   `sha256sum` of every copied file;
// - every file downloaded from a bundle service on 127.0.0.1 that keeps connections alive,
//   against one `curl` fetching the same files one after another on one connection.
// Prints markdown table rows: median (min–max) of each side and the ratio of the medians.
//
//   staging_bench <web-build-folder> [rounds=5]
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "bundle_publisher.h"
#include "bundle_service_fixture.h"
#include "framework/runtime.h"
#include "webota/bundle_service.h"
#include "webota/staging.h"
#include "webota/state.h"
#include "webota/store.h"
#include "webota/web_ota.h"

namespace {

namespace fs = std::filesystem;
using orvo::test_support::TempDir;

double time_ms(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::cerr << "staging_bench: failed: " << command << "\n";
    std::exit(1);
  }
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

void stage(orvo::WebOta& ota, fw::http::Client& client, const std::string& base, const orvo::Manifest& m) {
  auto state = orvo::read_state(ota.dir);
  if (!state) {
    std::cerr << "staging_bench: " << state.error() << "\n";
    std::exit(1);
  }
  auto r =
      asio::co_spawn(fw::runtime().workers(),
                     orvo::stage_bundle(ota, client, base, m, orvo::version_id(m), std::move(*state)), asio::use_future)
          .get();
  if (!r) {
    std::cerr << "staging_bench: staging failed: " << r.error() << "\n";
    std::exit(1);
  }
}

struct Stats {
  double med, min, max;
};
Stats stats(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return {xs[xs.size() / 2], xs.front(), xs.back()};
}
std::string cell(const std::vector<double>& xs) {
  Stats s = stats(xs);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.0f ms (%.0f–%.0f)", s.med, s.min, s.max);
  return buf;
}
void row(const std::string& figure, const std::vector<double>& floor, const std::vector<double>& orvo,
         const std::string& goal) {
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.2f×", stats(orvo).med / stats(floor).med);
  std::cout << "| " << figure << " | " << cell(floor) << " | " << cell(orvo) << " | " << ratio << " | " << goal
            << " |\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: staging_bench <web-build-folder> [rounds=5]\n";
    return 2;
  }
  const fs::path web = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  TempDir root;

  if (!orvo::publish::keygen(root.path() / "k.pem")) return 1;
  orvo::publish::PublishOptions o;
  o.web_dir = web;
  o.out_dir = root.path() / "served";
  o.key_file = root.path() / "k.pem";
  o.commit = "benchbench1";
  o.built_at = 100;
  auto published = orvo::publish::publish(o);
  if (!published) {
    std::cerr << "staging_bench: publishing failed: " << published.error() << "\n";
    return 1;
  }
  const orvo::Manifest& manifest = published->manifest;
  orvo::test_support::BundleService service(o.out_dir, /*keep_alive=*/true);
  auto client = orvo::update_client();
  if (!client) return 1;

  // The reused case: the same set is the current bundle, the staged one is one build newer.
  const fs::path reused_dir = root.path() / "reused";
  orvo::WebOta reused_ota(reused_dir, std::make_unique<orvo::test_support::MemAssets>());
  stage(reused_ota, **client, service.base(), manifest);
  orvo::State st;
  st.current = published->id;
  orvo::write_state(reused_dir, st);
  orvo::Manifest next = manifest;
  next.builtAt += 1;
  const fs::path current = *orvo::bundle_dir(reused_dir, published->id);

  // The curl floor: every file of the manifest, one after another, on one connection.
  const fs::path curl_config = root.path() / "curl.cfg";
  {
    std::ofstream cfg(curl_config);
    for (const auto& [path, entry] : manifest.files)
      cfg << "url = \"" << orvo::bundle_file_url(service.base(), entry.h, path) << "\"\noutput = \"/dev/null\"\n";
  }
  std::set<std::string> distinct;
  for (const auto& [path, entry] : manifest.files) distinct.insert(entry.h);

  std::vector<double> copy_floor, reused, curl_floor, downloaded;
  std::size_t file_requests = 0;
  const fs::path copy = root.path() / "copy";
  const fs::path staged_next = *orvo::bundle_dir(reused_dir, orvo::version_id(next));
  for (int i = 0; i < rounds; ++i) {
    // The last round's copy goes before the clock starts, as the floor's does: removing
    // 61 MB of files is the file system's cost, not staging's.
    shell("rm -rf " + quoted(staged_next));
    reused.push_back(time_ms([&] { stage(reused_ota, **client, service.base(), next); }));
    shell("rm -rf " + quoted(copy));
    copy_floor.push_back(time_ms([&] {
      shell("cp -r " + quoted(current) + " " + quoted(copy) + " && find " + quoted(copy) +
            " -type f -exec sha256sum {} + > /dev/null");
    }));

    TempDir data;
    orvo::WebOta ota(data.path(), std::make_unique<orvo::test_support::MemAssets>());
    service.forget();
    downloaded.push_back(time_ms([&] { stage(ota, **client, service.base(), manifest); }));
    file_requests = service.file_requests();
    curl_floor.push_back(time_ms([&] { shell("curl -s --fail -K " + quoted(curl_config)); }));
  }

  std::string files =
      std::to_string(manifest.files.size()) + " files, " + std::to_string(published->bytes / 1000000) + " MB";
  row("staging, all reused (" + files + "; floor: cp -r + sha256sum)", copy_floor, reused, "≤ 0.7×");
  row("staging, all downloaded (floor: curl, one connection, one file after another); " +
          std::to_string(file_requests) + " requests for " + std::to_string(distinct.size()) + " distinct contents",
      curl_floor, downloaded, "≤ 0.8×");
  return 0;
}
