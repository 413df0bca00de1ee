// The reader of "state.json": whatever it reads, the written form of that State reads back
// as the same State, and the written form is one strict JSON object without repeated keys.
#include "base/strict_json.h"
#include "fuzz_check.h"
#include "webota/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orvo::State state = orvo::parse_state(fuzz::as_text(data, size));
  const std::string written = orvo::state_json(state);
  fuzz::check(orvo::parse_state(written) == state, "written state reads back unchanged");
  const auto strict = fw::parse_strict_json(written);
  fuzz::check(strict && strict->value.is_object() && strict->duplicates.empty(),
              "written state is a strict JSON object");
  return 0;
}
