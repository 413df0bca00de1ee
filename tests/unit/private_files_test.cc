// The program's own data files (state, journal, window state) are its user's alone: files
// 0600 in folders 0700, whatever the umask, also where an older version left them readable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "framework/plugins/window_state_file.h"
#include "webota/journal.h"
#include "webota/state.h"
#include "webota/web_ota.h"
#include "webota_fixture.h"

namespace {

namespace fs = std::filesystem;
using orvo::test_support::TempDir;

// Returns the permission bits plus the setuid, setgid and sticky bits of p without following a
// final symbolic link; a missing path gives 0, which no test expects.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// One way to make the program write a data file: file is its path under the application's folder,
// and write creates it at the given full path.
struct Writer {
  const char* file;  // below the application's folder
  std::function<void(const fs::path& file)> write;
};

const Writer kWriters[] = {
    {"web/state.json", [](const fs::path& f) { ASSERT_TRUE(orvo::write_state(f.parent_path(), orvo::State{})); }},
    {"web/log.jsonl",
     [](const fs::path& f) {
       // Logging one launch event is enough for the journal file to appear, which the assertion
       // confirms.
       orvo::WebOta ota(f.parent_path(), orvo::test_support::embedded_set(1));
       orvo::log_event_at(ota, "launch", nlohmann::json::object());
       ASSERT_TRUE(fs::exists(f));
     }},
    {".window-state.json",
     [](const fs::path& f) {
       fw::plugins::SavedWindows windows;
       windows["main"].maximized = true;
       auto written = fw::plugins::write_window_states(f, windows);
       ASSERT_TRUE(written) << written.error();
     }},
};

class PrivateFiles : public ::testing::Test {
 protected:
  // Under a umask of 022 a plain create gives files 0644 and folders 0755, so the 0600 and 0700
  // checked below must come from the writers themselves; the old mask is put back after each test.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  mode_t old_umask_ = 0;
};

TEST_F(PrivateFiles, NewFilesAndFoldersAreTheUsersAlone) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.file);
    TempDir tmp;
    const fs::path app = tmp.path() / "share" / "app.orvovelmar.desktop";
    const fs::path file = app / w.file;
    w.write(file);
    EXPECT_EQ(mode_of(file), 0600u);
    // Every folder from the file's own up to, but not including, the temporary root must be 0700,
    // also those the writer had to create, such as share.
    for (fs::path dir = file.parent_path(); dir != tmp.path(); dir = dir.parent_path())
      EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
}

TEST_F(PrivateFiles, WhatAnOlderVersionLeftReadableIsMadePrivate) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.file);
    TempDir tmp;
    const fs::path file = tmp.path() / "app.orvovelmar.desktop" / w.file;
    fs::create_directories(file.parent_path());
    // The folder is made 0755 and the empty file 0644, readable by others, before the write; the
    // writer must narrow both.
    fs::permissions(file.parent_path(), fs::perms(0755));
    orvo::test_support::put_file(file, "");
    fs::permissions(file, fs::perms(0644));
    w.write(file);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
  }
}

}  // namespace
