// A process-wide HTTP client: built on first use and never destroyed, since its requests
// may run until the process ends. Keep one in a function-local static.
#pragma once

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "base/mutex.h"
#include "net/http_client.h"

namespace fw::http {

class LastingClient {
 public:
  // What a failed build leaves for the later calls: the same failure, or a new attempt.
  enum class AfterFailure { keep, retry };

  LastingClient(ClientSettings settings, AfterFailure after_failure)
      : settings_(std::move(settings)), after_failure_(after_failure) {}

  // The client, or why it could not be built (the client's own reason).
  tl::expected<Client*, std::string> get();

 private:
  Mutex mu_;
  ClientSettings settings_;
  AfterFailure after_failure_;
  std::optional<tl::expected<Client*, std::string>> built_ GUARDED_BY(mu_);
};

}  // namespace fw::http
