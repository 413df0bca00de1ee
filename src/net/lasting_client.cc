/*
 * Builds the shared client lazily under the mutex and caches the result, whether it is a success
 * or a failure.
 */
#include "net/lasting_client.h"

namespace fw::http {

tl::expected<Client*, std::string> LastingClient::get() {
  MutexLock lock(mu_);
  // A cached failure is rebuilt only under retry, and a success is never rebuilt.
  if (!built_ || (!*built_ && after_failure_ == AfterFailure::retry)) built_ = Client::create_lasting(settings_);
  return *built_;
}

}  // namespace fw::http
