// Installing a tar package over a per-user tree: what a package may hold, the switch to the
// new version folder when killed at random moments (the program and its library always of
// one build), the leftovers the next start removes, and handing system packages to pkexec
// (a recording stand-in).
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "platform/package_install.h"
#include "temp_dir.h"
#include "updater_fixture.h"

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;
using orvo::test_support::kPrivateDir;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string run_program(const fs::path& program) { return orvo::test_support::program_output(program); }

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void pack(const fs::path& tree, const fs::path& package) {
  ASSERT_EQ(std::system(("tar -czf '" + package.string() + "' -C '" + tree.string() + "' .").c_str()), 0);
}

class PackageInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = dir_ / "home/.local";
    orvo::test_support::make_tar_package(prefix_, dir_ / "old.tar.gz", "1.2.1");
  }
  fs::path private_dir() const { return prefix_ / kPrivateDir; }
  fs::path staging() const { return private_dir() / "update-staging"; }
  tl::expected<void, std::string> install(const fs::path& package) {
    return install_tar_package(package, prefix_, "bin/orvo");
  }
  // The names in the private folder.
  std::set<std::string> private_entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(private_dir())) names.insert(e.path().filename().string());
    return names;
  }

  orvo::test_support::TempDir tmp_{"install"};
  const fs::path dir_ = tmp_.path();
  fs::path prefix_;
};

TEST_F(PackageInstallTest, ReplacesTheTree) {
  orvo::test_support::make_tar_package(dir_ / "new", dir_ / "new.tar.gz", "1.2.2", 4096);
  std::ofstream(prefix_ / "share/orvo/only-old") << "kept";
  auto done = install(dir_ / "new.tar.gz");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(run_program(prefix_ / "bin/orvo"), "1.2.2\n");
  EXPECT_EQ(slurp(prefix_ / "share/orvo/part-1").size(), 512u);
  EXPECT_EQ(slurp(prefix_ / "share/orvo/only-old"), "kept");
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(slurp(private_dir() / "current"), "1.2.2\n");
  // The folder that was in use stays for the program that still runs from it.
  EXPECT_EQ(private_entries(), (std::set<std::string>{"1.2.1", "1.2.2", "current"}));

  // The same version again goes into a folder of its own; the one before last goes.
  orvo::test_support::make_tar_package(dir_ / "again", dir_ / "again.tar.gz", "1.2.2", 0, "1.2.2-again");
  ASSERT_TRUE(install(dir_ / "again.tar.gz"));
  EXPECT_EQ(run_program(prefix_ / "bin/orvo"), "1.2.2-again\n");
  EXPECT_EQ(private_entries(), (std::set<std::string>{"1.2.2", "1.2.2-2", "current"}));
}

TEST_F(PackageInstallTest, TopLevelFolderAndBadPackages) {
  // A tree inside one top-level folder is the same tree.
  orvo::test_support::make_tar_package(dir_ / "wrapped/orvo-1.2.2", dir_ / "unused.tar.gz", "1.2.2");
  ASSERT_EQ(std::system(("tar -czf '" + (dir_ / "wrapped.tar.gz").string() + "' -C '" + (dir_ / "wrapped").string() +
                         "' orvo-1.2.2")
                            .c_str()),
            0);
  ASSERT_TRUE(install(dir_ / "wrapped.tar.gz"));
  EXPECT_EQ(run_program(prefix_ / "bin/orvo"), "1.2.2\n");

  std::ofstream(dir_ / "junk.tar.gz") << "not a tar file";
  auto junk = install(dir_ / "junk.tar.gz");
  ASSERT_FALSE(junk);
  EXPECT_NE(junk.error().find("cannot unpack the package"), std::string::npos) << junk.error();
  EXPECT_NE(junk.error().find("; nothing was installed"), std::string::npos) << junk.error();
  EXPECT_FALSE(fs::exists(staging()));

  fs::create_directories(dir_ / "empty/share");
  std::ofstream(dir_ / "empty/share/x") << "x";
  pack(dir_ / "empty", dir_ / "noprog.tar.gz");
  auto noprog = install(dir_ / "noprog.tar.gz");
  ASSERT_FALSE(noprog);
  EXPECT_NE(noprog.error().find("the package holds no bin/orvo"), std::string::npos) << noprog.error();

  // A launcher whose "current" names no folder with the program.
  orvo::test_support::make_tar_package(dir_ / "nofolder", dir_ / "unused.tar.gz", "1.2.3");
  std::ofstream(dir_ / "nofolder" / kPrivateDir / "current") << "../../etc\n";
  pack(dir_ / "nofolder", dir_ / "nofolder.tar.gz");
  auto nofolder = install(dir_ / "nofolder.tar.gz");
  ASSERT_FALSE(nofolder);
  EXPECT_NE(nofolder.error().find("current names no version folder"), std::string::npos) << nofolder.error();
  EXPECT_EQ(run_program(prefix_ / "bin/orvo"), "1.2.2\n");
  EXPECT_FALSE(fs::exists(staging()));
}

