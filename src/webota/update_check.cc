/*
 * Runs one update check. `check_web_update` claims the `checking` flag, and `run_check_once`
 * clears it on every exit and turns exceptions into error texts. `run_check` fetches the manifest
 * and its signature, verifies them with Ed25519, refuses known-bad, older or shell-incompatible
 * bundles and stages the rest. Every outcome but up-to-date is journalled, and `on_staged` runs
 * only after a staging.
 */
#include "webota/update_check.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/scope_exit.h"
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
  // A clock set before the epoch gives 0 rather than wrapping to a huge unsigned value.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// What a check found: the text the page sees, and what it means for the journal and the
// page's event.
struct Found {
  // `nothing` and `staged` are journalled as "check"; `up_to_date` is the one kind left out of the
  // journal.
  enum class Kind { nothing, up_to_date, staged };
  Kind kind = Kind::nothing;
  std::string text;
};

Found nothing(std::string text) { return {Found::Kind::nothing, std::move(text)}; }

// Steps after the `checking` flag is set, up to the result.
asio::awaitable<tl::expected<Found, std::string>> run_check(WebOta& ota, const CheckOptions& options) {
  // No fetch happens while a trial is unconfirmed, and the result is a success text, not an error.
  if (ota.trial_running.load()) co_return nothing("none: still trying the last update");

  const std::string base = options.base.value_or(bundle_base());
  auto client = update_client();
  if (!client) co_return tl::unexpected(client.error());

  // The same second `t` goes into both URLs, so the manifest and signature requests share it.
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
  // A key that is not valid Base64 gives the same text as a signature that does not verify.
  if (!key || !fw::ed25519_verify(*key, fw::text_view(*manifest_bytes), *signature))
    co_return tl::unexpected(std::string("signature does not match"));

  auto manifest = read_manifest(fw::text_view(*manifest_bytes));
  if (!manifest) co_return tl::unexpected(manifest.error());
  // Only version 1 manifests that list "index.html" go on; any other is a quiet "none", not an
  // error.
  if (manifest->v != 1 || !manifest->files.contains("index.html")) co_return nothing("none: unknown manifest");

  const std::string id = version_id(*manifest);
  auto state = read_state(ota.dir);
  if (!state) co_return tl::unexpected(state.error());
  if (std::find(state->bad.begin(), state->bad.end(), id) != state->bad.end())
    co_return nothing("none: " + id + " failed before");
  // An equal `builtAt` counts as up to date too, since only a strictly newer build passes.
  if (manifest->builtAt <= active_version(*state, *ota.builtin))
    co_return Found{Found::Kind::up_to_date, "none: up to date"};
  if (!shell_satisfies(manifest->minShell)) co_return nothing("none: needs Mac app " + manifest->minShell);

  // The `State` read here is moved into staging, so "state.json" is read once per check at this
  // point.
  auto staged = co_await stage_bundle(ota, **client, base, std::move(*manifest), id, std::move(*state));
  if (!staged) co_return tl::unexpected(std::move(staged.error()));
  co_return Found{Found::Kind::staged, std::move(*staged)};
}

// Runs the check that set `checking`, and clears the flag however it ends.
asio::awaitable<tl::expected<Found, std::string>> run_check_once(WebOta& ota, const CheckOptions& options) {
  // Declared before the try, so `checking` is cleared on a normal return, an error and a caught
  // exception alike.
  const fw::ScopeExit clear([&ota] { ota.checking.store(false); });
  try {
    co_return co_await run_check(ota, options);
  } catch (const std::exception& e) {
    co_return tl::unexpected(std::string("update check failed: ") + e.what());
  }
}

}  // namespace

asio::awaitable<CheckResult> check_web_update(std::shared_ptr<WebOta> ota, CheckOptions options) {
  if (!ota) co_return tl::unexpected(std::string("not installed"));
  // `exchange` sets the flag and gives its old value, so a check arriving while one runs gets
  // "busy" as a success and is not journalled.
  if (ota->checking.exchange(true)) co_return std::string("busy");

  auto found = co_await run_check_once(*ota, options);
  if (!found) {
    log_event_at(*ota, "check_error", {{"error", found.error()}});
    co_return tl::unexpected(std::move(found.error()));
  }
  if (found->kind != Found::Kind::up_to_date) log_event_at(*ota, "check", {{"result", found->text}});
  if (found->kind == Found::Kind::staged && options.on_staged) options.on_staged(found->text);
  co_return std::move(found->text);
}

}  // namespace orvo
