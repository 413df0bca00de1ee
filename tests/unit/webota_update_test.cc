// The update check and staging against a real bundle service on 127.0.0.1 that serves
// what the publisher wrote, signed with a key generated here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cctype>
#include <future>

#include "base/crypto.h"
#include "bundle_publisher.h"
#include "bundle_service_fixture.h"
#include "framework/runtime.h"
#include "webota/bundle_service.h"
#include "webota/journal.h"
#include "webota/staging.h"
#include "webota/state.h"
#include "webota/store.h"
#include "webota/update_check.h"
#include "webota/web_ota.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::BundleService;
using test_support::put_file;
using test_support::slurp;
using test_support::TempDir;

constexpr std::uint64_t kEmbeddedBuild = 50;

const std::map<std::string, std::string> kFiles = {
    {"index.html", "<!doctype html><p>bundle</p>"},
    {"assets/app.JS", "console.log('app');"},
    {"img/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
    {"README", "no extension"},
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_file_ = keys_.path() / "bundle.pem";
    auto pub = publish::keygen(key_file_);
    ASSERT_TRUE(pub) << pub.error();
    public_key_ = *pub;
    ota_ = std::make_shared<WebOta>(data_.path(), test_support::embedded_set(kEmbeddedBuild));
  }

  // Publishes `files` as a bundle built at `built_at` into the served folder.
  publish::Published publish_set(const std::map<std::string, std::string>& files, std::uint64_t built_at,
                                 std::string min_shell = "1.0.0") {
    TempDir web;
    for (const auto& [path, content] : files) put_file(web.path() / path, content);
    publish::PublishOptions o;
    o.web_dir = web.path();
    o.out_dir = served_.path();
    o.key_file = key_file_;
    o.commit = "c0ffee1234567890";
    o.built_at = built_at;
    o.min_shell = std::move(min_shell);
    auto r = publish::publish(o);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : publish::Published{};
  }

  // Makes the staged bundle `id` the current one with nothing on trial, as its confirmation would.
  void make_current(const std::string& id) {
    State s = *read_state(data_.path());
    s.current = id;
    s.trial.reset();
    write_state(data_.path(), s);
  }

  // Stages kFiles built at 200 as `first` and makes it current, then stages the same files
  // built at 300 as `second`: every file comes from the current bundle, none is requested.
  void stage_the_same_files_again(publish::Published& first, publish::Published& second) {
    first = publish_set(kFiles, 200);
    ASSERT_TRUE(check());
    make_current(first.id);
    second = publish_set(kFiles, 300);
    service_.forget();
    auto r = check();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "staged " + second.id + " (0 new files)");
    EXPECT_EQ(service_.file_requests(), 0u);
  }

  // Serves these manifest bytes with a valid signature of them.
  void serve_signed(const std::string& manifest) {
    auto sig = publish::sign_bytes(key_file_, manifest);
    ASSERT_TRUE(sig) << sig.error();
    service_.answer_with("/manifest.json", 200, manifest);
    service_.answer_with("/manifest.sig", 200, *sig);
  }

  CheckOptions options() {
    CheckOptions o;
    o.base = service_.base();
    o.signing_key = public_key_;
    o.on_staged = [this](const std::string& text) {
      std::lock_guard lock(staged_mu_);
      staged_.push_back(text);
    };
    return o;
  }

  CheckResult check(std::shared_ptr<WebOta> ota = nullptr) {
    if (!ota) ota = ota_;
    return asio::co_spawn(fw::runtime().workers(), check_web_update(ota, options()), asio::use_future).get();
  }

  std::vector<json> journal() const {
    std::vector<json> out;
    std::string text = slurp(data_.path() / "log.jsonl");
    for (auto line : split_log_lines(text)) out.push_back(json::parse(line));
    return out;
  }

  std::vector<std::string> staged() {
    std::lock_guard lock(staged_mu_);
    return staged_;
  }

  TempDir keys_, data_, served_;
  fs::path key_file_;
  std::string public_key_;
  std::shared_ptr<WebOta> ota_;
  BundleService service_{served_.path()};
  std::mutex staged_mu_;
  std::vector<std::string> staged_;
};

