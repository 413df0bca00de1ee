// A backend record (a struct of std::function actions) that tests may replace. The record is
// made on first use; reads and swaps are safe from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace platform {

template <typename T>
class Installed {
 public:
  explicit Installed(T (*make)()) : make_(make) {}

  // Installs `next` and returns the record installed before.
  T swap(T next) {
    std::lock_guard lock(mu_);
    std::swap(current(), next);
    return next;
  }

  // A copy of one action of the installed record, to be called without the lock held.
  template <typename M>
  M get(M T::*action) {
    std::lock_guard lock(mu_);
    return current().*action;
  }

 private:
  T& current() {
    if (!value_) value_.emplace(make_());
    return *value_;
  }

  std::mutex mu_;
  std::optional<T> value_;
  T (*make_)();
};

}  // namespace platform
