/*
 * Installs an opener that appends one line per request to the file named by ORVO_TEST_OPENER_LOG;
 * when that variable is unset or empty, nothing changes.
 */
#include "app/test_opener.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "platform/opener.h"

namespace orvo {

void install_test_opener_from_env() {
  const char* log = std::getenv("ORVO_TEST_OPENER_LOG");
  if (!log || !*log) return;
  struct Log {
    std::mutex mu;
    std::string file;
    tl::expected<void, std::string> add(const std::string& line) {
      // The three callbacks share one Log, and the mutex keeps their appends from interleaving.
      // Each call reopens the file and returns an error when the write fails.
      std::lock_guard lock(mu);
      std::ofstream out(file, std::ios::app);
      out << line << '\n';
      if (!out) return tl::unexpected("cannot write " + file);
      return {};
    }
  };
  auto sink = std::make_shared<Log>();
  sink->file = log;
  platform::set_opener(
      platform::Opener{[sink](const std::filesystem::path& p) { return sink->add("open " + p.string()); },
                       [sink](const std::filesystem::path& p) { return sink->add("reveal " + p.string()); },
                       [sink](const std::string& url) { return sink->add("open_url " + url); }});
}

}  // namespace orvo