TEST_F(UpdateCheckTest, StagesANewBundleAsTheTrial) {
  auto pub = publish_set(kFiles, 200);
  auto r = check();
  ASSERT_TRUE(r) << r.error();
  const std::string want = "staged " + pub.id + " (4 new files)";
  EXPECT_EQ(*r, want);

  const fs::path root = data_.path() / "b" / pub.id;
  for (const auto& [path, content] : kFiles) EXPECT_EQ(slurp(root / path), content) << path;
  EXPECT_EQ(slurp(root / ".orvo-manifest.json"), slurp(served_.path() / "manifest.json"));
  EXPECT_FALSE(fs::exists(data_.path() / "b" / (pub.id + ".part")));
  EXPECT_TRUE(bundle_usable(data_.path(), *ota_->builtin, pub.id));

  State s = *read_state(data_.path());
  EXPECT_EQ(s.trial, pub.id);
  EXPECT_FALSE(s.trial_launched);
  EXPECT_FALSE(ota_->checking.load());

  auto lines = journal();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["ev"], "check");
  EXPECT_EQ(lines[0]["d"], json({{"result", want}}));
  EXPECT_EQ(staged(), std::vector<std::string>{want});

  // Both requests of the check carry the same "t"; files are fetched by hash and suffix.
  auto seen = service_.seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/manifest.json");
  EXPECT_EQ(seen[1].path, "/manifest.sig");
  EXPECT_EQ(seen[0].t, seen[1].t);
  EXPECT_NE(seen[0].t, "<none>");
  const auto& js = pub.manifest.files.at("assets/app.JS");
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const auto& q) { return q.path == "/f/" + js.h + ".js"; }));
  const auto& readme = pub.manifest.files.at("README");
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const auto& q) { return q.path == "/f/" + readme.h; }));
}

TEST_F(UpdateCheckTest, ReusesFilesOfTheCurrentBundleAndTheEmbeddedSet) {
  // The same files again: nothing crosses the network.
  publish::Published first, second;
  ASSERT_NO_FATAL_FAILURE(stage_the_same_files_again(first, second));

  // A reused file changed on disk falls through to the embedded set or the service; a
  // second staging before any launch replaces the trial and prunes the older one.
  put_file(data_.path() / "b" / first.id / "assets/app.JS", "changed on disk");
  put_file(data_.path() / "b" / first.id / "README", "changed too");
  auto ota = std::make_shared<WebOta>(data_.path(),
                                      std::make_unique<test_support::MemAssets>(std::map<std::string, std::string>{
                                          {"/version.json", "{\"builtAt\":50}"}, {"/README", kFiles.at("README")}}));
  auto third = publish_set(kFiles, 400);
  service_.forget();
  auto r = check(ota);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "staged " + third.id + " (1 new files)");
  EXPECT_EQ(service_.file_requests(), 1u);
  EXPECT_EQ(slurp(data_.path() / "b" / third.id / "assets/app.JS"), kFiles.at("assets/app.JS"));
  EXPECT_EQ(read_state(data_.path())->trial, third.id);
  EXPECT_FALSE(fs::exists(data_.path() / "b" / second.id));
  EXPECT_TRUE(fs::exists(data_.path() / "b" / first.id));
}

TEST_F(UpdateCheckTest, ASecondConcurrentCheckIsBusy) {
  publish_set(kFiles, 200);
  service_.hold_manifest();
  auto first = asio::co_spawn(fw::runtime().workers(), check_web_update(ota_, options()), asio::use_future);
  ASSERT_TRUE(service_.wait_for("/manifest.json"));
  auto second = check();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "busy");
  EXPECT_TRUE(ota_->checking.load());
  EXPECT_FALSE(fs::exists(data_.path() / "log.jsonl"));
  service_.release();
  auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->rfind("staged ", 0), 0u);
  EXPECT_EQ(journal().size(), 1u);
}

TEST_F(UpdateCheckTest, ARunningTrialIsAnsweredWithoutAnyRequest) {
  ota_->trial_running = true;
  auto r = check();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "none: still trying the last update");
  EXPECT_TRUE(service_.seen().empty());
  auto lines = journal();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["ev"], "check");
  EXPECT_EQ(lines[0]["d"]["result"], "none: still trying the last update");
}

