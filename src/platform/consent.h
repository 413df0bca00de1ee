// Asking the desktop whether its owner is present: an availability query and a consent
// request that shows the desktop's own prompt and blocks until the user has answered.
// The installed backend is replaceable so tests can script the answers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// How a consent request ended. Only `verified` counts as yes.
enum class ConsentAnswer { verified, refused, failed };

struct ConsentVerifier {
  // Whether a prompt can be shown at all; false on any failure.
  std::function<bool()> available;
  // Shows the prompt with `message`, bound to the native window `window` when one is given,
  // else unbound; blocks until the user answers. Never throws for reasons of the system.
  std::function<ConsentAnswer(const std::string& message, std::optional<std::uint64_t> window)> verify;
};

// The desktop's own backend. On Linux: the polkit authority on the system bus, whose
// authentication agent shows the prompt; without a reachable authority it answers
// unavailable and failed, within a few seconds.
ConsentVerifier system_consent_verifier();

// Installs `verifier` for consent_available and request_consent and returns the one
// installed before. Safe from any thread.
ConsentVerifier set_consent_verifier(ConsentVerifier verifier);

// Ask the installed backend. A missing action answers false / failed.
bool consent_available();
ConsentAnswer request_consent(const std::string& message, std::optional<std::uint64_t> window);

}  // namespace platform
