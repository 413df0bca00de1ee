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
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "platform/files.h"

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

tl::expected<void, std::string> sync_folders(const std::set<fs::path>& folders) {
  for (const auto& dir : folders)
    if (auto synced = sync_path(dir, true); !synced) return synced;
  return {};
}

bool exists_here(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The folder whose tree is the prefix's: the unpacked folder itself, or its one folder.
tl::expected<fs::path, std::string> tree_root(const fs::path& unpacked, const fs::path& program) {
  if (exists_here(unpacked / program)) return unpacked;
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(unpacked)) entries.push_back(e.path());
  if (entries.size() == 1 && fs::is_directory(fs::symlink_status(entries[0])) && exists_here(entries[0] / program))
    return entries[0];
  return Fail("the package holds no " + program.string() + " (neither at its top nor in one top-level folder)");
}

const char* find_tar() {
  for (const char* p : {"/usr/bin/tar", "/bin/tar"})
    if (access(p, X_OK) == 0) return p;
  return nullptr;
}

// Unpacks the package into an emptied `staging`; answers the folder that holds the tree.
tl::expected<fs::path, std::string> unpack(const fs::path& package, const fs::path& staging, const fs::path& program) {
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (ec) return Fail("cannot clear " + staging.string() + ": " + ec.message());
  fs::create_directories(staging, ec);
  if (ec) return Fail("cannot create " + staging.string() + ": " + ec.message());

  const char* tar = find_tar();
  if (!tar) return Fail(std::string("installing a tar package needs tar, which is not installed"));
  auto unpacked =
      run({tar, "-x", "-f", package.string(), "-C", staging.string(), "--no-same-owner", "--no-same-permissions"});
  if (!unpacked) return Fail(unpacked.error());
  if (unpacked->exit_code != 0)
    return Fail("cannot unpack the package " + package.string() + ": " +
                (unpacked->output.empty() ? "tar failed" : unpacked->output));
  return tree_root(staging, program);
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// The unpacked tree, checked: its files (relative to the root, by their own names) and the
// version folder that its "current" names.
struct Tree {
  fs::path root;
  std::vector<fs::path> files;  // sorted
  std::string version;          // the version folder below private_dir()
};

// Takes the tree as a package must be: regular files and folders only (a link could lead
// a placement out of the prefix, a device or FIFO is no program file), each given the
// mode 0755 or 0644 (no setuid, setgid or sticky bit, nothing writable by others); the
// program is an executable file and the version folder that "current" names holds the
// program of the same name. Everything is synced, so that all of it is on disk before
// anything of the old install changes.
tl::expected<Tree, std::string> check_tree(const fs::path& root, const fs::path& program) {
  Tree tree;
  tree.root = root;
  std::vector<fs::path> folders = {root};
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(root);
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0)
      return Fail("cannot read the package's entry " + rel.string() + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) {
      if (chmod(it->path().c_str(), 0755) != 0)
        return Fail("cannot set the mode of " + it->path().string() + ": " + std::strerror(errno));
      folders.push_back(it->path());
    } else if (S_ISREG(st.st_mode)) {
      if (chmod(it->path().c_str(), (st.st_mode & 0111) ? 0755 : 0644) != 0)
        return Fail("cannot set the mode of " + it->path().string() + ": " + std::strerror(errno));
      if (auto synced = sync_path(it->path(), false); !synced) return Fail(synced.error());
      tree.files.push_back(rel);
    } else {
      const char* what = S_ISLNK(st.st_mode) ? "a symbolic link" : "a device, FIFO or socket";
      return Fail("the package's entry " + rel.string() + " is " + what +
                  "; a package holds regular files and folders only");
    }
  }
  if (ec) return Fail("cannot list the unpacked package: " + ec.message());
  for (const auto& f : folders)
    if (auto synced = sync_path(f, true); !synced) return Fail(synced.error());
  std::sort(tree.files.begin(), tree.files.end());

  if (!is_executable_file(root / program))
    return Fail("the package's " + program.string() + " is not an executable file");
  auto version = current_version_folder(root / private_dir());
  if (!version) return Fail("the package's " + (private_dir() / kCurrentFile).string() + " names no version folder");
  const fs::path inside = private_dir() / *version / program.filename();
  if (!is_executable_file(root / inside))
    return Fail("the package's " + inside.string() + " is not an executable file");
  tree.version = *version;
  return tree;
}

// A version folder on its way out is first renamed to this prefix and its name, so that a
// removal cut short by a kill never leaves a half-emptied folder that looks like no version
// folder (its program gone first) and so stays for ever.
constexpr std::string_view kDiscardedPrefix = ".discarded-";

// Removes a version folder: one rename takes it out of use, then its contents go.
void discard_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path gone = folder;
  if (!folder.filename().string().starts_with(kDiscardedPrefix)) {
    gone = folder.parent_path() / (std::string(kDiscardedPrefix) + folder.filename().string());
    fs::remove_all(gone, ec);
    if (std::rename(folder.c_str(), gone.c_str()) != 0) gone = folder;
  }
  fs::remove_all(gone, ec);
}