TEST_F(UpdateCheckTest, NotInstalledWithoutAWebOta) {
  auto r = asio::co_spawn(fw::runtime().workers(), check_web_update(nullptr, options()), asio::use_future).get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not installed");
}

TEST_F(UpdateCheckTest, SignatureEncodingAndMismatch) {
  auto pub = publish_set(kFiles, 200);
  const std::string manifest = slurp(served_.path() / "manifest.json");
  const std::string sig = *publish::sign_bytes(key_file_, manifest);
  std::string spaced = manifest;
  spaced.insert(spaced.find(',') + 1, " ");
  struct Case {
    std::string manifest, sig;
    std::string want;  // "" = staged
  } cases[] = {
      {manifest, sig + "\n", ""},
      {manifest, " \t" + sig + "\r\n", ""},
      {manifest, sig.substr(0, 10) + "!" + sig.substr(11), "bad signature encoding"},
      {manifest, sig.substr(0, sig.size() - 2), "bad signature encoding"},
      {manifest, std::string("\xff") + sig, "bad signature encoding"},
      {manifest, fw::base64_encode(std::string(63, 'x')), "signature does not match"},
      {spaced, sig, "signature does not match"},
      {manifest, *publish::sign_bytes(key_file_, spaced), "signature does not match"},
  };
  for (const auto& c : cases) {
    service_.answer_with("/manifest.json", 200, c.manifest);
    service_.answer_with("/manifest.sig", 200, c.sig);
    fs::remove_all(data_.path());
    auto r = check();
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.sig << ": " << r.error();
      EXPECT_EQ(*r, "staged " + pub.id + " (4 new files)");
    } else {
      ASSERT_FALSE(r) << c.sig;
      EXPECT_EQ(r.error(), c.want) << c.sig;
      auto lines = journal();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0]["ev"], "check_error");
      EXPECT_EQ(lines[0]["d"], json({{"error", c.want}}));
      EXPECT_FALSE(fs::exists(data_.path() / "b"));
    }
  }

  // A signature under another key does not match either.
  auto o = options();
  o.signing_key = *publish::keygen(keys_.path() / "other.pem");
  service_.clear_overrides();
  auto r = asio::co_spawn(fw::runtime().workers(), check_web_update(ota_, o), asio::use_future).get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "signature does not match");
}

// A manifest as the client writes it, with files that need not exist.
std::string manifest_text(std::uint32_t v, std::uint64_t built_at, std::map<std::string, FileEntry> files,
                          std::string min_shell = "1.0.0") {
  Manifest m;
  m.v = v;
  m.commit = "0123456789abc";
  m.builtAt = built_at;
  m.minShell = std::move(min_shell);
  m.files = std::move(files);
  return manifest_json(m);
}

TEST_F(UpdateCheckTest, WhatTheManifestAndStateDecide) {
  const FileEntry any{std::string(64, 'a'), 1};
  State s;
  s.bad = {"500-0123456789"};  // not the id: ids take 9 characters of the commit
  s.bad.push_back("600-012345678");
  write_state(data_.path(), s);
  struct Case {
    std::string manifest;
    std::string want;
    bool journalled;
    bool error;
  } cases[] = {
      {manifest_text(2, 500, {{"index.html", any}}), "none: unknown manifest", true, false},
      {manifest_text(1, 500, {{"app.js", any}}), "none: unknown manifest", true, false},
      {manifest_text(1, 600, {{"index.html", any}}), "none: 600-012345678 failed before", true, false},
      {manifest_text(1, kEmbeddedBuild, {{"index.html", any}}), "none: up to date", false, false},
      {manifest_text(1, 500, {{"index.html", any}}, "9.0.0"), "none: needs Mac app 9.0.0", true, false},
      {"{\"v\":1}", "struct Manifest: missing field `commit`", true, true},
  };
  for (const auto& c : cases) {
    serve_signed(c.manifest);
    fs::remove(data_.path() / "log.jsonl");
    auto r = check();
    ASSERT_EQ(!r, c.error) << c.want;
    EXPECT_EQ(r ? *r : r.error(), c.want);
    auto lines = journal();
    ASSERT_EQ(lines.size(), c.journalled ? 1u : 0u) << c.want;
    if (c.journalled) {
      EXPECT_EQ(lines[0]["ev"], c.error ? "check_error" : "check");
    }
    EXPECT_FALSE(fs::exists(data_.path() / "b")) << c.want;
  }
  EXPECT_EQ(*read_state(data_.path()), s);
  EXPECT_TRUE(staged().empty());
}

