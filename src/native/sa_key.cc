/*
 * Keeps the super-admin key commands answering as on a platform without a device key. Status and
 * delete answer false at once, and signing always fails. Creation runs the owner prompt and a
 * throwaway P-256 generation before failing. The sign and create bodies hand their workers to the
 * blocking pool because the consent prompt blocks.
 */
#include "native/sa_key.h"

#include <openssl/evp.h>

#include "native/blocking_reply.h"
#include "native/owner_consent.h"

namespace orvo {

bool generate_discarded_p256_key() {
  // The key is freed straight away, so nothing of it leaves this function.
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
  // Consent comes first: a refusal returns before any key is generated. generate is the injectable
  // step, generate_discarded_p256_key unless a caller passes another.
  if (!request_owner_consent(reason)) return fw::Reply::fail("cancelled");
  if (!generate()) return fw::Reply::fail("key error");
  // Reached only after consent and successful generation, and still a failure.
  return fw::Reply::fail("Mac only");
}

fw::Reply sa_key_status_body(const std::string&) { return fw::Reply::ok(false); }

fw::Reply sa_key_delete_body(const std::string&) { return fw::Reply::ok(false); }

asio::awaitable<fw::Reply> sa_key_sign_body(const std::shared_ptr<fw::AppHandle>& app, const std::string& email,
                                            const std::string& challenge, const std::string& reason) {
  co_return co_await blocking_reply([&] { return sa_key_sign_worker(app, email, challenge, reason); });
}

asio::awaitable<fw::Reply> sa_key_create_body(const std::shared_ptr<fw::AppHandle>& app, const std::string& email,
                                              const std::string& reason) {
  co_return co_await blocking_reply([&] { return sa_key_create_worker(app, email, reason); });
}

}  // namespace orvo
