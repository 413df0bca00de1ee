#include "webota/journal.h"

#include <chrono>
#include <fstream>
#include <system_error>

#include "framework/utf8.h"
#include "platform/files.h"
#include "webota/files.h"
#include "webota/web_ota.h"

namespace orvo {

std::mutex LOG_LOCK;

namespace {

namespace fs = std::filesystem;

std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Appends one line; a failure loses the entry and nothing else.
void append(const fs::path& file, const std::string& line) { (void)platform::append_file(file, line + '\n'); }

// Rewrites the file with its last lines, in place; a file that cannot be read as UTF-8
// stays as it is.
void trim(const fs::path& file) {
  auto text = read_file(file);
  if (!text || !fw::utf8_valid(*text)) return;
  auto lines = split_log_lines(*text);
  std::size_t first = lines.size() > kLogKeepLines ? lines.size() - kLogKeepLines : 0;
  std::string kept;
  for (std::size_t i = first; i < lines.size(); ++i) {
    kept += lines[i];
    kept += '\n';
  }
  (void)write_file(file, kept);  // the journal reports no failure to its callers
}

}  // namespace

std::string log_line(const LogEntry& e) {
  // nlohmann::json keeps its keys sorted: "active", "d", "ev", "gen", "t".
  nlohmann::json o = {
      {"active", e.active ? nlohmann::json(*e.active) : nlohmann::json(nullptr)},
      {"d", e.detail},
      {"ev", e.event},
      {"gen", e.gen},
      {"t", e.time_ms},
  };
  return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string_view> split_log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

void log_event(std::string_view ev, nlohmann::json detail) {
  auto ota = web_ota();
  if (!ota) return;
  log_event_at(*ota, ev, std::move(detail));
}

void log_event_at(const WebOta& ota, std::string_view ev, nlohmann::json detail) {
  LogEntry entry;
  entry.active = ota.active.read();
  entry.time_ms = now_ms();
  entry.event = std::string(ev);
  entry.gen = ota.gen.load();
  entry.detail = std::move(detail);
  std::string line = log_line(entry);

  std::lock_guard guard(LOG_LOCK);
  std::error_code ec;
  (void)platform::make_private_dirs(ota.dir);  // a failure loses the entry in the append
  fs::path file = ota.dir / "log.jsonl";
  append(file, line);
  std::uintmax_t size = fs::file_size(file, ec);
  if (ec || size <= kLogTrimAbove) return;
  trim(file);
}

}  // namespace orvo
