// The URL scope matcher and the access check for plug-in commands.
#include <gtest/gtest.h>

#include "framework/access.h"
#include "framework/scope.h"

namespace fw {
namespace {

using nlohmann::json;

// Builds a scope whose allow and deny entries are objects with a "url" key, the only entry shape
// the matcher acts on, as the odd-values test below shows.
UrlScope scope(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
  UrlScope s;
  for (auto& a : allow) s.allow.push_back({{"url", a}});
  for (auto& d : deny) s.deny.push_back({{"url", d}});
  return s;
}

// Matching is literal and case-sensitive. Scheme, host, port and the slash before the path must
// all match the pattern exactly, so another port, a longer port number, a leading space or an
// upper-case host fails.
TEST(UrlScope, WhatTheHttpAndOpenerScopesLetThrough) {
  UrlScope http = scope({"https://orvovelmar.app/*", "http://localhost:5199/*"});
  UrlScope opener = scope({"mailto:*", "tel:*", "http://*", "https://*"});
  struct Case {
    const UrlScope* scope;
    std::string url;
    bool in;
  };
  const std::vector<Case> cases = {
      {&http, "https://orvovelmar.app/", true},
      {&http, "https://orvovelmar.app/api/v1/items?x=1#top", true},
      {&http, "http://localhost:5199/", true},
      {&http, "http://localhost:5199/deep/path?q", true},
      {&http, "http://orvovelmar.app/", false},             // plain HTTP to the maker's host
      {&http, "https://orvovelmar.app", false},             // "/*" needs the slash
      {&http, "https://orvovelmar.app.evil.test/", false},  // another host with the same prefix
      {&http, "https://evil.test/https://orvovelmar.app/", false},
      {&http, "https://ORVOVELMAR.app/", false},
      {&http, "http://localhost:5198/", false},
      {&http, "http://localhost:51990/", false},
      {&http, "https://localhost:5199/", false},
      {&http, "http://127.0.0.1:5199/", false},
      {&http, "", false},
      {&opener, "mailto:someone@example.test", true},
      {&opener, "tel:+4930123", true},
      {&opener, "http://example.test/", true},
      {&opener, "https://example.test/a?b", true},
      {&opener, "file:///etc/passwd", false},
      {&opener, "javascript:alert(1)", false},
      {&opener, "ftp://example.test/", false},
      {&opener, " https://example.test/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_in_scope(*c.scope, c.url), c.in) << c.url;
}

TEST(UrlScope, DenyWinsAndOddValuesMatchNothing) {
  UrlScope s = scope({"https://*.example.test/*"}, {"https://secret.example.test/*"});
  EXPECT_TRUE(url_in_scope(s, "https://www.example.test/x"));
  // The allow pattern matches this URL too, but the deny pattern refuses it.
  EXPECT_FALSE(url_in_scope(s, "https://secret.example.test/x"));
  EXPECT_FALSE(url_in_scope(s, "https://example.test/x"));  // "*." needs a label before the dot

  UrlScope odd;
  // The entries are a bare string, an object whose url is not a string, an object with another
  // key, and an array. All of them are ignored, so the scope allows nothing, like an empty scope.
  odd.allow = {json("https://*"), json{{"url", 5}}, json{{"href", "https://*"}}, json::array()};
  EXPECT_FALSE(url_in_scope(odd, "https://example.test/"));
  EXPECT_FALSE(url_in_scope(UrlScope{}, "https://example.test/"));
}

// A star matches any run of characters, even an empty one. Every other character, "?" included,
// matches only itself. For example, a*c against abcd fails: the star can take b, but the trailing
// d is left unmatched.
TEST(Wildcard, StarsAnywhereOtherCharactersLiterally) {
  struct Case {
    std::string pattern, text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "anything/at?all", true},
      {"a*c", "abbbc", true},
      {"a*c", "ac", true},
      {"a*c", "abcd", false},
      {"*c", "abcabc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxcyyb", false},
      {"**", "x", true},
      {"a?c", "abc", false},
      {"a?c", "a?c", true},
      {"tel:*", "tel:", true},
      {"*://*/*", "https://h/p", true},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(Wildcard, LongTextsWithManyStars) {
  std::string text(20000, 'a');
  // No b occurs in the 20000 characters, so the pattern ending in b must fail however the text is
  // split among the five stars.
  EXPECT_FALSE(wildcard_match("*a*a*a*a*a*b", text));
  EXPECT_TRUE(wildcard_match("*a*a*a*a*a*", text));
}

// Builds a grant for a context with window and webview label patterns; the fourth member is left
// as nullopt.
CommandGrant grant(std::vector<std::string> windows, CommandGrant::Context context = CommandGrant::Context::local,
                   std::vector<std::string> webviews = {}) {
  return {context, std::move(windows), std::move(webviews), std::nullopt};
}

// Keys have the form plugin:name|command, each mapped to a list of grants and a list of denials. A
// call passes when some grant of the caller's context matches its window or webview label, and no
// denial of that context matches.
TEST(Access, GrantsDenialsContextsAndLabels) {
  CapabilityTable table;
  table.grants["plugin:window|title"] = {grant({"main"})};
  table.grants["plugin:a|remote_only"] = {grant({"main"}, CommandGrant::Context::remote)};
  table.grants["plugin:a|any_window"] = {grant({"*"})};
  table.grants["plugin:a|by_webview"] = {grant({}, CommandGrant::Context::local, {"view-*"})};
  table.grants["plugin:a|two"] = {grant({"other"}), grant({"main"})};
  table.grants["plugin:a|denied"] = {grant({"*"})};
  table.denials["plugin:a|denied"] = {grant({"main"})};
  table.denials["plugin:a|denied_remotely"] = {grant({"main"}, CommandGrant::Context::remote)};
  table.grants["plugin:a|denied_remotely"] = {grant({"main"})};

  auto local = CommandGrant::Context::local;
  struct Case {
    std::string key, window, webview;
    CommandGrant::Context caller;
    std::string error;  // empty: allowed
  };
  const std::string no_grant = " not allowed: the window \"main\" has no grant for it";
  // The cases cover: a key with no entry (close); a caller whose context differs from every
  // grant's; a grant matched by webview label only; a list where only the second grant matches; a
  // denial that outranks a wildcard grant, but only for its own window; a remote denial that
  // leaves a local caller allowed; and a bare plugin prefix that matches no full key.
  const std::vector<Case> cases = {
      {"plugin:window|title", "main", "main", local, ""},
      {"plugin:window|title", "mainx", "mainx", local,
       "plugin:window|title not allowed: the window \"mainx\" has no grant for it"},
      {"plugin:window|title", "main", "main", CommandGrant::Context::remote, "plugin:window|title" + no_grant},
      {"plugin:window|close", "main", "main", local, "plugin:window|close" + no_grant},
      {"plugin:a|remote_only", "main", "main", local, "plugin:a|remote_only" + no_grant},
      {"plugin:a|any_window", "main", "main", local, ""},
      {"plugin:a|by_webview", "main", "view-1", local, ""},
      {"plugin:a|by_webview", "main", "main", local, "plugin:a|by_webview" + no_grant},
      {"plugin:a|two", "main", "main", local, ""},
      {"plugin:a|denied", "main", "main", local,
       "plugin:a|denied not allowed: a denial for the window \"main\" refuses it"},
      {"plugin:a|denied", "second", "second", local, ""},
      {"plugin:a|denied_remotely", "main", "main", local, ""},
      {"plugin:a", "main", "main", local, "plugin:a" + no_grant},
  };
  for (const auto& c : cases) {
    auto result = check_command_access(table, c.key, c.window, c.webview, c.caller);
    // An empty expected error means the call must succeed. Otherwise the text must match exactly,
    // and an unexpected success is compared as the word allowed, so the failure message shows it.
    if (c.error.empty())
      EXPECT_TRUE(result) << c.key << ": " << result.error();
    else
      EXPECT_EQ(result ? std::string("allowed") : result.error(), c.error) << c.key;
  }
}

}  // namespace
}  // namespace fw