// Removes the version folders of the program `name` in `private_folder` other than those in
// `keep`, and the folders whose removal was cut short.
void discard_versions_except(const fs::path& private_folder, const std::string& name,
                             const std::set<std::string>& keep) {
  std::vector<fs::path> old;  // all listed before the first goes
  std::error_code ec;
  for (auto it = fs::directory_iterator(private_folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (keep.count(entry) || entry == kStagingFolder) continue;
    if (!fs::is_directory(it->symlink_status())) continue;
    if (entry.starts_with(kDiscardedPrefix) || exists_here(it->path() / name)) old.push_back(it->path());
  }
  for (const auto& folder : old) discard_folder(folder);
}

// A free name for the new version folder: the package's own, else with "-2", "-3", ...
tl::expected<std::string, std::string> free_folder_name(const fs::path& private_folder, const std::string& version) {
  for (int n = 1; n <= 100; ++n) {
    std::string name = n == 1 ? version : version + "-" + std::to_string(n);
    if (!exists_here(private_folder / name)) return name;
  }
  return Fail("there is no free name for the folder of version " + version + " in " + private_folder.string());
}

// Renames `from` to `to`, creating the folders on the way; the folder it went into is
// added to `touched`.
tl::expected<void, std::string> place(const fs::path& from, const fs::path& to, const fs::path& rel,
                                      std::set<fs::path>& touched) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) return Fail("cannot create " + to.parent_path().string() + ": " + ec.message());
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return Fail("cannot move " + rel.string() + " into place at " + to.string() + ": " + std::strerror(errno));
  touched.insert(to.parent_path());
  return {};
}

// Puts the checked tree into `prefix`. Each file goes to the prefix joined with its own
// relative name; in order: the files outside the program's folder (bin/) and the version
// folder, the version folder as a whole under a name not in use, then "current" switched to
// it (one rename: from here on the launcher starts the new program with its own
// libraries), then the files of bin/, the program last. Before each switch everything it
// depends on is synced. `placed` receives the new version folder once it is in the prefix;
// answers the name of that folder, which "current" names now.
tl::expected<std::string, std::string> move_into_place(const Tree& tree, const fs::path& prefix,
                                                       const fs::path& staging, const fs::path& program,
                                                       fs::path& placed, bool& switched) {
  const fs::path version_rel = private_dir() / tree.version;
  const fs::path current_rel = private_dir() / kCurrentFile;
  const fs::path bin = program.parent_path();
  std::vector<fs::path> early, late;
  for (const auto& rel : tree.files) {
    if (rel == current_rel || rel == program) continue;
    if (std::mismatch(version_rel.begin(), version_rel.end(), rel.begin(), rel.end()).first == version_rel.end())
      continue;  // inside the version folder: moves with it
    (rel.parent_path() == bin ? late : early).push_back(rel);
  }
  late.push_back(program);

  std::set<fs::path> touched;
  for (const auto& rel : early)
    if (auto moved = place(tree.root / rel, prefix / rel, rel, touched); !moved) return Fail(moved.error());

  const fs::path private_folder = prefix / private_dir();
  auto name = free_folder_name(private_folder, tree.version);
  if (!name) return Fail(name.error());
  if (auto moved = place(tree.root / version_rel, private_folder / *name, version_rel, touched); !moved)
    return Fail(moved.error());
  placed = private_folder / *name;

  const fs::path next = staging / "current.next";
  // Only a folder of that name at the package's top, emptied by the moves above, can be
  // in the way.
  std::error_code ec;
  fs::remove(next, ec);
  if (auto written = write_file_synced(next, *name + "\n"); !written) return Fail(written.error());
  if (chmod(next.c_str(), 0644) != 0) return Fail("cannot write " + next.string() + ": " + std::strerror(errno));
  if (auto synced = sync_folders(touched); !synced) return Fail(synced.error());
  touched.clear();
  if (auto moved = place(next, prefix / current_rel, current_rel, touched); !moved) return Fail(moved.error());
  placed.clear();  // in use now
  switched = true;

  for (const auto& rel : late) {
    if (rel == program)
      if (auto synced = sync_folders(touched); !synced) return Fail(synced.error());
    if (auto moved = place(tree.root / rel, prefix / rel, rel, touched); !moved) return Fail(moved.error());
  }
  if (auto synced = sync_folders(touched); !synced) return Fail(synced.error());
  return *name;
}

}  // namespace

tl::expected<void, std::string> install_tar_package(const fs::path& package, const fs::path& prefix,
                                                    const fs::path& program) {
  const fs::path private_folder = prefix / private_dir();
  const fs::path staging = private_folder / kStagingFolder;
  // The folder in use before the switch keeps running until the program restarts.
  const auto running = current_version_folder(private_folder);
  fs::path placed;
  bool switched = false;
  auto installed = [&]() -> tl::expected<std::string, std::string> {
    auto root = unpack(package, staging, program);
    if (!root) return Fail(root.error());
    auto tree = check_tree(*root, program);
    if (!tree) return Fail(tree.error());
    return move_into_place(*tree, prefix, staging, program, placed, switched);
  }();
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (!installed) {
    // A version folder that was placed but never switched to is of no use.
    if (!placed.empty()) discard_folder(placed);
    if (switched) return Fail(installed.error() + " (the new version is in use, its launchers may be the old ones)");
    return Fail(installed.error() + "; nothing was installed");
  }
  std::set<std::string> keep = {*installed};
  if (running) keep.insert(*running);
  discard_versions_except(private_folder, program.filename().string(), keep);
  return {};
}

void remove_install_leftovers(const InstalledCopy& running, const std::string& program_name) {
  std::error_code ec;
  fs::remove_all(running.private_dir / kStagingFolder, ec);
  std::set<std::string> keep = {running.version_dir.filename().string()};
  if (auto now = current_version_folder(running.private_dir)) keep.insert(*now);
  discard_versions_except(running.private_dir, program_name, keep);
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
