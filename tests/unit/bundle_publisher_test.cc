// The bundle publisher: keys, the service folder it writes and its check.
#include "bundle_publisher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include "base/crypto.h"
#include "webota/store.h"
#include "webota_fixture.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using test_support::put_file;
using test_support::slurp;
using test_support::TempDir;

class PublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = tmp_.path() / "k.pem";
    auto pub = publish::keygen(key_);
    ASSERT_TRUE(pub) << pub.error();
    pub_ = *pub;
    put_file(web_.path() / "index.html", "<p>hi</p>");
    put_file(web_.path() / "version.json", "{\"builtAt\":1700000000000}");
    put_file(web_.path() / "assets/App.JS", "js");
    put_file(web_.path() / "LICENSE", "text");
  }
  publish::PublishOptions options() {
    publish::PublishOptions o;
    o.web_dir = web_.path();
    o.out_dir = out_.path();
    o.key_file = key_;
    o.commit = "0123456789abcdef";
    return o;
  }
  TempDir tmp_, web_, out_;
  fs::path key_;
  std::string pub_;
};

TEST_F(PublisherTest, KeygenWritesAPrivateKeyFileAndGivesThePublicKey) {
  EXPECT_EQ(pub_.size(), 44u);
  EXPECT_EQ(fw::base64_decode(pub_)->size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(slurp(key_).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(publish::public_key_of(key_), pub_);
  const std::string before = slurp(key_);
  auto again = publish::keygen(key_);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("never replaced"), std::string::npos);
  EXPECT_EQ(slurp(key_), before);
}

TEST_F(PublisherTest, PublishWritesWhatTheClientReads) {
  std::vector<std::size_t> progress;
  auto o = options();
  o.progress = [&](std::size_t done, std::size_t) { progress.push_back(done); };
  auto r = publish::publish(o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "1700000000000-012345678");
  EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2, 3, 4}));

  const std::string manifest = slurp(out_.path() / "manifest.json");
  auto m = read_manifest(manifest);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(manifest, manifest_json(*m));
  EXPECT_EQ(m->v, 1u);
  EXPECT_EQ(m->builtAt, 1700000000000u);
  EXPECT_EQ(m->minShell, "0.0.0");
  EXPECT_EQ(m->files.size(), 4u);
  EXPECT_EQ(m->files.at("assets/App.JS"), (FileEntry{fw::sha256_hex("js"), 2}));
  EXPECT_EQ(slurp(out_.path() / "f" / (fw::sha256_hex("js") + ".js")), "js");
  EXPECT_EQ(slurp(out_.path() / "f" / fw::sha256_hex("text")), "text");

  auto sig = fw::base64_decode(slurp(out_.path() / "manifest.sig").substr(0, 88));
  ASSERT_TRUE(sig);
  EXPECT_TRUE(fw::ed25519_verify(*fw::base64_decode(pub_), manifest, *sig));

  auto v = publish::verify(out_.path(), pub_);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->id, r->id);

  // Given values win over version.json.
  o.built_at = 7;
  o.min_shell = "1.2.0";
  r = publish::publish(o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "7-012345678");
  EXPECT_EQ(read_manifest(slurp(out_.path() / "manifest.json"))->minShell, "1.2.0");
}

TEST_F(PublisherTest, VerifyFindsTamperingAndWrongKeys) {
  ASSERT_TRUE(publish::publish(options()));
  auto other = publish::keygen(tmp_.path() / "other.pem");
  ASSERT_TRUE(other);
  EXPECT_FALSE(publish::verify(out_.path(), *other));
  EXPECT_FALSE(publish::verify(out_.path(), "not a key"));
  put_file(out_.path() / "f" / (fw::sha256_hex("js") + ".js"), "changed");
  auto v = publish::verify(out_.path(), pub_);
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().find("does not match its hash"), std::string::npos) << v.error();
}

TEST_F(PublisherTest, RefusesWhatTheClientWouldRefuse) {
  auto o = options();
  o.commit = "ab/cd";
  EXPECT_FALSE(publish::publish(o));
  o = options();
  o.key_file = tmp_.path() / "missing.pem";
  EXPECT_FALSE(publish::publish(o));
  put_file(web_.path() / ".orvo-manifest.json", "{}");
  auto r = publish::publish(options());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(".orvo-manifest.json"), std::string::npos);
  fs::remove(web_.path() / ".orvo-manifest.json");
  fs::remove(web_.path() / "index.html");
  r = publish::publish(options());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("index.html"), std::string::npos);
  fs::remove(web_.path() / "version.json");
  put_file(web_.path() / "index.html", "x");
  r = publish::publish(options());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("--built-at"), std::string::npos);
}

