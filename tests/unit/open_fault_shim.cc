// A fault injector linked into a test ahead of the C library: once armed with
// orvo_open_fault("name", err), every open of a file whose last path component is "name"
// (open, openat, fopen and their 64-bit forms) fails with `err` before it reaches the C
// library, as it does for a process that has run out of descriptors (EMFILE), on a failing
// disk (EIO), on a full one (ENOSPC) or without permission (EACCES). orvo_open_fault(nullptr,
// 0) disarms it. Every other call goes on to the C library unchanged.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "open_calls.h"

extern "C" {

static char fault_name[256];
static std::atomic<int> fault_errno{0};

void orvo_open_fault(const char* name, int err) {
  fault_errno.store(0);
  if (!name) return;
  strncpy(fault_name, name, sizeof fault_name - 1);
  fault_name[sizeof fault_name - 1] = '\0';
  fault_errno.store(err);
}

// Whether opening `path` is to fail; sets errno when it is.
static int refused(const char* path) {
  const int err = fault_errno.load();
  if (err == 0 || !path) return 0;
  const char* slash = strrchr(path, '/');
  if (strcmp(slash ? slash + 1 : path, fault_name) != 0) return 0;
  errno = err;
  return 1;
}

static int may_open(const char* path, int) { return !refused(path); }
ORVO_OPEN_CALLS(may_open)

FILE* fopen(const char* path, const char* how) {
  if (refused(path)) return nullptr;
  return ORVO_NEXT(fopen)(path, how);
}
FILE* fopen64(const char* path, const char* how) {
  if (refused(path)) return nullptr;
  return ORVO_NEXT(fopen64)(path, how);
}

}  // extern "C"
