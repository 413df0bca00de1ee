// The opener plug-in: its scope decides, and the platform's opener seam sees what it opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/plugins/opener.h"
#include "framework/plugins/plugins.h"
#include "platform/opener.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The opener's global scope as the capability table grants it.
fw::UrlScope opener_scope() {
  return fw::UrlScope{{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}, {}};
}

// Swaps the platform opener for one that records each request in seen_ and opens nothing, so a
// test can check exactly what the plug-in passed on; TearDown puts the earlier opener back.
class OpenerPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // set_opener returns the opener it replaces. Keeping it in previous_ lets TearDown restore it,
    // so the lambdas that capture this never outlive the fixture.
    previous_ =
        platform::set_opener(platform::Opener{[this](const fs::path& p) -> tl::expected<void, std::string> {
                                                // Each record starts with the seam's name ("open ",
                                                // "reveal " or "open_url "), so a test can tell
                                                // which of the three entries the plug-in used.
                                                seen_.push_back("open " + p.string());
                                                return {};
                                              },
                                              [this](const fs::path& p) -> tl::expected<void, std::string> {
                                                seen_.push_back("reveal " + p.string());
                                                return {};
                                              },
                                              [this](const std::string& url) -> tl::expected<void, std::string> {
                                                seen_.push_back("open_url " + url);
                                                return {};
                                              }});
  }
  void TearDown() override { platform::set_opener(previous_); }

  // Calls the plug-in's command and returns the reply.
  fw::Reply call(std::string_view command, nlohmann::json args, bool with_scope = true) {
    fw::Reply reply;
    fw::Invoke invoke;
    invoke.payload = std::move(args);
    // The resolver writes into the local reply by reference, and reply is read as soon as handle
    // returns. This helper therefore expects the plug-in to resolve before handle returns.
    invoke.resolver = fw::Resolver([&reply](fw::Reply r) { reply = std::move(r); });
    // With with_scope false, scopes.global keeps its default, which the no-scope test uses.
    if (with_scope) invoke.scopes.global = opener_scope();
    // handle answers whether the plug-in took the command, so a declined name fails here.
    EXPECT_TRUE(plugin_.handle(command, std::move(invoke)));
    return reply;
  }

  fw::Plugin plugin_ = fw::plugins::opener(fw::PageNames{});
  platform::Opener previous_;
  std::vector<std::string> seen_;
};

}  // namespace

TEST_F(OpenerPlugin, OpensOnlyUrlsInsideItsScope) {
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://example.test/a?b", true},
      {"http://localhost:8080/", true},
      {"mailto:crew@example.test", true},
      {"tel:+431234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.test/", false},
      {"HTTPS://example.test/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Cleared for each case so that a refusal is checked against its own call only.
    seen_.clear();
    fw::Reply reply = call("open_url", {{"url", c.url}});
    if (c.opened) {
      EXPECT_EQ(reply.kind, fw::Reply::Kind::json) << c.url;
      EXPECT_EQ(seen_, std::vector<std::string>{std::string("open_url ") + c.url});
    } else {
      EXPECT_EQ(reply.kind, fw::Reply::Kind::error) << c.url;
      EXPECT_EQ(reply.error, fw::plugins::opener_url_refused(c.url));
      EXPECT_TRUE(seen_.empty()) << c.url;
    }
  }
}

TEST_F(OpenerPlugin, WithoutAScopeNothingOpens) {
  fw::Reply reply = call("open_url", {{"url", "https://example.test/"}}, false);
  EXPECT_EQ(reply.kind, fw::Reply::Kind::error);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(OpenerPlugin, RevealsExistingFilesOnly) {
  orvo::test_support::TempDir tmp("opener");
  fs::path file = tmp.path() / "opener_plugin_test.txt";
  { std::ofstream(file) << "x"; }
  // Only an existing absolute path reaches the reveal seam. A removed file, a relative path and a
  // missing "path" key all fail, which leaves seen_ at one entry.
  EXPECT_EQ(call("reveal_item_in_dir", {{"path", file.string()}}).kind, fw::Reply::Kind::json);
  EXPECT_EQ(seen_, std::vector<std::string>{"reveal " + file.string()});
  fs::remove(file);
  EXPECT_EQ(call("reveal_item_in_dir", {{"path", file.string()}}).error,
            "there is no file or folder at " + file.string());
  EXPECT_EQ(call("reveal_item_in_dir", {{"path", "relative.txt"}}).kind, fw::Reply::Kind::error);
  EXPECT_EQ(call("reveal_item_in_dir", nlohmann::json::object()).kind, fw::Reply::Kind::error);
  EXPECT_EQ(seen_.size(), 1u);
}

// open_path is not one of the plug-in's commands, so handle declines it even without a payload or
// scope.
TEST_F(OpenerPlugin, DeclinesOtherCommands) {
  fw::Invoke invoke;
  EXPECT_FALSE(plugin_.handle("open_path", std::move(invoke)));
}
