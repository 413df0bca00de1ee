// The updater plug-in against an update endpoint on 127.0.0.1 serving packages signed by
// the publisher: check, download with progress, install over a per-user tree, and refusals.
#include <httplib.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "call_recorder.h"
#include "framework/plugins/updater.h"
#include "temp_dir.h"
#include "update_publisher.h"
#include "updater_fixture.h"
#include "webota/files.h"

namespace fw::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::test_support::make_call;
using orvo::test_support::Replies;

// Fixture for every test below: a temp folder holds an installed 1.2.1 tree under home/.local and
// a signed 1.2.2 package, and a loopback HTTP server answers with the reply, status and package
// bytes the test has set, so a test can change what the endpoint answers between calls.
class UpdaterPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The secret key stays in secret.pem for the signing calls below. The returned public key goes
    // into every plug-in's config, so packages signed here verify and no others do.
    pubkey_ = *orvo::publish::update_keygen(dir_ / "secret.pem");
    prefix_ = dir_ / "home/.local";
    // The old package's tree is prefix_ itself, which gives the 1.2.1 install that
    // installed_version runs; its archive is never served.
    orvo::test_support::make_tar_package(prefix_, dir_ / "old.tar.gz", "1.2.1");
    orvo::test_support::make_tar_package(dir_ / "new", dir_ / "new.tar.gz", "1.2.2", 1 << 20);
    package_ = *orvo::read_file(dir_ / "new.tar.gz");
    // The signature covers package_ under the name "new.tar.gz". serve_signed recomputes it when
    // other bytes are served, because the reply's signature must match what the package URL
    // returns.
    signature_ = *orvo::publish::sign_update(dir_ / "secret.pem", package_, "new.tar.gz");

    server_.Get("/update", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // Records the three query values joined by spaces, e.g. "1.2.1 linux x86_64", so a test can
      // check exactly what the plug-in sent.
      queries_.push_back(req.get_param_value("current") + " " + req.get_param_value("target") + " " +
                         req.get_param_value("arch"));
      res.status = status_;
      // Any status other than 200 goes out with no body: 204 reads as "no update" and 500 as a
      // failed check.
      if (status_ == 200) res.set_content(reply_.dump(), "application/json");
    });
    server_.Get("/new.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // An empty served_package_ means the package built in SetUp; tests put tampered or hostile
      // bytes there.
      res.set_content(served_package_.empty() ? package_ : served_package_, "application/gzip");
    });
    // The package again, without announcing its length.
    server_.Get("/chunked.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      // With no Content-Length sent, the provider is called with the count of bytes sent so far
      // and writes the next piece of at most 64 KiB. For example, offset 0 sends min(65536, size)
      // bytes, and this goes on until the offset reaches the size and done() ends the body.
      res.set_chunked_content_provider("application/gzip", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= package_.size()) {
          sink.done();
          return true;
        }
        return sink.write(package_.data() + offset, std::min<std::size_t>(64 << 10, package_.size() - offset));
      });
    });
    // An answer that goes on far past any update reply (64 MiB of white space), and stops
    // when the client goes.
    server_.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      static const std::string piece(64 << 10, ' ');
      res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
        // Ends only after 64 << 20 = 67108864 bytes, 64 times the 1048576-byte limit the check
        // reports, so the client always reaches its limit first.
        if (offset >= std::size_t{64} << 20) {
          sink.done();
          return true;
        }
        return sink.write(piece.data(), piece.size());
      });
    });
    // The port must be known before serve_version below, since url() puts it into the package URL
    // of the reply.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until server_.stop(), so it runs on its own thread, and TearDown
    // stops the server before it joins the thread.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    serve_version("1.2.2");
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Publishes one entry for "linux-<arch>" that points at `package` on this server and carries
  // whatever signature_ holds at the call. The reply is swapped under mu_ because the handler
  // reads it on the server thread.
  void serve_version(const std::string& version, const std::string& package = "/new.tar.gz") {
    orvo::publish::UpdateEntry e{version,      "Fixes",   "2026-12-16T10:00:00Z", "linux-" + platform_arch(),
                                 url(package), signature_};
    std::lock_guard lock(mu_);
    reply_ = *orvo::publish::update_json(e);
  }
  static std::string platform_arch();

  // Builds a fresh plug-in whose installed version is 1.2.1. A nullopt kind is the build-folder
  // case, and the endpoint template expands to e.g.
  // "/update?current=1.2.1&target=linux&arch=x86_64".
  Plugin plugin(std::optional<std::string> kind = "tar", std::string endpoint = "/update",
                std::uint64_t max_package_bytes = kMaxPackageBytes) {
    UpdaterConfig config{{url(endpoint + "?current={{current_version}}&target={{target}}&arch={{arch}}"), pubkey_},
                         "1.2.1",
                         "app.test",
                         "orvo"};
    UpdaterOptions options;
    options.max_package_bytes = max_package_bytes;
    options.package_kind = [kind] { return kind; };
    // Points at the 1.2.1 program inside the private folder that the old package laid out under
    // prefix_.
    options.program = prefix_ / orvo::test_support::kPrivateDir / "1.2.1/orvo";
    options.download_dir = dir_ / "downloads";
    // Every emitted event is appended under mu_, the same lock CheckDownloadInstall takes to read
    // them.
    return updater_for(config, options, [this](std::string_view event, json payload) {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(event), std::move(payload)});
    });
  }

  // Sends `command` as "plugin:updater|<command>", expects handle() to accept it, and blocks on
  // the reply whatever its kind, so a test can read either its value or its error.
  Reply call(Plugin& p, const std::string& command, json args = json::object()) {
    auto replies = std::make_shared<Replies>();
    Invoke c = make_call("plugin:updater|" + command, std::move(args), replies);
    EXPECT_TRUE(p.handle(command, std::move(c)));
    return replies->wait();
  }

  std::string installed_version() { return orvo::test_support::program_output(prefix_ / "bin/orvo"); }
  fs::path private_dir() const { return prefix_ / orvo::test_support::kPrivateDir; }
  // Serves `bytes` as the package of version 1.2.2, signed with the updater key.
  void serve_signed(const std::string& bytes) {
    signature_ = *orvo::publish::sign_update(dir_ / "secret.pem", bytes, "new.tar.gz");
    served_package_ = bytes;
    serve_version("1.2.2");
  }
  // Counts the entries in the downloads folder. A folder that does not exist sets ec and counts 0,
  // so "nothing kept" holds whether the plug-in emptied the folder or removed it.
  std::size_t download_files() {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(dir_ / "downloads", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }

  // Declared before dir_ because members are built in declaration order and dir_ is read from
  // tmp_.
  orvo::test_support::TempDir tmp_{"updater"};
  const fs::path dir_ = tmp_.path();
  fs::path prefix_;
  std::string pubkey_, package_, signature_, served_package_;
  std::mutex mu_;
  int status_ = 200;
  json reply_;
  std::vector<std::string> queries_;
  std::vector<std::pair<std::string, json>> events_;
  // server_ and thread_ come after the data their handlers touch, so they are destroyed before it.
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

std::string UpdaterPluginTest::platform_arch() {
  // The name the plug-in sends.
  std::FILE* p = popen("uname -m", "r");
  std::array<char, 64> buf{};
  // A failed read gives an empty name instead of reading the buffer.
  std::string out = std::fgets(buf.data(), buf.size(), p) ? buf.data() : "";
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out == "arm64" ? "aarch64" : out;
}

// The whole path on one id: check reports 1.2.2 against 1.2.1, download emits progress events,
// install replaces the program, and both the download and the id are used up.
TEST_F(UpdaterPluginTest, CheckDownloadInstall) {
  Plugin p = plugin();
  Reply checked = call(p, "check");
  ASSERT_EQ(checked.kind, Reply::Kind::json) << checked.error;
  EXPECT_EQ(checked.value["current_version"], "1.2.1");
  EXPECT_EQ(checked.value["version"], "1.2.2");
  EXPECT_EQ(checked.value["date"], "2026-12-16T10:00:00Z");
  EXPECT_EQ(checked.value["notes"], "Fixes");
  EXPECT_EQ(queries_.at(0), "1.2.1 linux " + platform_arch());
  const json id = checked.value["id"];

  Reply downloaded = call(p, "download", {{"id", id}});
  ASSERT_EQ(downloaded.kind, Reply::Kind::json) << downloaded.error;
  EXPECT_EQ(downloaded.value["bytes"], package_.size());
  {
    std::lock_guard lock(mu_);
    // There must be at least two progress events. Each names this id and the full total, and the
    // last one reports every byte as downloaded.
    ASSERT_GE(events_.size(), 2u);
    for (const auto& [name, payload] : events_) {
      EXPECT_EQ(name, "updater-download-progress");
      EXPECT_EQ(payload["id"], id);
      EXPECT_EQ(payload["total"], package_.size());
    }
    EXPECT_EQ(events_.back().second["downloaded"], package_.size());
  }
  // Downloading alone leaves the old program in place.
  EXPECT_EQ(installed_version(), "1.2.1\n");
  Reply installed = call(p, "install", {{"id", id}});
  ASSERT_EQ(installed.kind, Reply::Kind::json) << installed.error;
  EXPECT_EQ(installed_version(), "1.2.2\n");
  EXPECT_EQ(download_files(), 0u);
  // The update is used up.
  EXPECT_NE(call(p, "install", {{"id", id}}).error.find("there is no update with the id"), std::string::npos);
}

TEST_F(UpdaterPluginTest, NoUpdateWhenNotHigher) {
  Plugin p = plugin();
  // None of these counts as newer. An equal version, a lower one, a pre-release of 1.2.1 (which
  // orders below it) and a build-metadata variant (which orders equal) each give a null value, not
  // an error.
  for (const char* v : {"1.2.1", "1.2.0", "1.2.1-rc.1", "1.2.1+rebuild"}) {
    serve_version(v);
    Reply r = call(p, "check");
    EXPECT_EQ(r.kind, Reply::Kind::json) << v << r.error;
    EXPECT_TRUE(r.value.is_null()) << v;
  }
  // 204 comes without a body and also reads as no update.
  status_ = 204;
  EXPECT_TRUE(call(p, "check").value.is_null());
}

TEST_F(UpdaterPluginTest, CheckErrorsNameTheUrl) {
  Plugin p = plugin();
  status_ = 500;
  Reply r = call(p, "check");
  ASSERT_EQ(r.kind, Reply::Kind::error);
  // The error names the URL as expanded from the template, followed by the HTTP status.
  EXPECT_EQ(r.error, "the update check at " + url("/update?current=1.2.1&target=linux&arch=" + platform_arch()) +
                         " failed: HTTP 500");
  status_ = 200;
  {
    std::lock_guard lock(mu_);
    // A well-formed reply with no "linux-..." platform fails the check instead of reading as no
    // update.
    reply_ = {{"version", "1.3.0"}, {"platforms", {{"windows-x86_64", {{"url", "u"}, {"signature", "s"}}}}}};
  }
  r = call(p, "check");
  EXPECT_NE(r.error.find("failed: \"platforms\" has no entry for linux-"), std::string::npos) << r.error;
}

// The endpoint's answer is read up to its limit; one that goes on fails there.
TEST_F(UpdaterPluginTest, AnEndlessAnswerFailsTheCheckAtItsLimit) {
  Plugin p = plugin("tar", "/endless");
  const std::string endpoint = url("/endless?current=1.2.1&target=linux&arch=" + platform_arch());
  Reply r = call(p, "check");
  ASSERT_EQ(r.kind, Reply::Kind::error);
  EXPECT_EQ(r.error, "the update check at " + endpoint + " failed: request or response body error for url (" +
                         endpoint + "): the body is larger than the limit of 1048576 bytes");
}

// A package longer than the largest one taken fails its download as it arrives, announced
// or not; nothing is kept and nothing installed.
TEST_F(UpdaterPluginTest, APackageOverTheLimitFailsItsDownload) {
  // At half the package size, both paths must fail. /new.tar.gz announces its length and is
  // refused on that, while /chunked.tar.gz is refused once the bytes received pass the limit.
  const std::uint64_t limit = package_.size() / 2;
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {"/new.tar.gz", "the response announces " + std::to_string(package_.size()) + " bytes, more than the limit of " +
                          std::to_string(limit) + " bytes"},
      {"/chunked.tar.gz", "the body is larger than the limit of " + std::to_string(limit) + " bytes"},
  };
  for (const auto& c : cases) {
    serve_version("1.2.2", c.path);
    Plugin p = plugin("tar", "/update", limit);
    json id = call(p, "check").value["id"];
    Reply r = call(p, "download_and_install", {{"id", id}});
    ASSERT_EQ(r.kind, Reply::Kind::error);
    EXPECT_EQ(r.error, "downloading the update from " + url(c.path) +
                           " failed: request or response body error for url (" + url(c.path) + "): " + c.reason +
                           "; nothing was installed");
    EXPECT_EQ(download_files(), 0u);
    EXPECT_EQ(installed_version(), "1.2.1\n");
  }
  // At the limit the package is taken.
  Plugin p = plugin("tar", "/update", package_.size());
  json id = call(p, "check").value["id"];
  Reply r = call(p, "download_and_install", {{"id", id}});
  ASSERT_EQ(r.kind, Reply::Kind::json) << r.error;
  EXPECT_EQ(installed_version(), "1.2.2\n");
}

