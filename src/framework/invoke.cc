/*
 * Header lookup and the one-shot reply channel: copies of a Resolver share one State, whose atomic
 * flag lets only the first reply reach the sink.
 */
#include "framework/invoke.h"
#include "base/ascii.h"

#include <atomic>

namespace fw {

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [k, v] : items)
    if (ascii_iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

struct Resolver::State {
  Sink sink;
  std::atomic<bool> replied{false};
  ~State() {
    // Runs when the last copy of a Resolver is gone; if no reply was sent, the page still gets
    // this error.
    if (!replied.exchange(true) && sink) sink(Reply::fail("the command ended without sending a reply"));
  }
};

Resolver::Resolver(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Resolver::respond(Reply reply) const {
  // A default-built Resolver has no state, so it ignores replies and reports false from replied.
  if (!state_ || state_->replied.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(reply));
}

bool Resolver::replied() const { return state_ && state_->replied.load(); }

}  // namespace fw
