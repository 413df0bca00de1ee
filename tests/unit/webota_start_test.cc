// start_web_ota sets the process-wide WEB_OTA, so it has a test binary of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "webota/bundle_assets.h"
#include "webota/journal.h"
#include "webota/journal_commands.h"
#include "webota/state.h"
#include "webota/web_ota.h"
#include "webota_fixture.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(StartWebOta, InstallsBundleAssetsSetsCellAndJournalsLaunch) {
  test_support::TempDir tmp;
  // web_data_dir resolves under XDG_DATA_HOME, so the identifier's data lands in the temporary
  // directory.
  setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
  fs::path dir = tmp.path() / "test.orvo.id" / "web";
  EXPECT_EQ(web_data_dir("test.orvo.id"), dir);

  std::string trial = test_support::make_bundle(dir, {.built_at = 80, .commit = "trial0000"});
  State s;
  s.trial = trial;
  // The trial is staged but not yet launched, so this start launches it and records that.
  write_state(dir, s);

  fw::AppContext ctx;
  ctx.configuration.identifier = "test.orvo.id";
  ctx.assets = test_support::embedded_set(50);
  // WEB_OTA must still be empty, which holds only because this binary runs no other start.
  ASSERT_EQ(web_ota(), nullptr);
  start_web_ota(ctx);

  auto ota = web_ota();
  ASSERT_NE(ota, nullptr);
  EXPECT_EQ(ota->dir, dir);
  // start_web_ota replaces the context's assets with BundleAssets, which now answers from the
  // trial bundle.
  ASSERT_NE(dynamic_cast<BundleAssets*>(ctx.assets.get()), nullptr);
  EXPECT_EQ(test_support::text_of(*ctx.assets->get("/index.html")), "bundle index");
  EXPECT_TRUE(ota->trial_running.load());
  EXPECT_TRUE(read_state(dir)->trial_launched);

  std::string text = test_support::slurp(dir / "log.jsonl");
  auto lines = split_log_lines(text);
  ASSERT_EQ(lines.size(), 1u);
  json launch = json::parse(lines[0]);
  EXPECT_EQ(launch["ev"], "launch");
  EXPECT_EQ(launch["active"], trial);
  EXPECT_EQ(launch["d"], (json{{"pick", trial}, {"shell", "1.2.1"}, {"trial", true}}));

  // The diary commands now reach this WebOta.
  web_note_body("boot", std::nullopt);
  // The journal now holds the launch line followed by the page_boot note, and the note records the
  // trial as active.
  json got = web_log_body(30).value;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]["ev"], "page_boot");
  EXPECT_EQ(got[1]["active"], trial);
}

}  // namespace
}  // namespace orvo
