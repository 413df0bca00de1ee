// The update endpoint's URL template, its JSON reply forms and version precedence.
#include <gtest/gtest.h>

#include "framework/plugins/semver.h"
#include "framework/plugins/update_reply.h"

namespace fw::updater {
namespace {

// expand_endpoint replaces each {{current_version}}, {{target}} and {{arch}}; unknown names and an
// unclosed placeholder stay as written.
TEST(UpdateEndpoint, Expands) {
  const std::string release =
      "https://orvovelmar.app/.netlify/functions/"
      "desktop-update?current={{current_version}}&target={{target}}&arch={{arch}}";
  // For version 1.2.1 the query parameter current is 1.2.1 after substitution.
  EXPECT_EQ(expand_endpoint(release, "1.2.1", "linux", "x86_64"),
            "https://orvovelmar.app/.netlify/functions/desktop-update?current=1.2.1&target=linux&arch=x86_64");
  struct Case {
    std::string templ, want;
  } cases[] = {
      {"http://h/{{target}}/{{arch}}/{{current_version}}", "http://h/linux/aarch64/1.2.1"},
      {"http://h/u?a={{arch}}&b={{arch}}", "http://h/u?a=aarch64&b=aarch64"},
      {"http://h/plain", "http://h/plain"},
      {"http://h/{{unknown}}/{{target}", "http://h/{{unknown}}/{{target}"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_endpoint(c.templ, "1.2.1", "linux", "aarch64"), c.want) << c.templ;
}

TEST(UpdateReply, Forms) {
  const std::string sig = "c2lnbmF0dXJl";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> kind;
    std::string url, platform;
  } cases[] = {
      {"platform entry", R"({"version":"1.3.0","notes":"n","pub_date":"2026-12-16T10:00:00Z",
         "platforms":{"linux-x86_64":{"url":"https://h/p.tar.gz","signature":"c2lnbmF0dXJl"}}})",
       "tar", "https://h/p.tar.gz", "linux-x86_64"},
      {"kind entry preferred", R"({"version":"1.3.0","platforms":{
         "linux-x86_64":{"url":"https://h/any","signature":"c2lnbmF0dXJl"},
         "linux-x86_64-deb":{"url":"https://h/p.deb","signature":"c2lnbmF0dXJl"}}})",
       "deb", "https://h/p.deb", "linux-x86_64-deb"},
      {"other kind falls back", R"({"version":"1.3.0","platforms":{
         "linux-x86_64":{"url":"https://h/any","signature":"c2lnbmF0dXJl"},
         "linux-x86_64-deb":{"url":"https://h/p.deb","signature":"c2lnbmF0dXJl"}}})",
       "rpm", "https://h/any", "linux-x86_64"},
      {"no kind known", R"({"version":"1.3.0","platforms":{
         "linux-x86_64":{"url":"https://h/any","signature":"c2lnbmF0dXJl"}}})",
       std::nullopt, "https://h/any", "linux-x86_64"},
      {"flat", R"({"version":"2.0.0-rc.1","url":"https://h/flat","signature":"c2lnbmF0dXJl","notes":null})", "tar",
       "https://h/flat", ""},
  };
  for (const auto& c : cases) {
    auto offer = read_update_reply(c.body, "linux", "x86_64", c.kind);
    ASSERT_TRUE(offer) << c.name << ": " << offer.error();
    EXPECT_EQ(offer->url, c.url) << c.name;
    EXPECT_EQ(offer->platform, c.platform) << c.name;
    // The same signature text is expected in every form, so it must come through unchanged.
    EXPECT_EQ(offer->signature, sig) << c.name;
  }
  auto full = read_update_reply(cases[0].body, "linux", "x86_64", "tar");
  EXPECT_EQ(full->version, "1.3.0");
  EXPECT_EQ(full->notes, "n");
  EXPECT_EQ(full->pub_date, "2026-12-16T10:00:00Z");
  auto flat = read_update_reply(cases[4].body, "linux", "x86_64", "tar");
  // A null notes field reads as absent, the same as a missing pub_date.
  EXPECT_EQ(flat->notes, std::nullopt);
  EXPECT_EQ(flat->pub_date, std::nullopt);
}

