/*
 * Holds one replaceable consent backend, which starts as the system's own, and sends each query or
 * request to whichever backend is installed when the call is made.
 */
#include "platform/consent.h"

#include "platform/installed.h"

namespace platform {

namespace {
Installed<ConsentVerifier>& installed() {
  // The function-local static builds the system backend the first time it is used.
  static Installed<ConsentVerifier> verifier(system_consent_verifier);
  return verifier;
}
}  // namespace

ConsentVerifier set_consent_verifier(ConsentVerifier verifier) { return installed().swap(std::move(verifier)); }

bool consent_available() {
  auto available = installed().get(&ConsentVerifier::available);
  // An empty function counts as unavailable.
  return available && available();
}

ConsentAnswer request_consent(const std::string& message, std::optional<std::uint64_t> window) {
  auto verify = installed().get(&ConsentVerifier::verify);
  if (!verify) return ConsentAnswer::failed;
  return verify(message, window);
}

}  // namespace platform