TEST_F(UpdateCheckTest, HttpFailuresGiveTheStatusWithItsStandardPhrase) {
  auto pub = publish_set(kFiles, 200);
  service_.answer_with("/manifest.json", 404);
  auto r = check();
  ASSERT_FALSE(r);
  std::string url_prefix = service_.base() + "/manifest.json?t=";
  EXPECT_EQ(r.error().rfind("HTTP 404 Not Found for " + url_prefix, 0), 0u) << r.error();
  EXPECT_EQ(service_.seen().size(), 1u);  // the signature is not fetched
  EXPECT_EQ(journal().back()["ev"], "check_error");

  service_.clear_overrides();
  const auto& js = pub.manifest.files.at("assets/app.JS");
  const std::string file_url = service_.base() + "/f/" + js.h + ".js";
  service_.answer_with("/f/" + js.h + ".js", 500, "the server's own words");
  r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP 500 Internal Server Error for " + file_url);
  // A failed staging leaves no staging folder behind; State is untouched.
  EXPECT_FALSE(fs::exists(data_.path() / "b" / (pub.id + ".part")));
  EXPECT_EQ(*read_state(data_.path()), State{});

  service_.clear_overrides();
  r = check();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(data_.path() / "b" / (pub.id + ".part")));
}

TEST_F(UpdateCheckTest, AnUpperCaseHashNeverMatches) {
  const std::string content = "<p>upper</p>";
  std::string h = fw::sha256_hex(content);
  for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  put_file(served_.path() / "f" / (h + ".html"), content);
  serve_signed(manifest_text(1, 500, {{"index.html", {h, content.size()}}}));
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "file index.html did not match its hash");
  EXPECT_EQ(service_.file_requests(), 1u);
  EXPECT_FALSE(fs::exists(data_.path() / "b" / "500-012345678.part"));
}

TEST_F(UpdateCheckTest, PathsThatCouldLeaveTheBundleAreRefused) {
  const std::string content = "x";
  const FileEntry entry{fw::sha256_hex(content), 1};
  put_file(served_.path() / "f" / entry.h, content);
  put_file(served_.path() / "f" / (entry.h + ".html"), content);
  for (const std::string& bad : std::vector<std::string>{"a//b", "/a", "a/", "", "a/../b", "..", ".orvo-manifest.json",
                                                         "assets/.orvo-x", "a\\b", "C:x", std::string("a\0b", 3)}) {
    serve_signed(manifest_text(1, 500, {{"index.html", entry}, {bad, entry}}));
    auto r = check();
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "bad path " + bad);
    EXPECT_EQ(read_state(data_.path())->trial, std::nullopt);
  }
  serve_signed(manifest_text(1, 500, {{"index.html", entry}, {"./a", entry}}));
  auto r = check();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(data_.path() / "b" / "500-012345678" / "a"), content);
  // Nothing was ever written outside the data directory's "b".
  EXPECT_FALSE(fs::exists(data_.path().parent_path() / "b"));
}

TEST_F(UpdateCheckTest, ATrialLaunchedDuringStagingKeepsState) {
  auto pub = publish_set(kFiles, 200);
  service_.hold_manifest();
  auto running = asio::co_spawn(fw::runtime().workers(), check_web_update(ota_, options()), asio::use_future);
  ASSERT_TRUE(service_.wait_for("/manifest.json"));
  // A launch after the check looked at the flag: "web_apply" marks its trial launched.
  State launched;
  launched.trial = "150-launched";
  launched.trial_launched = true;
  write_state(data_.path(), launched);
  ota_->trial_running = true;
  service_.release();
  auto r = running.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "staged " + pub.id + " (4 new files)");
  EXPECT_EQ(*read_state(data_.path()), launched);
  EXPECT_FALSE(fs::exists(data_.path() / "b" / pub.id));
}

