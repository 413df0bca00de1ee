/*
 * Pins the shell's fixed configuration: program identity, its single window, packaging values, the
 * updater plugin section and two public keys. It also covers the semantic version parser. The key
 * tests decode base64 and check only lengths and layout, never a key's value.
 */
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "framework/plugins/semver.h"
#include "shell/app_config.h"
#include "shell/app_context.h"

namespace orvo {
namespace {

// EVP_DecodeBlock writes three bytes per four characters, counting the zero bytes that padding
// stands for. The result is therefore cut by one byte per trailing equals sign. For example, 44
// characters ending in one equals sign give 33 bytes, cut to 32.
std::string base64_decode(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  EXPECT_GE(n, 0);
  int pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(n - pad);
  return out;
}

TEST(AppConfig, IdentityOfTheProgram) {
  auto c = make_app_config();
  EXPECT_EQ(c.product_name, "ORVO");
  EXPECT_EQ(c.version, "1.2.1");
  EXPECT_EQ(c.version, SHELL_VERSION);
  EXPECT_EQ(c.identifier, "app.orvovelmar.desktop");
  EXPECT_EQ(c.web_dist_dir, "../../app-src/dist-desktop");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.png", "icons/icon.ico"}));
}

TEST(AppConfig, TheOneWindowMain) {
  auto c = make_app_config();
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "ORVO");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.width, 1400.0);
  EXPECT_EQ(w.height, 900.0);
  EXPECT_EQ(w.min_width, 900.0);
  EXPECT_EQ(w.min_height, 600.0);
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_TRUE(w.zoom_hotkeys_enabled);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.visible && w.decorations && w.focus);
}

TEST(AppConfig, PackagingValuesOfEverySystem) {
  const auto p = make_app_config().packaging;
  EXPECT_EQ(p.macos_minimum_system_version, "10.13");
  EXPECT_EQ(p.macos_disk_image.window, (fw::Size{660, 400}));
  EXPECT_EQ(p.macos_disk_image.app_icon, (fw::Point{180, 170}));
  EXPECT_EQ(p.macos_disk_image.applications_link, (fw::Point{480, 170}));
  EXPECT_EQ(p.ios_minimum_system_version, "15.0");
  EXPECT_EQ(p.android_min_sdk_version, 24);
  EXPECT_EQ(p.rpm_release, "1");
  EXPECT_EQ(p.rpm_epoch, 0u);
}

TEST(AppConfig, UpdaterSectionHoldsExactlyEndpointsAndKey) {
  auto plugins = make_app_config().plugins;
  ASSERT_EQ(plugins.size(), 1u);
  const auto& updater = plugins.at("updater");
  ASSERT_EQ(updater.size(), 2u);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_EQ(endpoint, build::kUpdaterEndpoint);
  // The shipped template is the maker's origin's; the test build's is on loopback.
  const std::string release =
      std::string(build::kWebOrigin) +
      "/.netlify/functions/desktop-update?current={{current_version}}&target={{target}}&arch={{arch}}";
  // Expansion fills the three placeholders in order with version, target and arch.
  EXPECT_TRUE(release.starts_with("https://"));
  EXPECT_EQ(
      expand_update_endpoint(release, SHELL_VERSION, "linux", "x86_64"),
      std::string(build::kWebOrigin) + "/.netlify/functions/desktop-update?current=1.2.1&target=linux&arch=x86_64");
  // The configured endpoint, once expanded, must carry the current version followed by a further
  // query parameter.
  EXPECT_NE(expand_update_endpoint(endpoint, SHELL_VERSION, "linux", "x86_64").find("current=1.2.1&"),
            std::string::npos);
}

TEST(AppConfig, UpdaterKeyIsAMinisignPublicKey) {
  std::string pubkey = make_app_config().plugins["updater"]["pubkey"];
  // 152 base64 characters without padding decode to 114 bytes: a 56-character comment line, a
  // newline, a 56-character base64 key line and a final newline. The key id is the 16 upper-case
  // hex characters after the 40-character comment prefix.
  ASSERT_EQ(pubkey.size(), 152u);
  std::string text = base64_decode(pubkey);
  ASSERT_EQ(text.size(), 114u);
  auto lf = text.find('\n');
  ASSERT_EQ(lf, 56u);
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key: "));
  std::string key_id = text.substr(40, 16);
  EXPECT_EQ(key_id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  std::string line = text.substr(57, 56);
  EXPECT_EQ(text.substr(113), "\n");
  // The key line decodes to 42 bytes that begin with the algorithm tag Ed.
  std::string key = base64_decode(line);
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(AppConfig, BundleSigningKeyIsAnEd25519PublicKey) {
  std::string key = build::BUNDLE_SIGNING_KEY;
  // 44 base64 characters with one padding sign decode to 32 bytes, the size of an Ed25519 public
  // key.
  ASSERT_EQ(key.size(), 44u);
  EXPECT_EQ(base64_decode(key).size(), 32u);
}

TEST(AppIdentity, ConstantValues) {
  auto identity = app_identity();
  ASSERT_TRUE(identity) << identity.error();
  const auto& id = *identity;
  EXPECT_EQ(id.name, "ORVO");
  EXPECT_EQ(id.version, (fw::SemVer{1, 2, 1, "", ""}));
  EXPECT_EQ(id.authors, "");
  EXPECT_FALSE(id.description.empty());
  EXPECT_EQ(id.package_name, "orvo-desktop");
}

TEST(SemVer, ParsesAndRefuses) {
  EXPECT_EQ(fw::parse_semver("1.2.1"), (fw::SemVer{1, 2, 1, "", ""}));
  EXPECT_EQ(fw::parse_semver("10.0.3-beta.1+abc"), (fw::SemVer{10, 0, 3, "beta.1", "abc"}));
  // Each refused string breaks one rule: fewer or more than three parts, a part that is not a
  // number, a leading zero, an empty part, or an empty prerelease or build tag.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3+", "1..3", "1.2.3.4"})
    EXPECT_FALSE(fw::parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace orvo
