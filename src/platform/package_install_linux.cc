#include "platform/package_install.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

namespace platform {

namespace {

namespace fs = std::filesystem;
using Fail = tl::unexpected<std::string>;

struct Finished {
  int exit_code = -1;  // -1: ended by a signal
  std::string output;  // what it wrote to its standard error (at most 4 KiB kept)
};

// Runs a program (absolute path, no shell) and waits for it; it dies with this process.
tl::expected<Finished, std::string> run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return Fail(std::string("cannot start ") + args[0] + ": " + std::strerror(errno));
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(err[0]);
    close(err[1]);
    return Fail(std::string("cannot start ") + args[0] + ": " + std::strerror(errno));
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
    }
    dup2(err[1], 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(err[1]);
  Finished done;
  char buffer[4096];
  while (true) {
    ssize_t n = read(err[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done.output.append(buffer, static_cast<std::size_t>(n));
    if (done.output.size() > 4096) done.output.erase(0, done.output.size() - 4096);
  }
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) done.exit_code = WEXITSTATUS(status);
  while (!done.output.empty() && (done.output.back() == '\n' || done.output.back() == ' ')) done.output.pop_back();
  return done;
}

tl::expected<void, std::string> sync_path(const fs::path& path, bool directory) {
  int fd = open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Fail("cannot open " + path.string() + " to sync it: " + std::strerror(errno));
  int rc = fsync(fd);
  int saved = errno;
  close(fd);
  if (rc != 0) return Fail("cannot sync " + path.string() + ": " + std::strerror(saved));
  return {};
}

// The folder whose tree is the prefix's: the unpacked folder itself, or its one folder.
tl::expected<fs::path, std::string> tree_root(const fs::path& unpacked, const fs::path& program) {
  if (fs::exists(unpacked / program)) return unpacked;
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(unpacked)) entries.push_back(e.path());
  if (entries.size() == 1 && fs::is_directory(fs::symlink_status(entries[0])) && fs::exists(entries[0] / program))
    return entries[0];
  return Fail("the package holds no " + program.string() + " (neither at its top nor in one top-level folder)");
}

const char* find_tar() {
  for (const char* p : {"/usr/bin/tar", "/bin/tar"})
    if (access(p, X_OK) == 0) return p;
  return nullptr;
}

// Unpacks the package into an emptied `staging`; answers the folder that holds the tree,
// checked to have `program` as an executable file.
tl::expected<fs::path, std::string> unpack(const fs::path& package, const fs::path& staging, const fs::path& program) {
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (ec) return Fail("cannot clear " + staging.string() + ": " + ec.message());
  fs::create_directories(staging, ec);
  if (ec) return Fail("cannot create " + staging.string() + ": " + ec.message());

  const char* tar = find_tar();
  if (!tar) return Fail(std::string("installing a tar package needs tar, which is not installed"));
  auto unpacked = run({tar, "-x", "-f", package.string(), "-C", staging.string(), "--no-same-owner"});
  if (!unpacked) return Fail(unpacked.error());
  if (unpacked->exit_code != 0)
    return Fail("cannot unpack the package " + package.string() + ": " +
                (unpacked->output.empty() ? "tar failed" : unpacked->output));

  auto root = tree_root(staging, program);
  if (!root) return Fail(root.error());
  struct stat st {};
  if (lstat((*root / program).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return Fail("the package's " + program.string() + " is not an executable file");
  return root;
}

// Puts every file and folder of the unpacked tree on disk, so that everything is there
// before anything of the old install changes. Answers the paths to move, relative to
// `root`, in order: the files, sorted, and `program` last.
tl::expected<std::vector<fs::path>, std::string> sync_tree(const fs::path& root, const fs::path& program) {
  std::error_code ec;
  std::vector<fs::path> files;
  std::vector<fs::path> folders = {root};
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    auto status = it->symlink_status();
    fs::path rel = fs::relative(it->path(), root);
    if (fs::is_directory(status)) {
      folders.push_back(it->path());
    } else {
      if (fs::is_regular_file(status))
        if (auto synced = sync_path(it->path(), false); !synced) return Fail(synced.error());
      if (rel != program) files.push_back(rel);
    }
  }
  if (ec) return Fail("cannot list the unpacked package: " + ec.message());
  for (const auto& f : folders)
    if (auto synced = sync_path(f, true); !synced) return Fail(synced.error());
  std::sort(files.begin(), files.end());
  files.push_back(program);
  return files;
}

tl::expected<void, std::string> sync_folders(const std::set<fs::path>& folders) {
  for (const auto& dir : folders)
    if (auto synced = sync_path(dir, true); !synced) return synced;
  return {};
}

// Renames the files into `prefix` in the order given; the folders they went into are
// synced before `program` moves, and once more at the end.
tl::expected<void, std::string> move_into_place(const fs::path& root, const fs::path& prefix,
                                                const std::vector<fs::path>& files, const fs::path& program) {
  std::error_code ec;
  std::set<fs::path> touched;
  for (const auto& rel : files) {
    const fs::path target = prefix / rel;
    if (rel == program) {
      if (auto synced = sync_folders(touched); !synced) return synced;
      touched.clear();
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Fail("cannot create " + target.parent_path().string() + ": " + ec.message());
    if (std::rename((root / rel).c_str(), target.c_str()) != 0)
      return Fail("cannot move " + rel.string() + " into place at " + target.string() + ": " + std::strerror(errno));
    touched.insert(target.parent_path());
  }
  return sync_folders(touched);
}

}  // namespace

tl::expected<void, std::string> install_tar_package(const fs::path& package, const fs::path& prefix,
                                                    const fs::path& staging, const fs::path& program) {
  auto root = unpack(package, staging, program);
  if (!root) return Fail(root.error());
  auto files = sync_tree(*root, program);
  if (!files) return Fail(files.error());
  if (auto moved = move_into_place(*root, prefix, *files, program); !moved) return moved;
  std::error_code ec;
  fs::remove_all(staging, ec);
  return {};
}

tl::expected<void, std::string> install_system_package(std::string_view kind, const fs::path& package,
                                                       const fs::path& pkexec) {
  std::vector<std::string> args = {pkexec.string()};
  std::string manager;
  if (kind == "deb") {
    manager = "dpkg -i";
    args.insert(args.end(), {"/usr/bin/dpkg", "-i", package.string()});
  } else if (kind == "rpm") {
    manager = "rpm -U";
    args.insert(args.end(), {"/usr/bin/rpm", "-U", package.string()});
  } else {
    return Fail("a " + std::string(kind) + " package cannot be installed by the system's package manager");
  }
  if (access(pkexec.c_str(), X_OK) != 0)
    return Fail("installing the update needs pkexec (polkit) to ask for authorisation, and " + pkexec.string() +
                " is not there; install " + package.string() + " with the system's package manager");
  auto done = run(args);
  if (!done) return Fail(done.error());
  switch (done->exit_code) {
    case 0: return {};
    case 126: return Fail(std::string("the authorisation to install the update was refused or cancelled"));
    case 127:
      return Fail("the update could not be authorised (is an authentication agent running?): " +
                  (done->output.empty() ? std::string("pkexec refused") : done->output));
    default:
      return Fail(manager + " could not install " + package.string() +
                  (done->exit_code < 0 ? std::string(": it was killed") : ": " + done->output));
  }
}

}  // namespace platform