TEST_F(UpdaterPluginTest, TamperedPackageIsRefused) {
  Plugin p = plugin();
  served_package_ = package_;
  // Flipping the lowest bit of the middle byte leaves the reply's signature covering the original
  // bytes, so the downloaded file fails verification.
  served_package_[package_.size() / 2] ^= 1;
  json id = call(p, "check").value["id"];
  Reply r = call(p, "download_and_install", {{"id", id}});
  ASSERT_EQ(r.kind, Reply::Kind::error);
  EXPECT_NE(r.error.find("is refused, its signature does not verify: the signature does not match the file"),
            std::string::npos)
      << r.error;
  EXPECT_NE(r.error.find("nothing was installed"), std::string::npos);
  EXPECT_EQ(download_files(), 0u);
  EXPECT_EQ(installed_version(), "1.2.1\n");
  // Nothing was downloaded, so nothing can be installed.
  EXPECT_NE(call(p, "install", {{"id", id}}).error.find("has not been downloaded"), std::string::npos);
}

TEST_F(UpdaterPluginTest, RefusesWhereItCannotInstall) {
  // A nullopt kind still allows a check, but download_and_install refuses, and the 1.2.1 install
  // stays.
  Plugin build_folder = plugin(std::nullopt);
  json id = call(build_folder, "check").value["id"];
  Reply r = call(build_folder, "download_and_install", {{"id", id}});
  EXPECT_NE(r.error.find("runs from a build folder"), std::string::npos) << r.error;
  EXPECT_EQ(installed_version(), "1.2.1\n");

  Plugin deb = plugin("deb");  // a tar package where a deb was installed
  id = call(deb, "check").value["id"];
  r = call(deb, "download_and_install", {{"id", id}});
  EXPECT_NE(r.error.find("is not a deb package"), std::string::npos) << r.error;

  // An error for an unknown id names that id, and a missing id is an error too.
  EXPECT_NE(call(build_folder, "download", {{"id", 99}}).error.find("there is no update with the id 99"),
            std::string::npos);
  EXPECT_FALSE(call(build_folder, "download", json::object()).error.empty());
}

}  // namespace
}  // namespace fw::plugins