// A package holds regular files and folders only; whatever else it holds refuses it whole,
// before anything of the install changes, and nothing outside the prefix moves.
TEST_F(PackageInstallTest, LinksDevicesAndFifosAreRefused) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep") << "mine";
  struct Case {
    const char* what;
    std::function<bool(const fs::path& tree)> add;  // false: cannot be made here
    const char* error;
  };
  const Case cases[] = {
      {"a link out of the prefix",
       [&](const fs::path& t) {
         fs::create_directory_symlink(outside, t / "share/x");
         return true;
       },
       "the package's entry share/x is a symbolic link"},
      {"a link inside the package",
       [](const fs::path& t) {
         fs::create_symlink("part-0", t / "share/orvo/alias");
         return true;
       },
       "the package's entry share/orvo/alias is a symbolic link"},
      {"a FIFO", [](const fs::path& t) { return ::mkfifo((t / "share/fifo").c_str(), 0644) == 0; },
       "the package's entry share/fifo is a device, FIFO or socket"},
      {"a device node",
       [](const fs::path& t) { return ::mknod((t / "share/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       "the package's entry share/null is a device, FIFO or socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path tree = dir_ / "hostile";
    orvo::test_support::make_tar_package(tree, dir_ / "unused.tar.gz", "1.2.2", 64);
    if (!c.add(tree)) {
      ADD_FAILURE() << "cannot make " << c.what << " (device nodes need root)";
      continue;
    }
    pack(tree, dir_ / "hostile.tar.gz");
    auto r = install(dir_ / "hostile.tar.gz");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("; nothing was installed"), std::string::npos) << r.error();
    EXPECT_EQ(run_program(prefix_ / "bin/orvo"), "1.2.1\n");
    EXPECT_EQ(private_entries(), (std::set<std::string>{"1.2.1", "current"}));
    EXPECT_FALSE(fs::exists(prefix_ / "share/orvo/part-0"));
    EXPECT_EQ(slurp(outside / "keep"), "mine");
    EXPECT_FALSE(fs::exists(staging()));
  }
}

// Modes come from the package only as "executable or not": 0755 or 0644, folders 0755.
TEST_F(PackageInstallTest, ModesAreMasked) {
  const fs::path tree = dir_ / "modes";
  orvo::test_support::make_tar_package(tree, dir_ / "unused.tar.gz", "1.2.2");
  const fs::path folder = tree / kPrivateDir / "1.2.2";
  std::ofstream(tree / "share/orvo/everyone") << "w";
  fs::create_directories(tree / "share/orvo/locked");
  ASSERT_EQ(::chmod((folder / "orvo").c_str(), 04777), 0);
  ASSERT_EQ(::chmod((folder / "liborvo_http.so").c_str(), 02666), 0);
  ASSERT_EQ(::chmod((tree / "share/orvo/everyone").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((tree / "share/orvo/locked").c_str(), 01700), 0);
  pack(tree, dir_ / "modes.tar.gz");
  auto done = install(dir_ / "modes.tar.gz");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(run_program(prefix_ / "bin/orvo"), "1.2.2\n");
  const fs::path placed = private_dir() / "1.2.2";
  EXPECT_EQ(mode_of(placed / "orvo"), 0755u);
  EXPECT_EQ(mode_of(placed / "liborvo_http.so"), 0644u);
  EXPECT_EQ(mode_of(prefix_ / "share/orvo/everyone"), 0644u);
  EXPECT_EQ(mode_of(prefix_ / "bin/orvo"), 0755u);
  EXPECT_EQ(mode_of(placed), 0755u);
}

// Killed with SIGKILL at random moments, the install always leaves a launcher that starts one
// whole build: the program with its own library. The packages alternate between an older
// version, a newer one and a rebuild of the newer one in a version folder of the same name.
// What the next start removes leaves only the folder in use; the next install completes.
TEST_F(PackageInstallTest, KilledAnywhereLeavesTheProgramWithItsOwnLibrary) {
  struct Package {
    fs::path file;
    std::string build;
  };
  const Package packages[] = {
      {dir_ / "new.tar.gz", "1.2.2"}, {dir_ / "rebuilt.tar.gz", "1.2.2-rebuilt"}, {dir_ / "old.tar.gz", "1.2.1"}};
  orvo::test_support::make_tar_package(dir_ / "new", packages[0].file, "1.2.2", 8 << 20);
  orvo::test_support::make_tar_package(dir_ / "rebuilt", packages[1].file, "1.2.2", 8 << 20, "1.2.2-rebuilt");
  // How long one install takes here, to spread the kills over it.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(install(packages[0].file));
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 30; ++round) {
    const Package& next = packages[round % 3];
    std::string a0 = PROBE, a1 = next.file.string(), a2 = prefix_.string();
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, PROBE, nullptr, nullptr, argv, environ), 0);
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<long>(0, span * 5 / 4)(random)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string out = run_program(prefix_ / "bin/orvo");
    ASSERT_TRUE(out == "1.2.1\n" || out == "1.2.2\n" || out == "1.2.2-rebuilt\n")
        << "round " << round << ": \"" << out << "\"";

    // The next start, from the version in use, removes what the killed install left.
    auto in_use = current_version_folder(private_dir());
    ASSERT_TRUE(in_use) << "round " << round;
    auto running = installed_copy(private_dir() / *in_use / "orvo");
    ASSERT_TRUE(running) << "round " << round;
    remove_install_leftovers(*running, "orvo");
    EXPECT_EQ(private_entries(), (std::set<std::string>{running->version_dir.filename().string(), "current"}))
        << "round " << round;
    EXPECT_EQ(run_program(prefix_ / "bin/orvo"), out);

    // Finish this round's install, so the next round starts from a known program.
    auto done = install(next.file);
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(run_program(prefix_ / "bin/orvo"), next.build + "\n");
  }
}

