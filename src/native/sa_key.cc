#include "native/sa_key.h"

#include <openssl/evp.h>

#include "framework/args.h"
#include "native/blocking_reply.h"
#include "native/owner_consent.h"

namespace orvo {

bool generate_discarded_p256_key() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) return false;
  EVP_PKEY_free(key);
  return true;
}

fw::Reply sa_key_sign_worker(const std::shared_ptr<fw::AppHandle>&, const std::string&, const std::string&,
                             const std::string&) {
  return fw::Reply::fail("no key on this Mac");
}

fw::Reply sa_key_create_worker(const std::shared_ptr<fw::AppHandle>&, const std::string&, const std::string& reason,
                               const std::function<bool()>& generate) {
  if (!request_owner_consent(reason)) return fw::Reply::fail("cancelled");
  if (!generate()) return fw::Reply::fail("key error");
  return fw::Reply::fail("Mac only");
}

fw::Reply sa_key_status_body(const std::string&) { return fw::Reply::ok(false); }

void sa_key_delete_body(fw::Invoke&& call) {
  auto email = fw::arg_text(call, "email");
  if (!email) return call.resolver.reject(email.error());
  call.resolver.resolve(false);
}

asio::awaitable<void> sa_key_sign_body(fw::Invoke call) {
  auto email = fw::arg_text(call, "email");
  if (!email) co_return call.resolver.reject(email.error());
  auto challenge = fw::arg_text(call, "challenge");
  if (!challenge) co_return call.resolver.reject(challenge.error());
  auto reason = fw::arg_text(call, "reason");
  if (!reason) co_return call.resolver.reject(reason.error());
  call.resolver.respond(
      co_await blocking_reply([&] { return sa_key_sign_worker(call.webview.app, *email, *challenge, *reason); }));
}

asio::awaitable<void> sa_key_create_body(fw::Invoke call) {
  auto email = fw::arg_text(call, "email");
  if (!email) co_return call.resolver.reject(email.error());
  auto reason = fw::arg_text(call, "reason");
  if (!reason) co_return call.resolver.reject(reason.error());
  call.resolver.respond(
      co_await blocking_reply([&] { return sa_key_create_worker(call.webview.app, *email, *reason); }));
}

}  // namespace orvo
