// Decoding of named arguments: a value is given exactly when the payload is an object whose
// member of that key has the asked type (optional ones: or is missing or null), and the
// value is that member's; every refusal names the key and the command.
#include <fuzzer/FuzzedDataProvider.h>

#include "framework/args.h"
#include "fuzz_check.h"

namespace {

using nlohmann::json;

const json* member(const fw::Invoke& call, const std::string& key) {
  const auto* args = std::get_if<json>(&call.payload);
  if (!args || !args->is_object()) return nullptr;
  auto it = args->find(key);
  return it == args->end() ? nullptr : &*it;
}

template <typename Result>
void refusal_names_key(const Result& result, const fw::Invoke& call, const std::string& key) {
  if (result) return;
  fuzz::check(result.error().starts_with("invalid args `" + key + "` for command `" + call.command + "`: "),
              "a refusal names the key and the command");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  fw::Invoke call;
  call.command = in.ConsumeRandomLengthString(16);
  const std::string key = in.ConsumeRandomLengthString(16);
  const bool raw = in.ConsumeBool();
  const std::string body = in.ConsumeRemainingBytesAsString();
  if (raw) {
    call.payload = fw::Bytes(body.begin(), body.end());
  } else {
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return 0;
    call.payload = std::move(parsed);
  }
  const bool bytes_payload = std::holds_alternative<fw::Bytes>(call.payload);
  const json* m = member(call, key);
  const bool absent = !m || m->is_null();

  const auto text = fw::arg_text(call, key);
  fuzz::check(text.has_value() == (m && m->is_string()), "text is given exactly for a string member");
  if (text) fuzz::check(*text == m->get<std::string>(), "text is the member's");
  refusal_names_key(text, call, key);

  const auto opt_text = fw::arg_optional_text(call, key);
  fuzz::check(opt_text.has_value() == (!bytes_payload && (absent || m->is_string())), "optional text rule");
  refusal_names_key(opt_text, call, key);

  const auto u64 = fw::arg_u64(call, key);
  // "-0" reads as a signed zero: an integer from 0 up all the same.
  const bool whole = m && m->is_number_integer() && (m->is_number_unsigned() || m->get<std::int64_t>() == 0);
  fuzz::check(u64.has_value() == whole, "u64 is given exactly for an integer member from 0 up");
  if (u64) fuzz::check(*u64 == m->get<std::uint64_t>(), "u64 is the member's");
  refusal_names_key(u64, call, key);
  refusal_names_key(fw::arg_optional_u64(call, key), call, key);

  const auto flag = fw::arg_bool(call, key);
  fuzz::check(flag.has_value() == (m && m->is_boolean()), "bool is given exactly for a boolean member");
  refusal_names_key(flag, call, key);
  const auto opt_flag = fw::arg_optional_bool(call, key);
  fuzz::check(opt_flag.has_value() == (!bytes_payload && (absent || m->is_boolean())), "optional bool rule");
  refusal_names_key(opt_flag, call, key);
  return 0;
}
