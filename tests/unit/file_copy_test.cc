// Copying a file into a new one as staging does for reused files, on the real calls: by
// the kernel, and read and written here where the kernel's copy is refused (an errno
// injected on copy_file_range by the shim linked ahead of the C library), onto a small
// file system that fills up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "small_file_system.h"
#include "webota_fixture.h"

extern "C" void orvo_fail_copy_file_range(int err);

namespace orvo {
namespace {

namespace fs = std::filesystem;
using test_support::put_file;
using test_support::slurp;
using test_support::TempDir;

// More than one piece of the copy made here (256 KiB), not a multiple of it.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

struct CopyFaultOff {
  ~CopyFaultOff() { orvo_fail_copy_file_range(0); }
};

TEST(CopyAs, ACopyIsAFileOfItsOwnHoweverItIsMade) {
  CopyFaultOff off;
  const std::string content = pattern(600 * 1024 + 123);
  // 0: the kernel copies; the others make the copy be read and written here.
  for (int err : {0, EXDEV, ENOSYS, EINVAL, EOPNOTSUPP}) {
    SCOPED_TRACE(err ? std::strerror(err) : "kernel copy");
    TempDir tmp;
    put_file(tmp.path() / "old" / "a.js", content);
    orvo_fail_copy_file_range(err);
    auto from = platform::FileInside::open(tmp.path() / "old", "a.js");
    ASSERT_TRUE(from);
    const fs::path to = tmp.path() / "new.js";
    auto copied = from->copy_as(to);
    ASSERT_TRUE(copied) << copied.error().text;
    EXPECT_EQ(slurp(to), content);
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat((tmp.path() / "old" / "a.js").c_str(), &a), 0);
    ASSERT_EQ(::stat(to.c_str(), &b), 0);
    EXPECT_NE(a.st_ino, b.st_ino);
    EXPECT_EQ(b.st_nlink, 1u);
    const int fd = ::open((tmp.path() / "old" / "a.js").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, "#", 1, 4), 1);
    ::close(fd);
    EXPECT_EQ(slurp(to), content);
    // Nothing may stand at the new name.
    auto again = from->copy_as(to);
    ASSERT_FALSE(again);
    EXPECT_FALSE(again.error().unreadable);
    EXPECT_EQ(slurp(to), content);
  }
}

// A failed kernel copy that is not the new file's counts as a failed read (staging then
// takes the content from elsewhere); a full disk is the new file's failure. Neither
// leaves anything at the new name.
TEST(CopyAs, AFailureSaysWhoseItIsAndLeavesNothing) {
  CopyFaultOff off;
  test_support::SmallFileSystem disk("size=64k,mode=0700");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  TempDir tmp;
  put_file(tmp.path() / "a.js", pattern(200 * 1024));
  auto from = platform::FileInside::open(tmp.path(), "a.js");
  ASSERT_TRUE(from);
  struct Case {
    int injected;      // on copy_file_range; 0: none
    fs::path to;
    bool unreadable;
    std::string text;  // the end of the failure's text
  };
  const Case cases[] = {
      {0, disk.path() / "full.js", false, "No space left on device"},
      {EXDEV, disk.path() / "full.js", false, "No space left on device"},
      {EIO, tmp.path() / "eio.js", true, "Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to.string() + (c.injected ? std::string(" with ") + std::strerror(c.injected) : ""));
    orvo_fail_copy_file_range(c.injected);
    auto copied = from->copy_as(c.to);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().unreadable, c.unreadable);
    EXPECT_NE(copied.error().text.find(c.to.string()), std::string::npos) << copied.error().text;
    EXPECT_TRUE(copied.error().text.ends_with(c.text)) << copied.error().text;
    EXPECT_FALSE(fs::exists(c.to));
  }
}

}  // namespace
}  // namespace orvo
