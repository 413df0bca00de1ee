// One call of the page into the native side, and the way back to its promise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/assets.h"
#include "framework/context.h"

namespace fw {

class AppHandle;
class Window;

// Request headers of one call, in the order they arrived.
struct Headers {
  std::vector<std::pair<std::string, std::string>> items;

  // The first value of the header with this name, compared without regard to case.
  std::optional<std::string_view> get(std::string_view name) const;
};

// What the page sent: named arguments (a JSON value) or a byte buffer.
using Payload = std::variant<nlohmann::json, Bytes>;

// A reply to the page: a JSON value, raw bytes, or an error text (the promise rejects).
struct Reply {
  enum class Kind { json, bytes, error };
  Kind kind = Kind::json;
  nlohmann::json value;  // json
  Bytes bytes;           // bytes
  std::string error;     // error
  // json: when not empty, `value` already written out with its keys in the record's own
  // order; sent in place of `value` (whose object keys are sorted).
  std::string json_text;

  static Reply ok(nlohmann::json v) { return {Kind::json, std::move(v), {}, {}, {}}; }
  // A record whose keys reach the page in their declared order.
  static Reply ok_ordered(const nlohmann::ordered_json& v) {
    return {Kind::json,
            nlohmann::json(v),
            {},
            {},
            v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
  }
  static Reply raw(Bytes b) { return {Kind::bytes, nullptr, std::move(b), {}, {}}; }
  static Reply fail(std::string text) { return {Kind::error, nullptr, {}, std::move(text), {}}; }
};

// The channel back to one pending promise. Safe to use from any thread; the first reply
// wins and later ones are ignored. A call dropped without a reply is answered with an error.
class Resolver {
 public:
  using Sink = std::function<void(Reply)>;
  Resolver() = default;
  explicit Resolver(Sink sink);

  void respond(Reply reply) const;
  void resolve(nlohmann::json value) const { respond(Reply::ok(std::move(value))); }
  void resolve_bytes(Bytes bytes) const { respond(Reply::raw(std::move(bytes))); }
  void reject(std::string text) const { respond(Reply::fail(std::move(text))); }
  bool replied() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The web view a call came from.
struct WebviewRef {
  std::string window_label;  // label of its window ("" when the web view has no window)
  std::shared_ptr<AppHandle> app;
};

// The URL scopes the access check hands a plug-in command: the one its grant names, and
// the plug-in's global scope. Absent when the capability table has none.
struct InvokeScopes {
  std::optional<UrlScope> command;
  std::optional<UrlScope> global;
};

struct Invoke {
  std::string command;
  Payload payload;
  Headers headers;
  WebviewRef webview;
  Resolver resolver;
  InvokeScopes scopes;  // plug-in commands only
};

// Handles one call; returns false to decline it (the framework then answers
// "Command <name> not found").
using InvokeHandler = std::function<bool(Invoke&&)>;

}  // namespace fw
