// Installing a tar package over a per-user tree, killed at random moments, and handing
// system packages to pkexec (a recording stand-in).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "platform/package_install.h"
#include "updater_fixture.h"

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string run_program(const fs::path& program) { return orvo::test_support::program_output(program); }

class PackageInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvo-install-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    prefix_ = dir_ / "home/.local";
    orvo::test_support::make_tar_package(prefix_, dir_ / "old.tar.gz", "1.2.1");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path staging() const { return prefix_ / "lib/app.orvovelmar.desktop/update-staging"; }

  fs::path dir_, prefix_;
};

TEST_F(PackageInstallTest, ReplacesTheTree) {
  orvo::test_support::make_tar_package(dir_ / "new", dir_ / "new.tar.gz", "1.2.2", 4096);
  std::ofstream(prefix_ / "share/orvo/only-old") << "kept";
  auto done = install_tar_package(dir_ / "new.tar.gz", prefix_, staging(), "bin/orvo");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(run_program(prefix_ / "bin/orvo"), "1.2.2\n");
  EXPECT_EQ(slurp(prefix_ / "share/orvo/part-1").size(), 512u);
  EXPECT_EQ(slurp(prefix_ / "share/orvo/only-old"), "kept");
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(PackageInstallTest, TopLevelFolderAndBadPackages) {
  // A tree inside one top-level folder is the same tree.
  orvo::test_support::make_tar_package(dir_ / "wrapped/orvo-1.2.2", dir_ / "unused.tar.gz", "1.2.2");
  ASSERT_EQ(std::system(("tar -czf '" + (dir_ / "wrapped.tar.gz").string() + "' -C '" + (dir_ / "wrapped").string() +
                         "' orvo-1.2.2")
                            .c_str()),
            0);
  ASSERT_TRUE(install_tar_package(dir_ / "wrapped.tar.gz", prefix_, staging(), "bin/orvo"));
  EXPECT_EQ(run_program(prefix_ / "bin/orvo"), "1.2.2\n");

  std::ofstream(dir_ / "junk.tar.gz") << "not a tar file";
  auto junk = install_tar_package(dir_ / "junk.tar.gz", prefix_, staging(), "bin/orvo");
  ASSERT_FALSE(junk);
  EXPECT_NE(junk.error().find("cannot unpack the package"), std::string::npos) << junk.error();

  fs::create_directories(dir_ / "empty/share");
  std::ofstream(dir_ / "empty/share/x") << "x";
  ASSERT_EQ(
      std::system(
          ("tar -czf '" + (dir_ / "noprog.tar.gz").string() + "' -C '" + (dir_ / "empty").string() + "' .").c_str()),
      0);
  auto noprog = install_tar_package(dir_ / "noprog.tar.gz", prefix_, staging(), "bin/orvo");
  ASSERT_FALSE(noprog);
  EXPECT_NE(noprog.error().find("the package holds no bin/orvo"), std::string::npos) << noprog.error();
  EXPECT_EQ(run_program(prefix_ / "bin/orvo"), "1.2.2\n");
}

// Killed with SIGKILL at random moments, the install always leaves a program that runs and
// is either the old or the new one; the next install completes.
TEST_F(PackageInstallTest, KilledAnywhereLeavesARunnableProgram) {
  orvo::test_support::make_tar_package(dir_ / "new", dir_ / "new.tar.gz", "1.2.2", 8 << 20);
  // How long one install takes here, to spread the kills over it.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(install_tar_package(dir_ / "new.tar.gz", prefix_, staging(), "bin/orvo"));
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  std::mt19937 random(std::random_device{}());
  int saw_old = 0, saw_new = 0;
  for (int round = 0; round < 24; ++round) {
    const bool to_new = round % 2 == 0;
    const fs::path package = dir_ / (to_new ? "new.tar.gz" : "old.tar.gz");
    std::string a0 = PROBE, a1 = package.string(), a2 = prefix_.string();
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, PROBE, nullptr, nullptr, argv, environ), 0);
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<long>(0, span * 5 / 4)(random)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string out = run_program(prefix_ / "bin/orvo");
    ASSERT_TRUE(out == "1.2.1\n" || out == "1.2.2\n") << "round " << round << ": \"" << out << "\"";
    (out == "1.2.1\n" ? saw_old : saw_new)++;
    // Finish this round's install, so the next round starts from a known program.
    ASSERT_TRUE(install_tar_package(package, prefix_, staging(), "bin/orvo"));
    ASSERT_EQ(run_program(prefix_ / "bin/orvo"), to_new ? "1.2.2\n" : "1.2.1\n");
  }
  EXPECT_GT(saw_old + saw_new, 0);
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
