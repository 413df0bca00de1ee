#include "webota/journal.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <system_error>

#include "base/utf8.h"
#include "framework/runtime.h"
#include "platform/files.h"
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

// The kept lines of a journal that holds `text`: its last lines joined with line feeds,
// each ending with one; none when it is not valid UTF-8 (the file then stays as it is).
std::optional<std::string> kept_lines(std::string_view text) {
  if (!fw::utf8_valid(text)) return std::nullopt;
  auto lines = split_log_lines(text);
  std::size_t first = lines.size() > kLogKeepLines ? lines.size() - kLogKeepLines : 0;
  std::string kept;
  for (std::size_t i = first; i < lines.size(); ++i) {
    kept += lines[i];
    kept += '\n';
  }
  return kept;
}

// Cuts the journal back to its last lines, under a temporary name that is synced and then
// renamed over it, so that a crash leaves the old or the new journal, never a cut one. The
// file is read without `LOG_LOCK`, up to its last line feed; the lines appended meanwhile
// are carried over under the lock at the rename. A failure leaves the journal as it was.
void trim(const fs::path& file) {
  auto read = platform::read_snapshot(file);
  if (!read || read->bytes.size() <= kLogTrimAbove) return;
  const std::size_t end = read->bytes.rfind('\n');
  if (end == std::string::npos) return;
  auto kept = kept_lines(std::string_view(read->bytes).substr(0, end + 1));
  if (!kept) return;
  // The journal reports no failure to its callers.
  (void)platform::replace_keeping_appended(file, fs::path(file) += ".tmp", *read, end + 1, *kept, LOG_LOCK);
}

// Trims run on the blocking pool, so that no caller of `log_event` waits for the read,
// rewrite and sync of the whole journal: one at a time per file, and an append that asks
// for one while one runs makes it run once more.
struct Trims {
  std::mutex lock;
  std::condition_variable idle;
  std::map<fs::path, bool> running;  // file → asked again while it runs
};

Trims& trims() {
  static Trims* const all = new Trims;  // never destroyed: a trim may still run as the process ends
  return *all;
}

void run_trims(const fs::path& file) {
  Trims& all = trims();
  for (;;) {
    try {
      trim(file);
    } catch (...) {  // out of memory: the journal stays as it was
    }
    std::lock_guard guard(all.lock);
    auto it = all.running.find(file);
    if (!it->second) {
      all.running.erase(it);
      all.idle.notify_all();
      return;
    }
    it->second = false;
  }
}

void ask_trim(const fs::path& file) {
  Trims& all = trims();
  {
    std::lock_guard guard(all.lock);
    auto [it, fresh] = all.running.try_emplace(file, false);
    if (!fresh) {
      it->second = true;
      return;
    }
  }
  fw::runtime().post_blocking([file] { run_trims(file); });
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
  (void)platform::make_private_dirs(ota.dir);  // a failure loses the entry in the append
  fs::path file = ota.dir / "log.jsonl";
  auto size = platform::append_line(file, line);
  if (size && *size > kLogTrimAbove) ask_trim(file);
}

void settle_journal() {
  Trims& all = trims();
  std::unique_lock guard(all.lock);
  all.idle.wait(guard, [&] { return all.running.empty(); });
}

}  // namespace orvo
