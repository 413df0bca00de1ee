#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens the regular file `relative` below `root` without following any link: each folder
// is opened with O_NOFOLLOW | O_DIRECTORY, the file with O_NOFOLLOW and O_NONBLOCK (a FIFO
// must not hang the read) and then checked to be a regular file. Empty and "." names are
// steps that stay in place; ".." is refused. -1 on any failure.
int open_inside(const std::filesystem::path& root, std::string_view relative) {
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t slash = std::min(relative.find('/', start), relative.size());
    std::string_view name = relative.substr(start, slash - start);
    if (name == ".." || name.find('\0') != std::string_view::npos) return -1;
    if (!name.empty() && name != ".") names.emplace_back(name);
    start = slash + 1;
  }
  if (names.empty() || relative.ends_with('/')) return -1;
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (std::size_t i = 0; dir >= 0 && i + 1 < names.size(); ++i) {
    int next = ::openat(dir, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    dir = next;
  }
  if (dir < 0) return -1;
  int fd = ::openat(dir, names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ::close(dir);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string failure(std::string_view what, const std::filesystem::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The whole content of the open file, read from its start; none (errno set) when a read
// fails. `size` (the file's size when it was looked at) is room made beforehand; a file
// that has grown since is read to its end all the same.
std::optional<std::string> read_whole(int fd, off_t size) {
  std::string bytes;
  if (size > 0) bytes.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

}  // namespace

std::optional<std::string> read_file_inside(const std::filesystem::path& root, std::string_view relative) {
  auto file = FileInside::open(root, relative);
  return file ? file->read() : std::nullopt;
}

tl::expected<std::optional<std::string>, std::string> read_file_if_present(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return tl::unexpected(failure("cannot read", path, errno));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return tl::unexpected(failure("cannot read", path, errno));
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = read_whole(file.fd, st.st_size);
  if (!bytes) return tl::unexpected(failure("cannot read", path, errno));
  return bytes;
}

bool regular_file_inside(const std::filesystem::path& root, std::string_view relative) {
  Fd file(open_inside(root, relative));
  return file.fd >= 0;
}

namespace {

// Adds the regular files of the open folder `dir` (the descriptor is taken) and of its
// folders, each as `prefix` followed by its name. Entries are told apart by the type the
// folder listing gives (no stat of each file); folders are opened without following a link.
void add_regular_files(int dir, const std::string& prefix, std::set<std::string>& files) {
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type == DT_REG) {
      files.insert(prefix + std::string(name));
    } else if (type == DT_DIR) {
      const int sub = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) add_regular_files(sub, prefix + std::string(name) + "/", files);
    }
  }
  ::closedir(listing);
}

}  // namespace

std::set<std::string> regular_files_below(const std::filesystem::path& root) {
  std::set<std::string> files;
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) add_regular_files(dir, "", files);
  return files;
}

std::optional<FileInside> FileInside::open(const std::filesystem::path& root, std::string_view relative) {
  int fd = open_inside(root, relative);
  if (fd < 0) return std::nullopt;
  return FileInside(fd);
}