TEST_F(UpdateCheckTest, EachContentIsFetchedOnceForAllTheFilesThatShareIt) {
  const std::map<std::string, std::string> files = {
      {"index.html", "<p>shared</p>"}, {"a/one.css", "same"},         {"b/two.css", "same"},
      {"c/three.txt", "same"},         {"d/other.js", "other bytes"}, {"e/copy.js", "other bytes"},
  };
  auto pub = publish_set(files, 200);
  auto r = check();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "staged " + pub.id + " (3 new files)");
  std::map<std::string, int> asked;
  for (const auto& q : service_.seen())
    if (q.path.rfind("/f/", 0) == 0) ++asked[q.path];
  EXPECT_EQ(asked.size(), 3u);
  for (const auto& [path, n] : asked) EXPECT_EQ(n, 1) << path;
  for (const auto& [path, content] : files) EXPECT_EQ(slurp(data_.path() / "b" / pub.id / path), content) << path;
}

// Reused files may share their data with the older bundle (a clone or a second name); the
// new bundle still holds the right bytes, and nothing done to the store later reaches
// another bundle: not a file written at a name two paths share, not a removed bundle.
TEST_F(UpdateCheckTest, ReusedFilesStayApartFromTheBundleTheyCameFrom) {
  auto first = publish_set(kFiles, 200);
  ASSERT_TRUE(check());
  make_current(first.id);
  const fs::path old_root = data_.path() / "b" / first.id;

  // "./app.js" takes the current bundle's file; "app.js", the same file, is downloaded after.
  const std::string app = kFiles.at("assets/app.JS");
  const std::string fresh = "console.log('fresh');";
  put_file(served_.path() / "f" / (fw::sha256_hex(fresh) + ".js"), fresh);
  serve_signed(manifest_text(1, 500,
                             {{"index.html", first.manifest.files.at("index.html")},
                              {"./app.js", first.manifest.files.at("assets/app.JS")},
                              {"app.js", {fw::sha256_hex(fresh), fresh.size()}},
                              {"img/logo.png", first.manifest.files.at("img/logo.png")}}));
  service_.forget();
  auto r = check();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "staged 500-012345678 (1 new files)");
  EXPECT_EQ(service_.file_requests(), 1u);
  const fs::path new_root = data_.path() / "b" / "500-012345678";
  EXPECT_EQ(slurp(new_root / "app.js"), fresh);
  EXPECT_EQ(slurp(new_root / "img/logo.png"), kFiles.at("img/logo.png"));
  EXPECT_EQ(slurp(old_root / "assets/app.JS"), app) << "a write reached the older bundle";
  EXPECT_TRUE(verify_bundle(data_.path(), first.id));

  fs::remove_all(old_root);
  EXPECT_EQ(slurp(new_root / "img/logo.png"), kFiles.at("img/logo.png"));
  EXPECT_EQ(slurp(new_root / "index.html"), kFiles.at("index.html"));
}

// The manifest, the signature and each file are read up to a limit: the longer answers of
// a service fail at it (before any signature check), and a later check with the service's
// real answers stages. The service would send far more than the limits (the client would
// hold all of it without them), but stops by itself.
TEST_F(UpdateCheckTest, AnswersLongerThanTheirLimitFailAtTheLimit) {
  const std::string content = "<p>fourteen</p>";
  const FileEntry entry{fw::sha256_hex(content), content.size()};
  put_file(served_.path() / "f" / (entry.h + ".html"), content);
  const std::string manifest = manifest_text(1, 500, {{"index.html", entry}});
  const std::string file = "/f/" + entry.h + ".html";
  constexpr std::size_t kFar = std::size_t{64} << 20;  // what the service sends at most
  struct Case {
    std::string path;
    std::optional<std::size_t> announced;
    std::string url;  // the failing URL, without its "t" value
    std::string reason;
  } cases[] = {
      {"/manifest.json", std::nullopt, "/manifest.json?t=", "the body is larger than the limit of 4194304 bytes"},
      {"/manifest.json", std::size_t{5} << 30,
       "/manifest.json?t=", "the response announces 5368709120 bytes, more than the limit of 4194304 bytes"},
      {"/manifest.sig", std::nullopt, "/manifest.sig?t=", "the body is larger than the limit of 4096 bytes"},
      {file, std::nullopt, file, "the body is larger than the limit of 15 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.reason);
    fs::remove_all(data_.path());
    service_.clear_overrides();
    serve_signed(manifest);
    service_.answer_long(c.path, kFar, c.announced);
    auto r = check();
    ASSERT_FALSE(r);
    const std::string url = service_.base() + c.url;
    EXPECT_EQ(r.error().rfind("request or response body error for url (" + url, 0), 0u) << r.error();
    EXPECT_TRUE(r.error().ends_with("): " + c.reason)) << r.error();
    EXPECT_EQ(journal().back()["ev"], "check_error");
    EXPECT_EQ(read_state(data_.path()), State{});
  }
  service_.clear_overrides();
  serve_signed(manifest);
  auto r = check();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "staged 500-012345678 (1 new files)");
}