TEST(UpdateReply, Errors) {
  struct Case {
    std::string body, error;
  } cases[] = {
      {"<html>", "the reply is not JSON"},
      {R"({"version":"1.3.0","url":"u","signature":"s","x":)" + std::string(65, '[') + std::string(65, ']') + "}",
       "the reply is nested deeper than 64 levels"},
      {"[1]", "the reply is not a JSON object"},
      {R"({"url":"u","signature":"s"})", "the reply has no \"version\" text"},
      {R"({"version":1,"url":"u","signature":"s"})", "the reply has no \"version\" text"},
      {R"({"version":"v1.2.3","url":"u","signature":"s"})", "\"version\" is not a semantic version: \"v1.2.3\""},
      {R"({"version":"1.2","url":"u","signature":"s"})", "\"version\" is not a semantic version: \"1.2\""},
      {R"({"version":"1.3.0","notes":5,"url":"u","signature":"s"})", "\"notes\" is not a text"},
      {R"({"version":"1.3.0","pub_date":"yesterday","url":"u","signature":"s"})",
       "\"pub_date\" is not an RFC 3339 date: \"yesterday\""},
      {R"({"version":"1.3.0","signature":"s"})", "the reply has no \"url\" text"},
      {R"({"version":"1.3.0","url":"u"})", "the reply has no \"signature\" text"},
      {R"({"version":"1.3.0","url":"u","signature":""})", "the reply has no \"signature\" text"},
      {R"({"version":"1.3.0","platforms":[]})", "\"platforms\" is not an object"},
      {R"({"version":"1.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "\"platforms\" has no entry for linux-x86_64-tar or linux-x86_64"},
      {R"({"version":"1.3.0","platforms":{"linux-x86_64":"u"}})", "the entry \"linux-x86_64\" is not an object"},
      {R"({"version":"1.3.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "the entry \"linux-x86_64\" has no \"signature\" text"},
  };
  for (const auto& c : cases) {
    auto offer = read_update_reply(c.body, "linux", "x86_64", "tar");
    ASSERT_FALSE(offer) << c.body;
    EXPECT_EQ(offer.error(), c.error) << c.body;
  }
}

TEST(UpdateReply, Rfc3339) {
  // Accepted: lowercase separators, fractional seconds, offsets with a colon, and a seconds field
  // of 60. Refused: no time, a space separator, month 13, hour 24, no offset, a dot without
  // digits, an offset without a colon, and trailing text.
  for (const char* good :
       {"2026-12-16T10:00:00Z", "2026-12-16t10:00:00z", "2026-12-16T10:00:00.123+01:00", "2016-12-31T23:59:60-08:30"})
    EXPECT_TRUE(is_rfc3339(good)) << good;
  for (const char* bad :
       {"", "2026-12-16", "2026-12-16 10:00:00Z", "2026-13-16T10:00:00Z", "2026-12-16T24:00:00Z", "2026-12-16T10:00:00",
        "2026-12-16T10:00:00.Z", "2026-12-16T10:00:00+0100", "2026-12-16T10:00:00Zjunk"})
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

TEST(SemVerOrder, Precedence) {
  // Each is lower than the next.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.2.1",        "1.2.2",         "1.10.0",           "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = *parse_semver(ordered[i]), b = *parse_semver(ordered[i + 1]);
    EXPECT_LT(compare_semver(a, b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_semver(b, a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata after '+' does not take part in the comparison.
  EXPECT_EQ(compare_semver(*parse_semver("1.2.1+build.5"), *parse_semver("1.2.1")), 0);
  // Refused: other than three numbers, leading zeros in a number or numeric pre-release part,
  // empty parts, underscores, a 'v' prefix, and surrounding spaces.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3+", "1..3", "1.2.3.4", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3-a_b", "v1.2.3", " 1.2.3", "1.2.3 "})
    EXPECT_FALSE(parse_semver(bad)) << bad;
  // Leading zeros are allowed in an alphanumeric pre-release part such as '0a' and in build
  // metadata.
  EXPECT_TRUE(parse_semver("1.2.3-0a.1+001"));
}

}  // namespace
}  // namespace fw::updater
