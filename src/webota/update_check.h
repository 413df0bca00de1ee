// The update check: fetches "manifest.json" and "manifest.sig" from the bundle service,
// proves the manifest with Ed25519, decides from it, `State` and the running versions
// whether the bundle is wanted, and has it staged as the next trial. One check at a time
// per `WebOta` (`checking`); every outcome but "busy", "not installed" and
// "none: up to date" is journalled as "check" or "check_error".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "build_settings.h"

namespace orvo {

struct WebOta;

// A success text for the page, or an error text.
using CheckResult = tl::expected<std::string, std::string>;

struct CheckOptions {
  // The bundle base; none: bundle_base() (ORVO_WEB_OTA_BASE or the default), read by the check.
  std::optional<std::string> base;
  // The bundle service's Ed25519 public key, standard Base64 of 32 bytes.
  std::string signing_key = build::BUNDLE_SIGNING_KEY;
  // Called with the result text after a bundle was staged (the "orvo-web-staged" event).
  std::function<void(const std::string& result)> on_staged;
};

// Runs one check against `ota` (null: "not installed").
asio::awaitable<CheckResult> check_web_update(std::shared_ptr<WebOta> ota, CheckOptions options);

}  // namespace orvo
