// A scripted consent verifier installed for the length of a test: it answers as told and
// records every request, and every event of a test in one ordered list.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "identity/app_handle.h"
#include "platform/consent.h"

namespace orvo::test_support {

struct ScriptedConsent {
  struct Request {
    std::string message;
    std::optional<std::uint64_t> window;
  };

  bool available = false;
  platform::ConsentAnswer answer = platform::ConsentAnswer::refused;
  bool throws = false;

  std::mutex mu;
  std::vector<Request> requests;
  std::vector<std::string> events;  // "consent", and whatever the test adds

  void note(std::string event) {
    std::lock_guard lock(mu);
    events.push_back(std::move(event));
  }
};

// Installs a scripted verifier and restores the previous one and MAIN_WINDOW_HWND on exit.
class ScriptedConsentScope {
 public:
  explicit ScriptedConsentScope(ScriptedConsent& script) : window_(MAIN_WINDOW_HWND.load()) {
    previous_ = platform::set_consent_verifier(
        platform::ConsentVerifier{[&script] { return script.available; },
                                  [&script](const std::string& message, std::optional<std::uint64_t> window) {
                                    {
                                      std::lock_guard lock(script.mu);
                                      script.requests.push_back({message, window});
                                      script.events.push_back("consent");
                                    }
                                    if (script.throws) throw std::runtime_error("verifier broke");
                                    return script.answer;
                                  }});
  }
  ~ScriptedConsentScope() {
    platform::set_consent_verifier(std::move(previous_));
    MAIN_WINDOW_HWND.store(window_);
  }
  ScriptedConsentScope(const ScriptedConsentScope&) = delete;
  ScriptedConsentScope& operator=(const ScriptedConsentScope&) = delete;

 private:
  platform::ConsentVerifier previous_;
  std::uint64_t window_;
};

}  // namespace orvo::test_support
