// The page's diary commands: "web_log" reads the journal's tail, "web_note" adds the
// page's own events.
#include "webota/journal_commands.h"

#include <algorithm>

#include "base/strict_json.h"
#include "base/utf8.h"
#include "webota/files.h"
#include "webota/journal.h"
#include "webota/web_ota.h"

namespace orvo {

fw::Reply web_log_at(const WebOta* ota, std::uint64_t lines) {
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(lines, kWebLogMaxLines));
  nlohmann::json out = nlohmann::json::array();
  if (!ota) return fw::Reply::ok(out);
  // Read without the journal lock: a trim in flight may leave a partial last line, which
  // fails to parse and is skipped.
  std::string text = read_file(ota->dir / "log.jsonl").value_or("");
  if (!fw::utf8_valid(text)) text.clear();
  std::vector<nlohmann::json> values;
  for (std::string_view line : split_log_lines(text)) {
    // Lines are read as every outside JSON is, nested at most fw::kMaxJsonDepth levels: the
    // file is ours, but what it holds goes back to the page through the (recursive) writer.
    if (auto v = fw::read_json(line, {.byte_order_mark = true})) values.push_back(std::move(*v));
  }
  std::size_t first = values.size() > want ? values.size() - want : 0;
  for (std::size_t i = first; i < values.size(); ++i) out.push_back(std::move(values[i]));
  return fw::Reply::ok(std::move(out));
}

std::string page_event_name(std::string_view ev) {
  std::string name = "page_";
  std::size_t kept = 0;
  // Every byte of a non-ASCII character is 0x80 or above, so dropping such bytes drops
  // exactly the non-ASCII characters.
  for (char c : ev) {
    if (kept == kPageEventMaxChars) break;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) continue;
    name += c;
    ++kept;
  }
  return name;
}

fw::Reply web_note_at(const WebOta* ota, const std::string& ev, const std::optional<std::string>& detail) {
  nlohmann::json d = {{"detail", detail ? nlohmann::json(std::string(fw::utf8_prefix(*detail, kPageDetailMaxChars)))
                                        : nlohmann::json(nullptr)}};
  if (ota) log_event_at(*ota, page_event_name(ev), std::move(d));
  return fw::Reply::ok(nullptr);
}

fw::Reply web_log_body(std::uint64_t lines) { return web_log_at(web_ota().get(), lines); }

fw::Reply web_note_body(const std::string& ev, const std::optional<std::string>& detail) {
  return web_note_at(web_ota().get(), ev, detail);
}

}  // namespace orvo
