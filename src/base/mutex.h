// A mutex and its lock guard that clang's thread-safety analysis (-Wthread-safety) knows
// about: a member marked GUARDED_BY(mu) may only be read or written while mu is held, and
// the compiler says so where it is not. libstdc++'s std::mutex carries no such marks.
// Under GCC the marks expand to nothing. Header only: the HTTP module uses it too.
#pragma once

#include <mutex>

#if defined(__clang__)
#define ORVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORVO_THREAD_ANNOTATION(x)
#endif

// A type that can be held (a lock).
#define CAPABILITY(x) ORVO_THREAD_ANNOTATION(capability(x))
// A type whose objects hold a capability from their construction to their destruction.
#define SCOPED_CAPABILITY ORVO_THREAD_ANNOTATION(scoped_lockable)
// A member that may be touched only while the named capability is held.
#define GUARDED_BY(x) ORVO_THREAD_ANNOTATION(guarded_by(x))
// A function that takes, or gives back, the named capabilities (none named: its own object).
#define ACQUIRE(...) ORVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ORVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace fw {

// std::mutex, known to the analysis.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Holds a Mutex for its own lifetime, as std::lock_guard does.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace fw
