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

// The desktop's own backend. On Linux: the program's own polkit action, checked by the
// polkit authority on the system bus, whose authentication agent shows the prompt and asks
// the user for their own credentials. Available only when the process is not root, the
// authority answers and knows the action, and an agent is registered for this process or
// its session; otherwise unavailable, within a few seconds. A root process is refused.
ConsentVerifier system_consent_verifier();

// Installs `verifier` for consent_available and request_consent and returns the one
// installed before. Safe from any thread.
ConsentVerifier set_consent_verifier(ConsentVerifier verifier);

// Ask the installed backend. A missing action answers false / failed.
bool consent_available();
ConsentAnswer request_consent(const std::string& message, std::optional<std::uint64_t> window);

}  // namespace platform
