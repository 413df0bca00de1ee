#include "webota/update_check.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/utf8.h"
#include "webota/bundle_service.h"
#include "webota/journal.h"
#include "webota/manifest.h"
#include "webota/staging.h"
#include "webota/state.h"
#include "webota/store.h"
#include "webota/web_ota.h"

namespace orvo {

namespace {

std::uint64_t unix_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Steps after the `checking` flag is set, up to the result.
asio::awaitable<CheckResult> run_check(WebOta& ota, const CheckOptions& options) {
  if (ota.trial_running.load()) co_return std::string("none: still trying the last update");

  const std::string base = options.base.value_or(bundle_base());
  auto client = update_client();
  if (!client) co_return tl::unexpected(client.error());

  const std::uint64_t t = unix_seconds();
  auto manifest_bytes = co_await fetch_bytes(**client, manifest_url(base, t), kMaxManifestBytes);
  if (!manifest_bytes) co_return tl::unexpected(manifest_bytes.error());
  auto sig_bytes = co_await fetch_bytes(**client, signature_url(base, t), kMaxSignatureBytes);
  if (!sig_bytes) co_return tl::unexpected(sig_bytes.error());

  // Bytes that are not UTF-8 could only decode to characters outside Base64.
  std::string_view sig_text = fw::text_view(*sig_bytes);
  if (!fw::utf8_valid(sig_text)) co_return tl::unexpected(std::string("bad signature encoding"));
  auto signature = fw::base64_decode(fw::trim_unicode_space(sig_text));
  if (!signature) co_return tl::unexpected(std::string("bad signature encoding"));
  auto key = fw::base64_decode(options.signing_key);
  if (!key || !fw::ed25519_verify(*key, fw::text_view(*manifest_bytes), *signature))
    co_return tl::unexpected(std::string("signature does not match"));

  auto manifest = read_manifest(fw::text_view(*manifest_bytes));
  if (!manifest) co_return tl::unexpected(manifest.error());
  if (manifest->v != 1 || !manifest->files.contains("index.html")) co_return std::string("none: unknown manifest");

  const std::string id = version_id(*manifest);
  auto state = read_state(ota.dir);
  if (!state) co_return tl::unexpected(state.error());
  if (std::find(state->bad.begin(), state->bad.end(), id) != state->bad.end())
    co_return "none: " + id + " failed before";
  if (manifest->builtAt <= active_version(*state, *ota.builtin)) co_return std::string("none: up to date");
  if (!shell_satisfies(manifest->minShell)) co_return "none: needs Mac app " + manifest->minShell;

  co_return co_await stage_bundle(ota, **client, base, std::move(*manifest), id, std::move(*state));
}

}  // namespace

asio::awaitable<CheckResult> check_web_update(std::shared_ptr<WebOta> ota, CheckOptions options) {
  if (!ota) co_return tl::unexpected(std::string("not installed"));
  if (ota->checking.exchange(true)) co_return std::string("busy");

  CheckResult result;
  try {
    result = co_await run_check(*ota, options);
  } catch (const std::exception& e) {
    // Nothing may leave `checking` set for good.
    result = tl::unexpected(std::string("update check failed: ") + e.what());
  }
  ota->checking.store(false);

  if (!result) {
    log_event_at(*ota, "check_error", {{"error", result.error()}});
  } else if (!result->starts_with("none: up to date")) {
    log_event_at(*ota, "check", {{"result", *result}});
  }
  if (result && result->starts_with("staged") && options.on_staged) options.on_staged(*result);
  co_return result;
}

}  // namespace orvo
