// The one read-modify-write of "state.json": every change of `State` in the running
// program goes through `change_state`, which holds `state_lock` from the read to the
// write (and the prune that follows it), so no two changes interleave.
#pragma once

#include <mutex>

#include "webota/state.h"
#include "webota/store.h"
#include "webota/web_ota.h"

namespace orvo {

// What a change asks for once it has edited the `State` it was given.
enum class StateWrite {
  none,             // nothing changed: write nothing
  write,            // write the edited `State`
  write_and_prune,  // write it, then prune "b" to the bundles it names
};

// Runs `change(State&) -> StateWrite` on the `State` read now and writes (and prunes) as
// it answers. The caller already holds `state_lock`.
template <typename Change>
void change_state_locked(WebOta& ota, Change&& change) {
  State state = read_state(ota.dir);
  const StateWrite what = change(state);
  if (what == StateWrite::none) return;
  write_state(ota.dir, state);
  if (what == StateWrite::write_and_prune) prune_bundles(ota.dir, state, ota.checking);
}

// The same, taking `state_lock` for the whole read-modify-write.
template <typename Change>
void change_state(WebOta& ota, Change&& change) {
  std::lock_guard guard(ota.state_lock);
  change_state_locked(ota, std::forward<Change>(change));
}

}  // namespace orvo
