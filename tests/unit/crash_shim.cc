// A fault injector for crash tests, linked into the test ahead of the C library: it counts
// the calls that change files (opening for writing, write, rename, link, mkdir, unlink,
// rmdir, fsync, copy_file_range, ...) and, once armed with orvo_crash_arm(n), kills the
// process with SIGKILL at the n-th from then on, before it happens. Unarmed it only counts.
// Every call goes on to the C library, except the syncs (see below) and the calls of
// copy_file_range while orvo_fail_copy_file_range(err) makes them fail with `err`.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "open_calls.h"

extern "C" {

static std::atomic<long> calls{0};
static std::atomic<long> kill_at{-1};
static std::atomic<int> copy_fails{0};

// Counts from 0 again and kills at the `n`-th call from now.
void orvo_crash_arm(long n) {
  calls.store(0);
  kill_at = n;
}

static void count(void) {
  long n = calls.fetch_add(1) + 1;
  if (n == kill_at) raise(SIGKILL);
}

static int writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

#define NEXT(name) ORVO_NEXT(name)

static int count_open(const char*, int flags) {
  if (writes(flags)) count();
  return 1;
}
ORVO_OPEN_CALLS(count_open)

ssize_t write(int fd, const void* buf, size_t n) {
  count();
  return NEXT(write)(fd, buf, n);
}
int rename(const char* from, const char* to) {
  count();
  return NEXT(rename)(from, to);
}
int renameat(int a, const char* from, int b, const char* to) {
  count();
  return NEXT(renameat)(a, from, b, to);
}
int mkdir(const char* path, mode_t mode) {
  count();
  return NEXT(mkdir)(path, mode);
}
int unlink(const char* path) {
  count();
  return NEXT(unlink)(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
  count();
  return NEXT(unlinkat)(dirfd, path, flags);
}
int link(const char* from, const char* to) {
  count();
  return NEXT(link)(from, to);
}
int linkat(int a, const char* from, int b, const char* to, int flags) {
  count();
  return NEXT(linkat)(a, from, b, to, flags);
}
int rmdir(const char* path) {
  count();
  return NEXT(rmdir)(path);
}
int remove(const char* path) {
  count();
  return NEXT(remove)(path);
}
// A kill loses nothing that reached the page cache, so syncing buys the test nothing; the
// calls are counted as kill points and not carried out.
int fsync(int) {
  count();
  return 0;
}
int fdatasync(int) {
  count();
  return 0;
}
int syncfs(int) {
  count();
  return 0;
}
// Only starts writing to disk: changes nothing a kill could lose, so it is no kill point.
int sync_file_range(int, off64_t, off64_t, unsigned int) { return 0; }
// From now on copy_file_range fails with `err` without doing anything; 0 lets it work again.
void orvo_fail_copy_file_range(int err) { copy_fails = err; }

ssize_t copy_file_range(int in, loff_t* in_off, int out, loff_t* out_off, size_t len, unsigned int flags) {
  count();
  if (int err = copy_fails.load()) {
    errno = err;
    return -1;
  }
  return NEXT(copy_file_range)(in, in_off, out, out_off, len, flags);
}
int ftruncate(int fd, off_t length) {
  count();
  return NEXT(ftruncate)(fd, length);
}

}  // extern "C"
