// Many threads journal at once while trims happen and bundles are switched; every line
// must stay whole and no appended line may be lost. scripts/tsan.sh runs this binary
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "webota/bundle_assets.h"
#include "webota/journal.h"
#include "webota/journal_commands.h"
#include "webota/web_ota.h"
#include "webota_fixture.h"

namespace orvo {
namespace {

using nlohmann::json;

TEST(JournalStress, ConcurrentAppendsAndTrimsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEvents = 300;
  test_support::TempDir tmp;
  auto ota = std::make_shared<WebOta>(tmp.path(), test_support::embedded_set(1));
  test_support::put_file(tmp.path() / "b" / "1-a" / "index.html", "A");
  BundleAssets assets(ota);
  const std::string pad(1000, 'p');  // about 1.1 kB a line: a trim every ~90 events

  std::atomic<bool> done{false};
  std::thread switcher([&] {
    for (int i = 0; !done.load(); ++i) {
      set_served_bundle(*ota, i % 2 ? std::optional<std::string>("1-a") : std::nullopt, i % 3 == 0);
      ota->gen.fetch_add(1);
      assets.get("/index.html");
      web_log_at(ota.get(), 5);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEvents; ++i) log_event_at(*ota, "s", {{"thread", t}, {"seq", i}, {"pad", pad}});
    });
  for (auto& w : writers) w.join();
  done = true;
  switcher.join();
  settle_journal();

  std::string text = test_support::slurp(tmp.path() / "log.jsonl");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  auto lines = split_log_lines(text);
  // A trim keeps the newest 300 lines, so the file is the tail of everything appended.
  EXPECT_GE(lines.size(), 300u);
  EXPECT_LE(text.size(), kLogTrimAbove + 2000);
  std::map<int, std::vector<int>> seqs;
  for (std::string_view line : lines) {
    json v = json::parse(line, nullptr, false);
    ASSERT_FALSE(v.is_discarded()) << "a broken line: " << line.substr(0, 80);
    ASSERT_EQ(v["ev"], "s");
    ASSERT_EQ(v["d"]["pad"], pad);
    seqs[v["d"]["thread"].get<int>()].push_back(v["d"]["seq"].get<int>());
  }
  // Within the tail, each thread's lines run without a gap up to its last event.
  for (const auto& [t, s] : seqs) {
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), kEvents - 1) << "thread " << t;
    for (std::size_t i = 1; i < s.size(); ++i) ASSERT_EQ(s[i], s[i - 1] + 1) << "thread " << t;
  }
}

}  // namespace
}  // namespace orvo
