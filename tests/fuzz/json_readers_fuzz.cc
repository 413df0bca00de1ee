// Every reader of outside JSON reads through the strict reader's nesting limit: a text
// nested deeper than fw::kMaxJsonDepth gives no value anywhere (the page's arguments, the
// HTTP plug-in's and the bridge's header arguments, the update endpoint's reply, the
// window-state file), and one within it reads as the JSON library reads it.
#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "base/utf8.h"
#include "framework/payload.h"
#include "framework/plugins/update_reply.h"
#include "framework/plugins/window_state_file.h"
#include "fuzz_check.h"
#include "native/net_fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::as_text(data, size));
  // The library skips a leading byte-order mark, as the readers that allow one do.
  const auto loose = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  const bool json = !loose.is_discarded();
  const bool too_deep = json && fuzz::json_nesting(loose) > fw::kMaxJsonDepth;

  const auto payload = fw::decode_payload(text, "application/json");
  if (text.empty() || text == "{}") {
    fuzz::check(payload && *payload == fw::Payload(nlohmann::json::object()), "no arguments are the empty object");
  } else {
    fuzz::check(payload.has_value() == (json && !too_deep), "arguments are read exactly within the nesting limit");
    if (payload) fuzz::check(std::get<nlohmann::json>(*payload) == loose, "arguments read as the library reads them");
    if (!payload) fuzz::check(fw::utf8_valid(payload.error()), "the arguments' refusal is UTF-8");
  }

  const auto offer = fw::updater::read_update_reply(text, "linux", "x86_64", std::nullopt);
  if (too_deep)
    fuzz::check(!offer && offer.error() == "the reply is nested deeper than 64 levels",
                "an update reply nested too deep says so");
  if (!offer) fuzz::check(fw::utf8_valid(offer.error()), "an update reply's refusal is UTF-8");

  if (too_deep) {
    fuzz::check(fw::plugins::parse_window_states(text).empty(), "a window-state file nested too deep has no windows");
    fuzz::check(orvo::parse_extra_headers(fuzz::percent_encode_all(text)).empty(),
                "extra headers nested too deep are no headers");
  }
  return 0;
}
