// Runs a function when the scope it was made in ends, however it ends: a return, an
// exception, or a coroutine's frame destroyed while it waits.
#pragma once

#include <utility>

namespace fw {

template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace fw
