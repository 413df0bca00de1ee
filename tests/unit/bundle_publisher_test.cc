// The bundle publisher: keys, the service folder it writes and its check.
#include "bundle_publisher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "webota/crypto.h"
#include "webota/store.h"
#include "webota_fixture.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::slurp;
using testing::TempDir;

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
  EXPECT_EQ(base64_decode(pub_)->size(), 32u);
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
  EXPECT_EQ(progress, std::vector<std::size_t>{4});

  const std::string manifest = slurp(out_.path() / "manifest.json");
  auto m = read_manifest(manifest);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(manifest, manifest_json(*m));
  EXPECT_EQ(m->v, 1u);
  EXPECT_EQ(m->builtAt, 1700000000000u);
  EXPECT_EQ(m->minShell, "0.0.0");
  EXPECT_EQ(m->files.size(), 4u);
  EXPECT_EQ(m->files.at("assets/App.JS"), (FileEntry{sha256_hex("js"), 2}));
  EXPECT_EQ(slurp(out_.path() / "f" / (sha256_hex("js") + ".js")), "js");
  EXPECT_EQ(slurp(out_.path() / "f" / sha256_hex("text")), "text");

  auto sig = base64_decode(slurp(out_.path() / "manifest.sig").substr(0, 88));
  ASSERT_TRUE(sig);
  EXPECT_TRUE(ed25519_verify(*base64_decode(pub_), manifest, *sig));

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
  put_file(out_.path() / "f" / (sha256_hex("js") + ".js"), "changed");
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

}  // namespace
}  // namespace orvo
