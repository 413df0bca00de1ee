// For the fault shims linked into a test ahead of the C library: defines open, open64,
// openat and openat64 so that each first asks `HOOK(path, flags)` and goes on to the C
// library only when it answers nonzero; otherwise the call fails with -1 and the errno that
// the hook set.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

#define ORVO_NEXT(name) (reinterpret_cast<decltype(&name)>(dlsym(RTLD_NEXT, #name)))

#define ORVO_OPEN_LIKE(HOOK, name, call, ...)                    \
  int name(__VA_ARGS__, int flags, ...) {                        \
    mode_t mode = 0;                                             \
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) { \
      va_list ap;                                                \
      va_start(ap, flags);                                       \
      mode = static_cast<mode_t>(va_arg(ap, int));               \
      va_end(ap);                                                \
    }                                                            \
    if (!HOOK(path, flags)) return -1;                           \
    return call;                                                 \
  }

#define ORVO_OPEN_CALLS(HOOK)                                                                            \
  ORVO_OPEN_LIKE(HOOK, open, ORVO_NEXT(open)(path, flags, mode), const char* path)                       \
  ORVO_OPEN_LIKE(HOOK, open64, ORVO_NEXT(open64)(path, flags, mode), const char* path)                   \
  ORVO_OPEN_LIKE(HOOK, openat, ORVO_NEXT(openat)(dirfd, path, flags, mode), int dirfd, const char* path) \
  ORVO_OPEN_LIKE(HOOK, openat64, ORVO_NEXT(openat64)(dirfd, path, flags, mode), int dirfd, const char* path)