TEST_F(PackageInstallTest, ARemovalCutShortIsFinishedByTheNextStart) {
  // An old version folder whose removal was killed after its program went: it no longer
  // looks like a version folder, and only its name says it was on its way out.
  orvo::test_support::make_tar_package(dir_ / "new", dir_ / "new.tar.gz", "1.2.2", 4096);
  ASSERT_TRUE(install(dir_ / "new.tar.gz"));
  fs::rename(private_dir() / "1.2.1", private_dir() / ".discarded-1.2.1");
  fs::remove(private_dir() / ".discarded-1.2.1/orvo");
  auto running = installed_copy(private_dir() / "1.2.2/orvo");
  ASSERT_TRUE(running);
  remove_install_leftovers(*running, "orvo");
  EXPECT_EQ(private_entries(), (std::set<std::string>{"1.2.2", "current"}));
  EXPECT_EQ(run_program(prefix_ / "bin/orvo"), "1.2.2\n");
}

TEST_F(PackageInstallTest, SystemPackagesGoThroughPkexec) {
  const fs::path pkexec = dir_ / "pkexec";
  const fs::path args = dir_ / "args";
  auto fake = [&](int code) {
    std::ofstream(pkexec) << "#!/bin/sh\necho \"$@\" > '" << args.string() << "'\necho refused >&2\nexit " << code
                          << "\n";
    fs::permissions(pkexec, fs::perms::owner_all);
  };
  fake(0);
  ASSERT_TRUE(install_system_package("deb", dir_ / "p.deb", pkexec));
  EXPECT_EQ(slurp(args), "/usr/bin/dpkg -i " + (dir_ / "p.deb").string() + "\n");
  ASSERT_TRUE(install_system_package("rpm", dir_ / "p.rpm", pkexec));
  EXPECT_EQ(slurp(args), "/usr/bin/rpm -U " + (dir_ / "p.rpm").string() + "\n");

  struct Case {
    int code;
    std::string error;
  } cases[] = {
      {126, "the authorisation to install the update was refused or cancelled"},
      {127, "the update could not be authorised (is an authentication agent running?): refused"},
      {1, "dpkg -i could not install " + (dir_ / "p.deb").string() + ": refused"},
  };
  for (const auto& c : cases) {
    fake(c.code);
    auto r = install_system_package("deb", dir_ / "p.deb", pkexec);
    ASSERT_FALSE(r) << c.code;
    EXPECT_EQ(r.error(), c.error);
  }
  auto none = install_system_package("deb", dir_ / "p.deb", dir_ / "no-pkexec");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("needs pkexec"), std::string::npos) << none.error();
  EXPECT_FALSE(install_system_package("tar", dir_ / "p.deb", pkexec));
}

}  // namespace
}  // namespace platform
