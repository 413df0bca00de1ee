#include "platform/consent.h"

#include <mutex>

namespace platform {

namespace {
std::mutex verifier_mu;
ConsentVerifier& installed() {
  static ConsentVerifier verifier = system_consent_verifier();
  return verifier;
}
}  // namespace

ConsentVerifier set_consent_verifier(ConsentVerifier verifier) {
  std::lock_guard lock(verifier_mu);
  std::swap(installed(), verifier);
  return verifier;
}

bool consent_available() {
  std::function<bool()> available;
  {
    std::lock_guard lock(verifier_mu);
    available = installed().available;
  }
  return available && available();
}

ConsentAnswer request_consent(const std::string& message, std::optional<std::uint64_t> window) {
  decltype(ConsentVerifier::verify) verify;
  {
    std::lock_guard lock(verifier_mu);
    verify = installed().verify;
  }
  if (!verify) return ConsentAnswer::failed;
  return verify(message, window);
}

}  // namespace platform