// A file is taken up to its manifest size `s`: one byte more fails it as it arrives (here
// announced by the service, so before its body); a file shorter than `s` is staged.
TEST_F(UpdateCheckTest, AFileLongerThanItsManifestSizeFails) {
  const std::string content = "<p>fourteen</p>";
  const std::string h = fw::sha256_hex(content);
  put_file(served_.path() / "f" / (h + ".html"), content);
  const std::string url = service_.base() + "/f/" + h + ".html";
  struct Case {
    std::uint64_t s;
    std::string want;  // "" = staged
  } cases[] = {
      {content.size() - 1, "request or response body error for url (" + url +
                               "): the response announces 15 bytes, more than the limit of 14 bytes"},
      {0, "request or response body error for url (" + url +
              "): the response announces 15 bytes, more than the limit of 0 bytes"},
      {content.size(), ""},
      {content.size() + 100, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    fs::remove_all(data_.path());
    serve_signed(manifest_text(1, 500, {{"index.html", {h, c.s}}}));
    auto r = check();
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(slurp(data_.path() / "b" / "500-012345678" / "index.html"), content);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.want);
      EXPECT_EQ(read_state(data_.path()), State{});
    }
  }
}

// The client's time limit counts from a request's connecting: downloads that wait for one
// of its connections are not timed while they wait. More files than connections, each
// answered well within the limit, all of them together in more than it.
TEST_F(UpdateCheckTest, DownloadsWaitingForAConnectionAreNotTimed) {
  std::map<std::string, std::string> files = {{"index.html", "<p>slow</p>"}};
  for (int i = 0; i < 7; ++i) files["f" + std::to_string(i) + ".txt"] = "file " + std::to_string(i);
  auto pub = publish_set(files, 200);
  fw::http::ClientSettings settings;
  settings.timeout = std::chrono::milliseconds(1500);
  settings.max_host_connections = 2;
  auto client = fw::http::Client::create(settings);
  ASSERT_TRUE(client) << client.error();
  auto state = read_state(data_.path());
  ASSERT_TRUE(state) << state.error();
  service_.delay_files(std::chrono::milliseconds(500));  // 8 files, 4 rounds: 2 s in all
  auto r = asio::co_spawn(fw::runtime().workers(),
                          stage_bundle(*ota_, **client, service_.base(), pub.manifest, pub.id, std::move(*state)),
                          asio::use_future)
               .get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "staged " + pub.id + " (8 new files)");
  for (const auto& [path, content] : files) EXPECT_EQ(slurp(data_.path() / "b" / pub.id / path), content) << path;
}

