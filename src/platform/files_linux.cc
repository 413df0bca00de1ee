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
// fails.
std::optional<std::string> read_whole(int fd) {
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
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
  auto bytes = read_whole(file.fd);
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

std::optional<std::string> FileInside::read() const { return read_whole(fd_); }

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

// Makes `to` a copy-on-write clone of `from`; false, with nothing left at `to`, when the
// file system cannot (or `to` cannot be made: the later steps then say why).
bool clone_file(int from, const std::filesystem::path& to) {
  struct stat st {};
  if (::fstat(from, &st) != 0 || !may_clone(st.st_dev)) return false;
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.fd < 0) return false;
  if (::ioctl(out.fd, FICLONE, from) == 0) return true;
  if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOTTY) refused_clone(st.st_dev);
  ::unlink(to.c_str());
  return false;
}

}  // namespace

tl::expected<void, std::string> FileInside::share_as(const std::filesystem::path& to, std::string_view bytes) const {
  if (clone_file(fd_, to)) return {};
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  return write_new_file(to, bytes);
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

tl::expected<void, std::string> append_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  // A file an older version made for everyone to read becomes private too.
  if (fd.fd < 0 || ::fchmod(fd.fd, 0600) != 0 || !write_all(fd.fd, bytes))
    return tl::unexpected(failure("cannot write", path, errno));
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
