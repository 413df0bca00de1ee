// A cell that is written once and read from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

namespace orvo {

// A cell that can be written once; later writes are discarded. Safe for concurrent readers.
template <typename T>
class OnceCell {
 public:
  // Stores the value unless the cell is already set; true when this call stored it.
  bool set(T value) {
    std::lock_guard lock(mu_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }
  // The stored value, or null while the cell is empty.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::mutex mu_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace orvo