TEST_F(PublisherTest, RefusesLinksOutOfTheFolderAndAnOutFolderInsideIt) {
  TempDir outside;
  put_file(outside.path() / "passwd", "root:x:0:0");
  fs::create_symlink(outside.path() / "passwd", web_.path() / "leak.txt");
  auto r = publish::publish(options());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("leak.txt"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(out_.path() / "manifest.json"));
  fs::remove(web_.path() / "leak.txt");

  // A link to a file inside the folder is published as that file.
  fs::create_symlink(web_.path() / "LICENSE", web_.path() / "COPYING");
  r = publish::publish(options());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->manifest.files.at("COPYING").h, fw::sha256_hex("text"));
  fs::remove(web_.path() / "COPYING");

  for (const fs::path& out : {web_.path() / "out", web_.path(), web_.path() / "assets" / "." / "x"}) {
    SCOPED_TRACE(out.string());
    auto o = options();
    o.out_dir = out;
    r = publish::publish(o);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("inside the web build folder"), std::string::npos) << r.error();
  }
}

TEST_F(PublisherTest, MinShellIsThreeNumbers) {
  for (const char* bad : {"banana", "1.2", "1.2.3.4", "1..3", "1.2.x", "", " 1.2.3", "-1.2.3", "1.2.3-beta"}) {
    SCOPED_TRACE(bad);
    auto o = options();
    o.min_shell = bad;
    auto r = publish::publish(o);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("--min-shell"), std::string::npos) << r.error();
  }
  auto o = options();
  o.min_shell = "10.0.12";
  EXPECT_TRUE(publish::publish(o));
}

TEST_F(PublisherTest, FilesAreRenamedIntoPlaceAndTheManifestComesLast) {
  // Hard links see a write in place but not a rename over the name.
  ASSERT_TRUE(publish::publish(options()));
  const fs::path f = out_.path() / "f" / (fw::sha256_hex("js") + ".js");
  for (const fs::path& p : {out_.path() / "manifest.json", out_.path() / "manifest.sig", f})
    fs::create_hard_link(p, tmp_.path() / (p.filename().string() + ".seen"));
  const std::string manifest_before = slurp(out_.path() / "manifest.json");
  const std::string sig_before = slurp(out_.path() / "manifest.sig");

  auto o = options();
  o.built_at = 9;
  bool manifest_kept_during_files = true;
  o.progress = [&](std::size_t, std::size_t) {
    manifest_kept_during_files = manifest_kept_during_files &&
                                 slurp(out_.path() / "manifest.json") == manifest_before &&
                                 slurp(out_.path() / "manifest.sig") == sig_before;
  };
  ASSERT_TRUE(publish::publish(o));
  EXPECT_TRUE(manifest_kept_during_files);
  EXPECT_EQ(slurp(tmp_.path() / "manifest.json.seen"), manifest_before);
  EXPECT_EQ(slurp(tmp_.path() / "manifest.sig.seen"), sig_before);
  EXPECT_NE(slurp(out_.path() / "manifest.json"), manifest_before);
  EXPECT_EQ(fs::hard_link_count(f), 1u);
  for (const auto& e : fs::directory_iterator(out_.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// The command line: its own --help per command, --name=value, progress lines, --quiet.
struct ToolRun {
  int status;
  std::string out;
};
ToolRun run_tool(const std::string& args) {
  std::string command = std::string(ORVO_PUBLISH_TOOL) + " " + args + " 2>&1";
  ToolRun r{0, ""};
  std::FILE* p = ::popen(command.c_str(), "r");
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.out.append(buffer, n);
  int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST_F(PublisherTest, CommandLine) {
  const std::string dir = tmp_.path().string();
  for (const char* command : {"keygen", "publish", "verify"}) {
    SCOPED_TRACE(command);
    ToolRun r = run_tool(std::string(command) + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("usage: orvo-publish ") + command, 0), 0u) << r.out;
  }
  ToolRun r = run_tool("keygen --help");
  EXPECT_FALSE(fs::exists("--help"));
  r = run_tool("keygen --force " + dir + "/k2.pem");
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(fs::exists(tmp_.path() / "k2.pem"));

  const std::string common = "publish " + web_.path().string() + " " + out_.path().string() + " --key=" + key_.string();
  r = run_tool(common + " --commit=0123456789abcdef --min-shell 1.0.0");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("hashed 4/4 files\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << "not a terminal: plain lines";
  r = run_tool(common + " --commit 0123456789abcdef --quiet");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "published 1700000000000-012345678: 4 files, 40 bytes\n");
  r = run_tool(common + " --commit=0123456789abcdef --min-shell=banana");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("--min-shell must be three numbers"), std::string::npos) << r.out;
  r = run_tool("verify " + out_.path().string() + " --public-key=" + pub_);
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
}  // namespace orvo