namespace fw::plugins {
namespace {

// Validly signed packages that must not be installed: each is refused whole, and its staging
// folder and the downloaded package go with it.
TEST_F(UpdaterPluginTest, SignedPackagesThatCannotBeInstalledLeaveNothing) {
  // A folder beside the prefix with a file in it. A link entry that reached this folder must still
  // leave "keep" unchanged.
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep") << "mine";
  struct Case {
    const char* what;
    std::function<std::string()> make;  // the package's bytes
    const char* error;
  };
  // Builds a valid 1.2.2 tree, lets `add` put one more entry in it, and then re-archives the tree
  // with tar over hostile.tar.gz, so the package is well-formed apart from that one entry.
  auto hostile = [this](const std::function<void(const fs::path&)>& add) {
    const fs::path tree = dir_ / "hostile";
    orvo::test_support::make_tar_package(tree, dir_ / "hostile.tar.gz", "1.2.2");
    add(tree);
    EXPECT_EQ(
        std::system(("tar -czf '" + (dir_ / "hostile.tar.gz").string() + "' -C '" + tree.string() + "' .").c_str()), 0);
    return *orvo::read_file(dir_ / "hostile.tar.gz");
  };
  const Case cases[] = {
      {"a cut archive", [this] { return package_.substr(0, package_.size() / 2); }, "cannot unpack the package"},
      {"a link out of the prefix",
       [&] { return hostile([&](const fs::path& t) { fs::create_directory_symlink(outside, t / "share/x"); }); },
       "the package's entry share/x is a symbolic link"},
      {"a FIFO", [&] { return hostile([](const fs::path& t) { ::mkfifo((t / "share/fifo").c_str(), 0644); }); },
       "the package's entry share/fifo is a device, FIFO or socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // serve_signed signs these bytes, so each refusal comes from unpacking and not from the
    // signature check.
    serve_signed(c.make());
    Plugin p = plugin();
    json id = call(p, "check").value["id"];
    Reply r = call(p, "download_and_install", {{"id", id}});
    ASSERT_EQ(r.kind, Reply::Kind::error);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("; nothing was installed"), std::string::npos) << r.error;
    EXPECT_EQ(installed_version(), "1.2.1\n");
    EXPECT_EQ(download_files(), 0u);
    // A refusal must leave neither the staging folder nor a 1.2.2 version folder behind.
    EXPECT_FALSE(fs::exists(private_dir() / "update-staging"));
    EXPECT_FALSE(fs::exists(private_dir() / "1.2.2"));
    EXPECT_FALSE(fs::exists(prefix_ / "share/x"));
    EXPECT_EQ(orvo::read_file(outside / "keep").value_or(""), "mine");
    // The failed download is not kept for a later install.
    EXPECT_NE(call(p, "install", {{"id", id}}).error.find("has not been downloaded"), std::string::npos);
  }
}

// What a killed download or install left is gone once the plug-in starts again; the version
// in use stays.
TEST_F(UpdaterPluginTest, LeftoversOfAKilledInstallGoAtTheNextStart) {
  // Leftovers of the kind a killed run leaves: a partial ".part" download, a complete download, a
  // staging folder, and a 1.2.2 version folder that was placed but never made current.
  fs::create_directories(dir_ / "downloads");
  std::ofstream(dir_ / "downloads/orvo-1.2.2.tar.gz.part") << std::string(100000, 'p');
  std::ofstream(dir_ / "downloads/orvo-1.2.2.tar.gz") << package_;
  // Only the tree at update-staging matters here; the archive goes to an unused file.
  orvo::test_support::make_tar_package(private_dir() / "update-staging", dir_ / "unused.tar.gz", "1.2.2", 1 << 20);
  orvo::test_support::make_tar_package(dir_ / "placed", dir_ / "unused.tar.gz", "1.2.2");
  fs::rename(dir_ / "placed" / orvo::test_support::kPrivateDir / "1.2.2", private_dir() / "1.2.2");

  // Building the plug-in is its start, so the leftovers must be gone before any command is sent.
  Plugin p = plugin();
  EXPECT_EQ(download_files(), 0u);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(private_dir())) names.insert(e.path().filename().string());
  // Exactly the running version and "current" remain.
  EXPECT_EQ(names, (std::set<std::string>{"1.2.1", "current"}));
  EXPECT_EQ(installed_version(), "1.2.1\n");

  // And an update installs as ever.
  json id = call(p, "check").value["id"];
  Reply r = call(p, "download_and_install", {{"id", id}});
  ASSERT_EQ(r.kind, Reply::Kind::json) << r.error;
  EXPECT_EQ(installed_version(), "1.2.2\n");
}

}  // namespace
}  // namespace fw::plugins
