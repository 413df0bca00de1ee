// The minisign readers of the updater's key and of a package's signature: the Base64 forms
// read exactly as their decoded text does; verifying whatever was read never fails other
// than with a reason. (Their Base64 reader, the framework's, has a target of its own.)
#include <fuzzer/FuzzedDataProvider.h>

#include "base/crypto.h"
#include "framework/plugins/minisign.h"
#include "fuzz_check.h"

namespace {

namespace ms = fw::minisign;

bool same(const ms::Signature& a, const ms::Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string key_text = in.ConsumeRandomLengthString(256);
  const std::string text = in.ConsumeRemainingBytesAsString();

  const auto sig = ms::read_signature(text);
  const auto sig64 = ms::read_signature_base64(fw::base64_encode(text));
  fuzz::check(sig.has_value() == sig64.has_value(), "a signature reads the same in Base64");
  if (sig) fuzz::check(same(*sig, *sig64), "a signature reads the same fields in Base64");
  if (!sig) fuzz::check(!sig.error().empty(), "a refused signature says why");

  const auto key = ms::read_public_key(key_text);
  const auto key64 = ms::read_public_key_base64(fw::base64_encode(key_text));
  fuzz::check(key.has_value() == key64.has_value(), "a key reads the same in Base64");
  if (key) fuzz::check(key->key_id == key64->key_id && key->key == key64->key, "a key reads the same fields in Base64");

  if (key && sig) {
    const auto checked = ms::verify(*key, *sig, text);
    if (!checked) fuzz::check(!checked.error().empty(), "a failed check says why");
  }
  return 0;
}