// A reused file is a copy of its own, never the older bundle's file under a second name:
// a change made in place to the older bundle's file (another program, a disk error) leaves
// the new bundle as it was staged. (A copy-on-write clone is a file of its own as well.)
TEST_F(UpdateCheckTest, AReusedFileIsACopyOfItsOwn) {
  publish::Published first, second;
  ASSERT_NO_FATAL_FAILURE(stage_the_same_files_again(first, second));
  for (const auto& [path, content] : kFiles) {
    const fs::path old_file = data_.path() / "b" / first.id / path;
    const fs::path new_file = data_.path() / "b" / second.id / path;
    struct stat old_st {
    }, new_st{};
    ASSERT_EQ(::stat(old_file.c_str(), &old_st), 0) << path;
    ASSERT_EQ(::stat(new_file.c_str(), &new_st), 0) << path;
    EXPECT_NE(new_st.st_ino, old_st.st_ino) << path;
    EXPECT_EQ(new_st.st_nlink, 1u) << path;
    // The older file changed in place: the same file, with other bytes.
    const int fd = ::open(old_file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::pwrite(fd, "#", 1, 0), 1);
    ::close(fd);
    EXPECT_NE(slurp(old_file), content) << path;
    EXPECT_EQ(slurp(new_file), content) << path;
  }
}

// Of manifest paths that name one file ("./a.js" and "a.js"), the later one in manifest
// order is what the file holds, however the downloads end: here the earlier path's
// content is answered only once the later one's is in place.
TEST_F(UpdateCheckTest, OfPathsThatNameOneFileTheLaterOneWins) {
  const std::map<std::string, std::string> files = {
      {"index.html", "<p>aliases</p>"}, {"./a.js", "early a"}, {"a.js", "late a"},
      {"d/./e.css", "early e"},         {"d/e.css", "late e"}, {"././f.txt", "first f"},
      {"./f.txt", "second f"},          {"f.txt", "last f"},
  };
  std::map<std::string, FileEntry> entries;
  for (const auto& [path, content] : files) {
    const std::string h = fw::sha256_hex(content);
    entries[path] = {h, content.size()};
    put_file(served_.path() / "f" / (h + bundle_file_suffix(path)), content);
  }
  const fs::path part = data_.path() / "b" / "500-012345678.part";
  const std::pair<std::string, std::string> later[] = {
      {"./a.js", "a.js"}, {"d/./e.css", "d/e.css"}, {"././f.txt", "f.txt"}, {"./f.txt", "f.txt"}};
  for (const auto& [early, late] : later) {
    service_.hold_until("/f/" + entries[early].h + bundle_file_suffix(early),
                        [&part, name = late, want = files.at(late)] { return slurp(part / name) == want; });
  }
  serve_signed(manifest_text(1, 500, entries));
  auto r = check();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "staged 500-012345678 (8 new files)");
  const fs::path root = data_.path() / "b" / "500-012345678";
  EXPECT_EQ(slurp(root / "a.js"), "late a");
  EXPECT_EQ(slurp(root / "d/e.css"), "late e");
  EXPECT_EQ(slurp(root / "f.txt"), "last f");
  EXPECT_EQ(slurp(root / "index.html"), "<p>aliases</p>");
}

TEST(BundleService, BaseAndAddresses) {
  ::unsetenv("ORVO_WEB_OTA_BASE");
  EXPECT_EQ(bundle_base(), DEFAULT_BUNDLE_BASE);
  EXPECT_EQ(DEFAULT_BUNDLE_BASE, std::string(build::kWebOrigin) + "/desktop-web");
  ::setenv("ORVO_WEB_OTA_BASE", "", 1);
  EXPECT_EQ(bundle_base(), DEFAULT_BUNDLE_BASE);
  ::setenv("ORVO_WEB_OTA_BASE", "\xff\xfe", 1);
  EXPECT_EQ(bundle_base(), DEFAULT_BUNDLE_BASE);
  ::setenv("ORVO_WEB_OTA_BASE", "http://127.0.0.1:9/web/", 1);
  const std::string base = bundle_base();
  EXPECT_EQ(base, "http://127.0.0.1:9/web/");
  EXPECT_EQ(manifest_url(base, 42), "http://127.0.0.1:9/web//manifest.json?t=42");
  EXPECT_EQ(signature_url(base, 42), "http://127.0.0.1:9/web//manifest.sig?t=42");
  EXPECT_EQ(bundle_file_url(base, "ab", "x/y.WOFF2"), "http://127.0.0.1:9/web//f/ab.woff2");
  EXPECT_EQ(bundle_file_url("b", "ab", "x/y.tar-gz"), "b/f/ab");
  ::unsetenv("ORVO_WEB_OTA_BASE");
}

}  // namespace
}  // namespace orvo
