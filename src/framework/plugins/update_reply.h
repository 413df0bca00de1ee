// The program update endpoint: the updater's settings, the endpoint's URL template and its
// JSON reply. Pure functions over texts, so that they can be tested and fuzzed on their own.
//
// A 200 reply is a JSON object {"version", "notes", "pub_date", "platforms": {key: {"url",
// "signature"}, …}} where a key is "<target>-<arch>-<package kind>" or "<target>-<arch>"
// (the first is preferred), or the flat form {"version", "notes", "pub_date", "url",
// "signature"}. "version" is a semantic version; "notes" (text) and "pub_date" (RFC 3339)
// may be absent or null; "signature" is Base64 of a minisign signature file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "framework/context.h"

namespace fw::updater {

// The updater plug-in's settings; in the configuration, its "updater" section
// {"endpoints": [endpoint], "pubkey": pubkey}.
struct Settings {
  std::string endpoint;  // URL template with {{current_version}}, {{target}}, {{arch}}
  std::string pubkey;    // Base64 minisign public key
  // The section as the configuration holds it.
  nlohmann::json to_json() const;
};

// Replaces every "{{current_version}}", "{{target}}" and "{{arch}}" in the template.
std::string expand_endpoint(std::string templ, std::string_view current_version, std::string_view target,
                            std::string_view arch);

struct UpdateOffer {
  std::string version;
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string platform;  // the key of "platforms" that was used; "" for the flat form
  std::string url;
  std::string signature;  // Base64, as the endpoint sent it
};

// Reads a 200 reply for this platform. The error says what was wrong (the caller adds the
// URL).
tl::expected<UpdateOffer, std::string> read_update_reply(std::string_view body, std::string_view target,
                                                         std::string_view arch,
                                                         const std::optional<std::string>& package_kind);

// Whether the text is an RFC 3339 date-time ("2026-12-16T10:00:00Z", "…T10:00:00.5+01:00").
bool is_rfc3339(std::string_view text);

}  // namespace fw::updater
