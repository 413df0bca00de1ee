// The user's data folder and the temporary folder as the environment names them: relative
// paths count as unset, and the last fallback under the shared temporary folder is used only
// when it is this user's private folder (also through the real program's start-up).
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/folders.h"
#include "webota_fixture.h"

namespace {

namespace fs = std::filesystem;
using orvo::test_support::TempDir;

// Sets or unsets environment variables for one test and puts them back afterwards.
class Env {
 public:
  // Only the first set of a name records its old value, so a test that sets the same variable
  // twice still gets back what the process had before the test; an empty optional unsets the
  // variable.
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Puts back each recorded variable and unsets those that were absent when first touched.
  ~Env() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// lstat reports a symbolic link's own mode, not its target's; a missing path gives 0, so S_ISDIR
// fails on it.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(DataFolder, RelativeFoldersInTheEnvironmentCountAsUnset) {
  TempDir tmp;
  Env env;
  // A relative TMPDIR counts as unset, so temp_dir falls back to /tmp.
  env.set("TMPDIR", "relative/tmp");
  EXPECT_EQ(platform::temp_dir(), fs::path("/tmp"));
  env.set("TMPDIR", tmp.path().string());
  EXPECT_EQ(platform::temp_dir(), tmp.path());

  env.set("HOME", "/home/someone");
  env.set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(platform::local_data_dir(), fs::path("/home/someone/.local/share"));
  env.set("XDG_DATA_HOME", "/data/home");
  EXPECT_EQ(platform::local_data_dir(), fs::path("/data/home"));

  // With HOME gone and XDG_DATA_HOME relative, neither names a folder, so the fallback under
  // TMPDIR is taken: for uid 1000 that is <tmp>/orvo-data-1000.
  env.set("HOME", std::nullopt);
  env.set("XDG_DATA_HOME", "relative/data");
  const fs::path fallback = tmp.path() / ("orvo-data-" + std::to_string(::getuid()));
  auto dir = platform::usable_local_data_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, fallback);
}

// Without HOME and XDG_DATA_HOME, what lies at the fallback's name decides.
TEST(DataFolder, TheFallbackUnderTheTemporaryFolderMustBeThisUsersPrivateFolder) {
  // Each case plants something at the fallback's name; scratch is a separate folder that a link
  // can point into.
  struct Case {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& scratch)> plant;
    const char* error;  // nullptr: the folder is used
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, nullptr},
      {"a private folder of ours", [](const fs::path& at, const fs::path&) { ::mkdir(at.c_str(), 0700); }, nullptr},
      {"a folder of ours that others may read",
       [](const fs::path& at, const fs::path&) {
         ::mkdir(at.c_str(), 0700);
         ::chmod(at.c_str(), 0755);
       },
       "has the mode 0755, not 0700"},
      {"a folder of another user",
       [](const fs::path& at, const fs::path&) {
         ::mkdir(at.c_str(), 0700);
         // A failing ASSERT here returns only from the lambda, so the case still runs and the
         // message tells why a run without root fails.
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0) << "chown to nobody needs root";
       },
       "belongs to another user (uid 65534)"},
      {"a link to a private folder of ours",
       [](const fs::path& at, const fs::path& scratch) {
         ::mkdir((scratch / "elsewhere").c_str(), 0700);
         // The target would pass on its own, so the refusal has to come from the link itself.
         fs::create_directory_symlink(scratch / "elsewhere", at);
       },
       "is a symbolic link"},
      {"a file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "x"; }, "is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder and environment for each case keep one case's planted entry and variables out
    // of the next.
    TempDir tmp;
    Env env;
    env.set("HOME", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("TMPDIR", tmp.path().string());
    fs::create_directories(tmp.path() / "scratch");
    const fs::path at = tmp.path() / ("orvo-data-" + std::to_string(::getuid()));
    c.plant(at, tmp.path() / "scratch");
    auto dir = platform::usable_local_data_dir();
    if (!c.error) {
      ASSERT_TRUE(dir) << dir.error();
      EXPECT_EQ(*dir, at);
      // In the "nothing" case usable_local_data_dir must have created the folder itself, as a
      // folder with exactly 0700.
      EXPECT_TRUE(S_ISDIR(mode_of(at)));
      EXPECT_EQ(mode_of(at) & 07777, 0700u);
    } else {
      ASSERT_FALSE(dir);
      // The error names the path and the reason, and a second check asks for the hint on how to
      // avoid the fallback.
      EXPECT_NE(dir.error().find("the data folder " + at.string() + " " + c.error), std::string::npos) << dir.error();
      EXPECT_NE(dir.error().find("set HOME or XDG_DATA_HOME"), std::string::npos) << dir.error();
    }
  }
}

// The program itself refuses to start on a planted folder, before it writes anything there.
TEST(DataFolder, TheProgramDoesNotStartOnAFolderOfAnotherUser) {
  TempDir tmp;
  const fs::path at = tmp.path() / ("orvo-data-" + std::to_string(::getuid()));
  ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
  ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0) << "chown to nobody needs root";
  const std::string out = (tmp.path() / "out").string();
  const std::string tmpdir = "TMPDIR=" + tmp.path().string();
  // env -i starts the program with only TMPDIR and PATH, so HOME and XDG_DATA_HOME are unset and
  // the planted fallback is the only candidate; exec makes the shell's status the program's own.
  std::string command = "exec env -i " + tmpdir + " PATH=/usr/bin:/bin '" + ORVO_PROGRAM + "' >'" + out + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("the data folder " + at.string() + " belongs to another user"), std::string::npos) << text;
  // The planted folder stays empty: the program refused before writing anything into it.
  EXPECT_TRUE(fs::is_empty(at));
}

}  // namespace
