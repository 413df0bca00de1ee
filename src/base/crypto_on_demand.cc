// The OpenSSL entry points the program calls, each loading libcrypto on its first call:
// signatures, digests and random bytes are needed long after start-up (an update check, a
// sign-in), so the library is neither mapped nor relocated before then. Each function has
// OpenSSL's own prototype (the headers check it) and forwards to the library's function.
// A program that links libcrypto itself still works: these then forward to the same copy.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/shared_library.h"

// Hidden: the program's own calls bind here, while other libraries (libssl behind the HTTP
// module) keep binding to libcrypto itself.
#pragma GCC visibility push(hidden)
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>

static_assert(OPENSSL_VERSION_MAJOR == 3, "the library's file name below is OpenSSL 3's");

namespace {

constexpr char kLibrary[] = "libcrypto.so.3";

// The library's function `name`. Without the library (a package dependency) the program
// cannot go on: it stops with the reason, as it would have at start had it been linked.
void* real(const char* name) {
  auto fn = fw::library_symbol(kLibrary, name);
  if (!fn) {
    std::fprintf(stderr, "orvo: %s could not be loaded (%s): %s\n", kLibrary, name, fn.error().c_str());
    std::abort();
  }
  return *fn;
}

}  // namespace

#define ORVO_FORWARD(ret, name, params, args)                                             \
  extern "C" ret name params {                                                            \
    static const auto fn = reinterpret_cast<decltype(&::name)>(real(#name)); /* NOLINT */ \
    return fn args;                                                                       \
  }

ORVO_FORWARD(int, EVP_DecodeBlock, (unsigned char* t, const unsigned char* f, int n), (t, f, n))
ORVO_FORWARD(int, EVP_EncodeBlock, (unsigned char* t, const unsigned char* f, int n), (t, f, n))
ORVO_FORWARD(int, EVP_Digest,
             (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type, ENGINE* impl),
             (data, count, md, size, type, impl))
ORVO_FORWARD(int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl))
ORVO_FORWARD(int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* d, size_t cnt), (ctx, d, cnt))
ORVO_FORWARD(int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s), (ctx, md, s))
ORVO_FORWARD(int, EVP_DigestVerifyInit,
             (EVP_MD_CTX * ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
             (ctx, pctx, type, e, pkey))
ORVO_FORWARD(int, EVP_DigestVerify,
             (EVP_MD_CTX * ctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs, size_t tbslen),
             (ctx, sig, siglen, tbs, tbslen))
ORVO_FORWARD(EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
ORVO_FORWARD(void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
ORVO_FORWARD(EVP_PKEY*, EVP_PKEY_new_raw_public_key, (int type, ENGINE* e, const unsigned char* pub, size_t len),
             (type, e, pub, len))
ORVO_FORWARD(void, EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))
ORVO_FORWARD(const EVP_MD*, EVP_sha256, (void), ())
ORVO_FORWARD(const EVP_MD*, EVP_blake2b512, (void), ())
ORVO_FORWARD(int, RAND_bytes, (unsigned char* buf, int num), (buf, num))

#undef ORVO_FORWARD

// The one variadic entry point: its extra argument depends on the key type, as OpenSSL's
// shorthands pass it (EC: the curve's name; RSA: the size in bits; the others: none).
extern "C" EVP_PKEY* EVP_PKEY_Q_keygen(OSSL_LIB_CTX* libctx, const char* propq, const char* type, ...) {
  static const auto fn = reinterpret_cast<decltype(&::EVP_PKEY_Q_keygen)>(real("EVP_PKEY_Q_keygen"));  // NOLINT
  va_list extra;
  va_start(extra, type);
  EVP_PKEY* key = nullptr;
  if (std::strcmp(type, "EC") == 0) {
    const char* curve = va_arg(extra, const char*);
    key = fn(libctx, propq, type, curve);
  } else if (std::strcmp(type, "RSA") == 0) {
    const size_t bits = va_arg(extra, size_t);
    key = fn(libctx, propq, type, bits);
  } else {
    key = fn(libctx, propq, type);
  }
  va_end(extra);
  return key;
}

#pragma GCC visibility pop