FileInside::FileInside(FileInside&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileInside::~FileInside() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> FileInside::read() const {
  auto bytes = size();
  return read_whole(fd_, bytes ? static_cast<off_t>(*bytes) : 0);
}

std::optional<std::uint64_t> FileInside::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::size_t> FileInside::read_at(std::uint64_t offset, void* out, std::size_t count) const {
  for (;;) {
    ssize_t n = ::pread(fd_, out, count, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::nullopt;
  }
}

namespace {

// The file systems (by device) that refused to clone a file: not asked again by this
// process, so that each further file costs no empty file made and removed.
std::mutex no_clone_lock;
std::vector<dev_t> no_clone_devices;

bool may_clone(dev_t device) {
  std::lock_guard guard(no_clone_lock);
  return std::find(no_clone_devices.begin(), no_clone_devices.end(), device) == no_clone_devices.end();
}

void refused_clone(dev_t device) {
  std::lock_guard guard(no_clone_lock);
  if (std::find(no_clone_devices.begin(), no_clone_devices.end(), device) == no_clone_devices.end())
    no_clone_devices.push_back(device);
}

// The new file `to` has been created as `out` (empty): makes it a copy-on-write clone of
// `from`; false when the file system cannot (the copy is then made otherwise).
bool clone_into(int from, const struct stat& st, int out) {
  if (!may_clone(st.st_dev)) return false;
  if (::ioctl(out, FICLONE, from) == 0) return true;
  if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOTTY || errno == EXDEV) refused_clone(st.st_dev);
  return false;
}

// A failed copy_file_range that means "not here" (another file system, no such call, a
// file system that does not take part): the copy is then read and written here instead.
bool kernel_copy_unavailable(int err) { return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP; }

// Errors of a kernel copy that are the new file's (the disk is full, ...); the others are
// taken for a failed read of the file copied.
bool target_error(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS; }

// Where copy_rest stopped short (errno tells why): in reading the file copied, or in
// writing the copy.
enum class CopyStopped { no, reading, writing };

// Writes to `out`, from its file offset on, the bytes of `in` from `at` to its end.
CopyStopped copy_rest(int in, off_t at, int out) {
  static thread_local std::vector<char> buffer(std::size_t{1} << 18);
  for (;;) {
    const ssize_t n = ::pread(in, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CopyStopped::reading;
    if (n == 0) return CopyStopped::no;
    if (!write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return CopyStopped::writing;
    at += n;
  }
}

}  // namespace

tl::expected<void, CopyFailure> FileInside::copy_as(const std::filesystem::path& to) const {
  auto fail = [&](bool unreadable, int err) {
    ::unlink(to.c_str());
    return tl::unexpected(
        CopyFailure{unreadable, failure(unreadable ? "cannot read the file copied to" : "cannot write", to, err)});
  };
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.fd < 0) return tl::unexpected(CopyFailure{false, failure("cannot write", to, errno)});
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(true, errno);
  if (!clone_into(fd_, st, out.fd)) {
    // In the kernel while it can, then here from where it stopped.
    loff_t at = 0;
    bool kernel = true;
    while (kernel) {
      loff_t in = at;
      loff_t out_at = at;
      const ssize_t n = ::copy_file_range(fd_, &in, out.fd, &out_at, std::size_t{1} << 30, 0);
      if (n > 0) {
        at += n;
      } else if (n == 0) {
        break;
      } else if (errno == EINTR) {
        continue;
      } else if (kernel_copy_unavailable(errno)) {
        kernel = false;
      } else {
        return fail(!target_error(errno), errno);
      }
    }
    if (!kernel) {
      // copy_file_range moved no file offset: the writes go on from where it stopped.
      if (::lseek(out.fd, at, SEEK_SET) != at) return fail(false, errno);
      if (const auto stopped = copy_rest(fd_, at, out.fd); stopped != CopyStopped::no)
        return fail(stopped == CopyStopped::reading, errno);
    }
  }
  const int fd = std::exchange(out.fd, -1);
  if (::close(fd) != 0) return fail(false, errno);
  return {};
}

tl::expected<std::uint64_t, std::string> append_line(const std::filesystem::path& file, std::string_view line) {
  Fd fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat st {};
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) return tl::unexpected(failure("cannot write", file, errno));
  // A file an older version made for everyone to read becomes private too.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.fd, 0600) != 0)
    return tl::unexpected(failure("cannot write", file, errno));
  const off_t before = st.st_size;
  char last = '\n';
  if (before > 0 && ::pread(fd.fd, &last, 1, before - 1) != 1)
    return tl::unexpected(failure("cannot read", file, errno));
  std::string bytes;
  bytes.reserve(line.size() + 2);
  if (last != '\n') bytes += '\n';
  bytes += line;
  bytes += '\n';
  if (!write_all(fd.fd, bytes)) {
    const int err = errno;
    (void)::ftruncate(fd.fd, before);
    return tl::unexpected(failure("cannot write", file, err));
  }
  return static_cast<std::uint64_t>(before) + bytes.size();
}

std::optional<FileSnapshot> read_snapshot(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = read_whole(fd.fd, st.st_size);
  if (!bytes) return std::nullopt;
  return FileSnapshot{std::move(*bytes), static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

tl::expected<void, std::string> replace_keeping_appended(const std::filesystem::path& path,
                                                         const std::filesystem::path& temp, const FileSnapshot& read,
                                                         std::uint64_t used, std::string_view head,
                                                         std::mutex& appenders) {
  ::unlink(temp.c_str());  // a leftover of a write cut short, or a name planted there
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return tl::unexpected(failure("cannot write", temp, errno));
  auto fail = [&](std::string text) {
    ::unlink(temp.c_str());
    return tl::unexpected(std::move(text));
  };
  if (!write_all(out.fd, head) || ::fsync(out.fd) != 0) return fail(failure("cannot write", temp, errno));
  {
    std::lock_guard guard(appenders);
    Fd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) return fail(failure("cannot read", path, errno));
    if (static_cast<std::uint64_t>(st.st_dev) != read.device || static_cast<std::uint64_t>(st.st_ino) != read.inode ||
        static_cast<std::uint64_t>(st.st_size) < used)
      return fail(path.string() + " changed while it was rewritten");
    switch (copy_rest(in.fd, static_cast<off_t>(used), out.fd)) {
      case CopyStopped::no: break;
      case CopyStopped::reading: return fail(failure("cannot read", path, errno));
      case CopyStopped::writing: return fail(failure("cannot write", temp, errno));
    }
    const int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0) return fail(failure("cannot write", temp, errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(failure("cannot rename", temp, errno));
  }
  return sync_dir(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
}

tl::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.fd < 0 || !write_all(out.fd, bytes)) return tl::unexpected(failure("cannot write", path, errno));
  const int fd = std::exchange(out.fd, -1);
  if (::close(fd) != 0) return tl::unexpected(failure("cannot write", path, errno));
  return {};
}

tl::expected<void, std::string> write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(failure("cannot write", path, errno));
  // A file that was there keeps its mode through O_TRUNC: take the others' rights here.
  bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return tl::unexpected(failure("cannot write", path, err));
  return {};
}

tl::expected<void, std::string> make_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return tl::unexpected(failure("cannot use the folder", dir, ENOTDIR));
    // A folder of an older version may have been made for everyone to read.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::getuid() && ::chmod(dir.c_str(), st.st_mode & 0700) != 0)
      return tl::unexpected(failure("cannot make private the folder", dir, errno));
    return {};
  }
  if (errno != ENOENT) return tl::unexpected(failure("cannot use the folder", dir, errno));
  const auto parent = dir.parent_path();
  if (parent != dir) {
    // Missing parents are made as XDG asks of created folders: for their owner alone.
    struct stat up {};
    if (::lstat(parent.c_str(), &up) != 0)
      if (auto made = make_private_dirs(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return tl::unexpected(failure("cannot create the folder", dir, errno));
  return {};
}

bool flush_and_sync(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0; }

tl::expected<void, std::string> sync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd < 0 || ::fsync(fd.fd) != 0) return tl::unexpected(failure("cannot sync the folder", dir, errno));
  return {};
}

tl::expected<void, std::string> sync_file_system(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd < 0 || ::syncfs(fd.fd) != 0) return tl::unexpected(failure("cannot sync the folder", dir, errno));
  return {};
}

tl::expected<void, std::string> replace_file(const std::filesystem::path& path, const std::filesystem::path& temp,
                                             std::string_view bytes) {
  if (auto written = write_file_synced(temp, bytes); !written) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    return written;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return tl::unexpected(failure("cannot rename", temp, errno));
  return sync_dir(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
}

}  // namespace platform
