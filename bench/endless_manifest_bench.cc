// The memory of an update check against a bundle service whose "manifest.json" never ends
// (chunked), and against one that announces 5 GiB: the peak resident size of the process
// during the check against its resident size at rest, after a check against a service that
// has no manifest (the HTTP client built, libcurl loaded). The check may hold the manifest
// up to its limit (4 MiB, and the buffer it grew from); nothing beyond. Prints markdown
// table rows.
//
//   endless_manifest_bench [rounds=3]
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bundle_service_fixture.h"
#include "framework/runtime.h"
#include "webota/update_check.h"
#include "webota/web_ota.h"

namespace {

// A field of /proc/self/status in MB.
double status_mb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}

// Starts a new peak: VmHWM becomes the resident size of now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string check(const std::shared_ptr<orvo::WebOta>& ota, const std::string& base) {
  orvo::CheckOptions options;
  options.base = base;
  auto r = asio::co_spawn(fw::runtime().workers(), orvo::check_web_update(ota, options), asio::use_future).get();
  return r ? *r : r.error();
}

std::string mb(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", v);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  orvo::test_support::TempDir data, served;
  auto ota = std::make_shared<orvo::WebOta>(data.path(), std::make_unique<orvo::test_support::MemAssets>());
  orvo::test_support::BundleService service(served.path(), /*keep_alive=*/true);
  check(ota, service.base());  // 404: the client and libcurl are in place from here on

  constexpr std::size_t kEndless = std::size_t{1} << 40;  // what the service would send
  struct Case {
    std::string figure;
    std::optional<std::size_t> announced;
  } cases[] = {
      {"peak RSS of an update check against an endless chunked manifest.json", std::nullopt},
      {"peak RSS of an update check against a manifest.json that announces 5 GiB", std::size_t{5} << 30},
  };
  for (const auto& c : cases) {
    service.clear_overrides();
    service.answer_long("/manifest.json", kEndless, c.announced);
    double idle = 0, peak = 0;
    std::string result;
    for (int i = 0; i < rounds; ++i) {
      idle = std::max(idle, status_mb("VmRSS"));
      reset_peak();
      result = check(ota, service.base());
      peak = std::max(peak, status_mb("VmHWM"));
    }
    std::cerr << "endless_manifest_bench: " << result << "\n";
    char diff[32];
    std::snprintf(diff, sizeof diff, "+%.1f MB", peak - idle);
    std::cout << "| " << c.figure << " (floor: at rest, after a check against a missing one; the most of " << rounds
              << " rounds) | " << mb(idle) << " | " << mb(peak) << " | " << diff
              << " | ≤ floor + the 4 MiB limit + 5 MB |\n";
  }
  return 0;
}
