// The update endpoint's reply: an offer carries a version that reads as the semantic
// version it holds, a date that is RFC 3339 when there is one, an address and a signature,
// from an entry for this platform; version precedence is a consistent order.
#include <fuzzer/FuzzedDataProvider.h>

#include "framework/plugins/semver.h"
#include "framework/plugins/update_reply.h"
#include "fuzz_check.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto a = fw::parse_semver(in.ConsumeRandomLengthString(32));
  const auto b = fw::parse_semver(in.ConsumeRandomLengthString(32));
  if (a) fuzz::check(fw::compare_semver(*a, *a) == 0, "a version equals itself");
  if (a && b)
    fuzz::check(sign(fw::compare_semver(*a, *b)) == -sign(fw::compare_semver(*b, *a)), "precedence is antisymmetric");

  static const std::optional<std::string> kinds[] = {std::nullopt, "deb", "rpm", "tar"};
  const auto& kind = kinds[in.ConsumeIntegralInRange<int>(0, 3)];
  const auto offer = fw::updater::read_update_reply(in.ConsumeRemainingBytesAsString(), "linux", "x86_64", kind);
  if (!offer) {
    fuzz::check(!offer.error().empty(), "a refused reply says why");
    return 0;
  }
  const auto version = fw::parse_semver(offer->version);
  fuzz::check(version && fw::compare_semver(*version, offer->semver) == 0, "the offer's version is its semver");
  fuzz::check(!offer->pub_date || fw::updater::is_rfc3339(*offer->pub_date), "a date is RFC 3339");
  fuzz::check(!offer->url.empty() && !offer->signature.empty(), "an offer has an address and a signature");
  fuzz::check(offer->platform.empty() || offer->platform == "linux-x86_64" ||
                  (kind && offer->platform == "linux-x86_64-" + *kind),
              "the entry is for this platform");
  return 0;
}
