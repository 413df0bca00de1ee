/*
 * Reads and checks the update endpoint's JSON reply and builds the endpoint URL from its template.
 * read_update_reply parses the body and takes "version" through parse_semver. It reads the
 * optional "notes" and "pub_date" through optional_text and is_rfc3339. It then picks the object
 * holding "url" and "signature": the whole reply in the flat form, or the "platforms" entry chosen
 * by platform_key. Each failure returns at once with a text naming the field, so the first problem
 * found is the one reported.
 */
#include "framework/plugins/update_reply.h"

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "framework/plugins/semver.h"

namespace fw::updater {

namespace {

using Fail = tl::unexpected<std::string>;
using nlohmann::json;

bool digits(std::string_view s, std::size_t at, std::size_t n, int low, int high) {
  // Returns false when the field would run past the end, so callers may test positions beyond a
  // short text. The digits are read as one decimal value and checked against [low, high]: "13" in
  // the month position fails the range 1..12.
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return v >= low && v <= high;
}

// An optional text field: absent and null give none; anything but a text is an error.
tl::expected<std::optional<std::string>, std::string> optional_text(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Fail(std::string("\"") + key + "\" is not a text");
  return std::optional<std::string>(it->get<std::string>());
}

tl::expected<std::string, std::string> required_text(const json& doc, const char* key, const std::string& where) {
  auto it = doc.find(key);
  // An empty text counts as missing, the same as an absent key or a value that is not a text.
  if (it == doc.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return Fail(where + " has no \"" + key + "\" text");
  return it->get<std::string>();
}

// The key of "platforms" that serves this machine: "<target>-<arch>-<kind>" when the
// package kind is known and listed, else "<target>-<arch>".
tl::expected<std::string, std::string> platform_key(const json& platforms, std::string_view target,
                                                    std::string_view arch,
                                                    const std::optional<std::string>& package_kind) {
  std::string plain = std::string(target) + "-" + std::string(arch);
  // Without a package kind only the plain key is tried, and the error then names only that key.
  std::string kinded = package_kind ? plain + "-" + *package_kind : "";
  if (!kinded.empty() && platforms.contains(kinded)) return kinded;
  if (platforms.contains(plain)) return plain;
  return Fail("\"platforms\" has no entry for " + (kinded.empty() ? plain : kinded + " or " + plain));
}

}  // namespace

std::string expand_endpoint(std::string templ, std::string_view current_version, std::string_view target,
                            std::string_view arch) {
  auto replace = [&](std::string_view what, std::string_view with) {
    // The next search starts after the inserted text, so a replacement that itself contains the
    // placeholder is not expanded again, and the loop ends.
    for (auto pos = templ.find(what); pos != std::string::npos; pos = templ.find(what, pos + with.size()))
      templ.replace(pos, what.size(), with);
  };
  replace("{{current_version}}", current_version);
  replace("{{target}}", target);
  replace("{{arch}}", arch);
  return templ;
}

bool is_rfc3339(std::string_view s) {
  // full-date "T" partial-time [fraction] offset
  if (!(digits(s, 0, 4, 0, 9999) && s.size() > 4 && s[4] == '-' && digits(s, 5, 2, 1, 12) && s.size() > 7 &&
        s[7] == '-' && digits(s, 8, 2, 1, 31)))
    return false;
  // Nineteen characters cover "YYYY-MM-DDTHH:MM:SS", so the fixed indexes up to 18 below are in
  // range. Each field is checked only against its own range, and second 60 is allowed.
  if (s.size() < 19 || (s[10] != 'T' && s[10] != 't')) return false;
  if (!(digits(s, 11, 2, 0, 23) && s[13] == ':' && digits(s, 14, 2, 0, 59) && s[16] == ':' && digits(s, 17, 2, 0, 60)))
    return false;
  std::size_t at = 19;
  // A "." must be followed by at least one digit.
  if (at < s.size() && s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) return at + 1 == s.size();
  if (at < s.size() && (s[at] == '+' || s[at] == '-'))
    return at + 6 == s.size() && digits(s, at + 1, 2, 0, 23) && s[at + 3] == ':' && digits(s, at + 4, 2, 0, 59);
  return false;
}

// Builds the section with a one-element "endpoints" array holding the single endpoint.
json Settings::to_json() const { return {{"endpoints", json::array({endpoint})}, {"pubkey", pubkey}}; }

tl::expected<UpdateOffer, std::string> read_update_reply(std::string_view body, std::string_view target,
                                                         std::string_view arch,
                                                         const std::optional<std::string>& package_kind) {
  // A leading byte-order mark is skipped, as the endpoint's JSON has always been read.
  auto read = read_json(body, {.byte_order_mark = true});
  if (!read)
    return Fail(read.error().too_deep ? "the reply is " + read.error().text : std::string("the reply is not JSON"));
  const json& doc = *read;
  if (!doc.is_object()) return Fail("the reply is not a JSON object");

  UpdateOffer offer;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return Fail("the reply has no \"version\" text");
  offer.version = version->get<std::string>();
  auto semver = parse_semver(offer.version);
  if (!semver) return Fail("\"version\" is not a semantic version: \"" + offer.version + "\"");
  offer.semver = *semver;

  auto notes = optional_text(doc, "notes");
  if (!notes) return Fail(notes.error());
  offer.notes = *notes;
  auto date = optional_text(doc, "pub_date");
  if (!date) return Fail(date.error());
  if (*date && !is_rfc3339(**date)) return Fail("\"pub_date\" is not an RFC 3339 date: \"" + **date + "\"");
  offer.pub_date = *date;

  // The flat form reads "url" and "signature" from the reply itself. Once "platforms" is present,
  // only the chosen entry is read and any top-level "url" is ignored.
  const json* entry = &doc;
  std::string where = "the reply";
  if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object()) return Fail("\"platforms\" is not an object");
    auto platform = platform_key(*platforms, target, arch, package_kind);
    if (!platform) return Fail(platform.error());
    offer.platform = *platform;
    // platform_key returned a key it found in this object, so this lookup on the const object
    // always finds an existing entry.
    entry = &(*platforms)[offer.platform];
    where = "the entry \"" + offer.platform + "\"";
    if (!entry->is_object()) return Fail(where + " is not an object");
  }
  auto url = required_text(*entry, "url", where);
  if (!url) return Fail(url.error());
  auto signature = required_text(*entry, "signature", where);
  if (!signature) return Fail(signature.error());
  offer.url = *url;
  offer.signature = *signature;
  return offer;
}

}  // namespace fw::updater
