// The super-admin key commands. This platform never stores a device key: "sa_key_status"
// and "sa_key_delete" answer false, "sa_key_sign" fails with "no key on this Mac", and
// "sa_key_create" asks for the owner's consent ("cancelled" when not given), generates an
// ECDSA P-256 key pair ("key error" when that fails), discards it and fails with "Mac only".
// Nothing is written anywhere. The workers below are the command bodies' blocking work.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "framework/invoke.h"

namespace orvo {

// Generates a fresh ECDSA key pair on the curve P-256 from the system's random source and
// drops it at once; false when generation fails.
bool generate_discarded_p256_key();

// Always the failure "no key on this Mac"; shows no prompt.
fw::Reply sa_key_sign_worker(const std::shared_ptr<fw::AppHandle>& app, const std::string& email,
                             const std::string& challenge, const std::string& reason);

// Consent with the reason, then key generation with `generate`; always a failure:
// "cancelled", "key error" or "Mac only". Blocks until the owner has answered.
fw::Reply sa_key_create_worker(const std::shared_ptr<fw::AppHandle>& app, const std::string& email,
                               const std::string& reason,
                               const std::function<bool()>& generate = generate_discarded_p256_key);

// The command bodies, given their decoded arguments: "sa_key_status" and "sa_key_delete"
// answer at once, "sa_key_sign" and "sa_key_create" run their worker on the blocking pool.
// The arguments of a task must outlive it.
fw::Reply sa_key_status_body(const std::string& email);
fw::Reply sa_key_delete_body(const std::string& email);
asio::awaitable<fw::Reply> sa_key_sign_body(const std::shared_ptr<fw::AppHandle>& app, const std::string& email,
                                            const std::string& challenge, const std::string& reason);
asio::awaitable<fw::Reply> sa_key_create_body(const std::shared_ptr<fw::AppHandle>& app, const std::string& email,
                                              const std::string& reason);

}  // namespace orvo
