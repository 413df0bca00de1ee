/*
 * Tests the save_file command against a throwaway home, config and temporary folder. Each test
 * builds an Invoke from payload bytes and optional file-name and mode headers, then runs
 * orvo::save_file_body. It then checks the reply, the files on disk and what the recording opener
 * was asked to do. SetUp points HOME, XDG_CONFIG_HOME and TMPDIR into the test's root and swaps in
 * an opener whose open succeeds and whose reveal fails; TearDown puts both back. The last tests
 * call the header, file-name and folder helpers directly.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/export_folders.h"
#include "platform/opener.h"
#include "shell/file_names.h"
#include "shell/request_headers.h"
#include "shell/save_file.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnv {
 public:
  // The old value is read before anything changes, so a variable that was unset is remembered as
  // absent and unset again by the destructor; a null value unsets the variable for the object's
  // life.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct Request {
  std::string action;  // "open" or "reveal"
  fs::path path;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  // The error code keeps a missing folder from throwing; the loop then sees no entries and an
  // empty list comes back.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A private home, config and temporary folder per test, and an opener that only records.
class SaveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    downloads_ = home_ / "Downloads";
    fs::create_directories(downloads_);
    fs::create_directories(root_ / "config");
    // Only Downloads and config are created here; the temporary folder and the previews folder in
    // it are left absent so tests can check that saving creates them.
    previews_ = root_ / "tmp" / "ORVO previews";
    env_.emplace_back("HOME", home_.string());
    env_.emplace_back("XDG_CONFIG_HOME", (root_ / "config").string());
    env_.emplace_back("TMPDIR", (root_ / "tmp").string());
    // set_opener returns the opener it replaces, kept for TearDown. Reveal records the request and
    // then fails, so tests that still get a JSON reply after a reveal show that a failed reveal
    // does not fail the save.
    previous_ = platform::set_opener(platform::Opener{[this](const fs::path& p) -> tl::expected<void, std::string> {
                                                        requests_.push_back({"open", p});
                                                        return {};
                                                      },
                                                      [this](const fs::path& p) -> tl::expected<void, std::string> {
                                                        requests_.push_back({"reveal", p});
                                                        return tl::unexpected(std::string("no file manager here"));
                                                      },
                                                      nullptr});
  }
  // Clearing the list runs each ScopedEnv destructor once, restoring every variable set in SetUp.
  void TearDown() override {
    platform::set_opener(previous_);
    env_.clear();
  }

  // A missing optional leaves the header out rather than sending it empty; the two names differ in
  // case because lookup ignores case.
  fw::Invoke call(std::optional<std::string> name, std::optional<std::string> mode = {}, std::string content = "data") {
    fw::Invoke c;
    c.command = "save_file";
    c.payload = fw::Bytes(content.begin(), content.end());
    if (name) c.headers.items.emplace_back("X-File-Name", *name);
    if (mode) c.headers.items.emplace_back("x-file-mode", *mode);
    return c;
  }

  fw::Reply save(std::optional<std::string> name, std::optional<std::string> mode = {}, std::string content = "data") {
    return orvo::save_file_body(call(std::move(name), std::move(mode), std::move(content)));
  }

  orvo::test_support::TempDir tmp_{"save"};
  // Declared after tmp_ because members are initialised in declaration order, and root_ is read
  // from tmp_.
  const fs::path root_ = tmp_.path();
  fs::path home_, downloads_, previews_;
  // A list, not a vector: ScopedEnv has no move constructor, so a growing vector would copy it and
  // the destroyed old copies would restore the variables early.
  std::list<ScopedEnv> env_;
  platform::Opener previous_;
  std::vector<Request> requests_;
};

struct NameCase {
  std::optional<std::string> header;
  std::string saved;
  std::string action;
};

TEST_F(SaveFileTest, NamesAreDecodedCleanedAndShown) {
  // No header, an empty one, or one with raw non-ASCII bytes gets the fallback name. Percent
  // escapes are decoded, and slashes, backslashes, colons and control characters become '-'. Names
  // made only of spaces, '.' or '..' fall back. The action is open for a known extension in any
  // case, else reveal; 'report.pdf.exe' is judged by '.exe' alone. '%FF' becomes the replacement
  // character, and '100%' stays as written.
  const std::vector<NameCase> cases = {
      {std::nullopt, "ORVO export", "reveal"},
      {"", "ORVO export", "reveal"},
      {"R\xC3\xA9sum\xC3\xA9.pdf", "ORVO export", "reveal"},  // raw UTF-8 is unusable
      {"Tour%20plan%20%E2%80%93%20week%201.pdf", "Tour plan \xE2\x80\x93 week 1.pdf", "open"},
      {"a%2Fb.pdf", "a-b.pdf", "open"},
      {"a/b.pdf", "a-b.pdf", "open"},
      {"C:x.csv", "C-x.csv", "open"},
      {"back\\slash.txt", "back-slash.txt", "open"},
      {"line%0Abreak.txt", "line-break.txt", "open"},
      {"tab\there.txt", "tab-here.txt", "open"},
      {"x%00y%7Fz%C2%85w", "x-y-z-w", "reveal"},
      {"%20%20", "ORVO export", "reveal"},
      {"%E2%80%83%C2%A0", "ORVO export", "reveal"},  // em space, no-break space
      {"%20report.pdf", " report.pdf", "open"},
      {"..", "ORVO export", "reveal"},
      {".", "ORVO export", "reveal"},
      {"%2E%2E", "ORVO export", "reveal"},
      {"..%2F..%2Fescape.pdf", "..-..-escape.pdf", "open"},
      {"REPORT.PDF", "REPORT.PDF", "open"},
      {"photo.HEIC", "photo.HEIC", "open"},
      {"report.pdf.exe", "report.pdf.exe", "reveal"},
      {"setup.msi", "setup.msi", "reveal"},
      {"%FF.pdf", "\xEF\xBF\xBD.pdf", "open"},
      {"100%.txt", "100%.txt", "open"},
      {"a+b.json", "a+b.json", "open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("<none>"));
    // Emptying the folder each time keeps every save on its plain name instead of a counted one.
    for (const auto& e : fs::directory_iterator(downloads_)) fs::remove(e.path());
    requests_.clear();
    const fw::Reply r = save(c.header);
    ASSERT_EQ(r.kind, fw::Reply::Kind::json) << r.error;
    const fs::path expected = downloads_ / c.saved;
    EXPECT_EQ(r.value, expected.string());
    EXPECT_EQ(names_in(downloads_), std::vector<std::string>{c.saved});
    EXPECT_EQ(read_file(expected), "data");
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].action, c.action);
    EXPECT_EQ(requests_[0].path, expected);
  }
}

TEST_F(SaveFileTest, TakenNamesAreCountedIntoTheStem) {
  // The count goes before the last extension only, so 'archive.tar.gz' becomes 'archive.tar
  // (2).gz'. A dot file like '.env' has no extension and takes the count at its end, while 'file.'
  // keeps its lone dot after the count.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"report.pdf", {"report.pdf", "report (2).pdf", "report (3).pdf"}},
      {"archive.tar.gz", {"archive.tar.gz", "archive.tar (2).gz", "archive.tar (3).gz"}},
      {".env", {".env", ".env (2)", ".env (3)"}},
      {"notes", {"notes", "notes (2)", "notes (3)"}},
      {"file.", {"file.", "file (2).", "file (3)."}},
      {"..", {"ORVO export", "ORVO export (2)", "ORVO export (3)"}},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    for (const auto& e : fs::directory_iterator(downloads_)) fs::remove(e.path());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Each save writes different content, so the final check can tell whether a later save
      // overwrote the first file.
      const fw::Reply r = save(name, "download", "n" + std::to_string(i));
      ASSERT_EQ(r.kind, fw::Reply::Kind::json) << r.error;
      EXPECT_EQ(r.value, (downloads_ / expected[i]).string());
      EXPECT_EQ(read_file(downloads_ / expected[i]), "n" + std::to_string(i));
    }
    // Earlier files keep their content.
    EXPECT_EQ(read_file(downloads_ / expected[0]), "n0");
  }
}

TEST_F(SaveFileTest, ALinkUnderTheNameCountsAsTakenAndIsNotFollowed) {
  const fs::path target = root_ / "elsewhere.pdf";
  // exists() is false for a dangling link, yet the name must still count as taken; the target
  // staying absent afterwards shows the write did not go through the link.
  fs::create_symlink(target, downloads_ / "report.pdf");  // dangling
  const fw::Reply r = save("report.pdf");
  ASSERT_EQ(r.kind, fw::Reply::Kind::json) << r.error;
  EXPECT_EQ(r.value, (downloads_ / "report (2).pdf").string());
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(SaveFileTest, ModesPickTheFolderAndWhetherToShow) {
  struct ModeCase {
    std::optional<std::string> mode;
    bool previews;
    bool shown;
  };
  // Modes are matched exactly and by case. 'preview' and 'selftest' write to the previews folder,
  // and selftest does not show the file. A mis-cased, empty or missing mode, or one made unusable
  // by a non-ASCII byte, saves into Downloads and shows the file.
  const std::vector<ModeCase> cases = {
      {std::nullopt, false, true}, {"download", false, true}, {"", false, true},         {"preview", true, true},
      {"Preview", false, true},    {"selftest", true, false}, {"SELFTEST", false, true}, {"preview\x80", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode.value_or("<none>"));
    requests_.clear();
    const fw::Reply r = save("m.txt", c.mode);
    ASSERT_EQ(r.kind, fw::Reply::Kind::json) << r.error;
    const fs::path written = r.value.get<std::string>();
    EXPECT_EQ(written.parent_path(), c.previews ? previews_ : downloads_);
    EXPECT_EQ(requests_.size(), c.shown ? 1u : 0u);
    // Removed so the next case saves under the same name rather than a counted one.
    fs::remove(written);
  }
}

TEST_F(SaveFileTest, PreviewsFolderIsCreatedPrivately) {
  // Not even the temporary folder exists, so the save creates the whole path, and the previews
  // folder ends up owner-only.
  ASSERT_FALSE(fs::exists(previews_.parent_path()));
  ASSERT_EQ(save("p.pdf", "preview").kind, fw::Reply::Kind::json);
  struct stat st {};
  ASSERT_EQ(::stat(previews_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SaveFileTest, APreviewsFolderThatIsALinkIsRefused) {
  fs::create_directories(previews_.parent_path());
  fs::create_directories(root_ / "other");
  fs::create_directory_symlink(root_ / "other", previews_);
  const fw::Reply r = save("p.pdf", "preview");
  ASSERT_EQ(r.kind, fw::Reply::Kind::error);
  EXPECT_NE(r.error.find("ORVO previews"), std::string::npos) << r.error;
  EXPECT_TRUE(fs::is_empty(root_ / "other"));
}

TEST_F(SaveFileTest, ZeroLengthPayloadWritesAnEmptyFile) {
  const fw::Reply r = save("empty.txt", "download", "");
  ASSERT_EQ(r.kind, fw::Reply::Kind::json) << r.error;
  EXPECT_EQ(fs::file_size(downloads_ / "empty.txt"), 0u);
}

TEST_F(SaveFileTest, NamedArgumentsAreRefusedBeforeAnythingIsWritten) {
  fw::Invoke c = call("report.pdf", "preview");
  // With a JSON payload in place of bytes, the refusal comes before any folder is made, so the
  // absent previews folder stays absent.
  c.payload = nlohmann::json{{"name", "report.pdf"}};
  const fw::Reply r = orvo::save_file_body(c);
  ASSERT_EQ(r.kind, fw::Reply::Kind::error);
  EXPECT_EQ(r.error, "expected file bytes");
  EXPECT_TRUE(fs::is_empty(downloads_));
  EXPECT_FALSE(fs::exists(previews_));
  EXPECT_TRUE(requests_.empty());
}

TEST_F(SaveFileTest, WithoutHomeOnlyTheDownloadFolderFails) {
  ScopedEnv no_home("HOME", std::nullopt);
  // Only the Downloads path needs HOME. Preview and selftest go under TMPDIR and still succeed,
  // and the second is counted because both use the same folder.
  const fw::Reply r = save("a.pdf", "download");
  ASSERT_EQ(r.kind, fw::Reply::Kind::error);
  EXPECT_EQ(r.error, "environment variable not found");
  EXPECT_TRUE(fs::is_empty(downloads_));
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(save("a.pdf", "preview").kind, fw::Reply::Kind::json);
  EXPECT_EQ(save("a.pdf", "selftest").kind, fw::Reply::Kind::json);
  EXPECT_EQ(names_in(previews_), (std::vector<std::string>{"a (2).pdf", "a.pdf"}));
}

TEST_F(SaveFileTest, HomeThatIsNotUtf8IsNamedInTheError) {
  ScopedEnv bad_home("HOME", std::string("/tmp/bad\xFF\"home"));
  const fw::Reply r = save("a.pdf");
  ASSERT_EQ(r.kind, fw::Reply::Kind::error);
  EXPECT_EQ(r.error, "environment variable was not valid unicode: \"/tmp/bad\\xFF\\\"home\"");
}

// The OS error text reaches the reply, and the save neither recreates the folder nor asks to show
// anything.
TEST_F(SaveFileTest, MissingDownloadFolderFailsAndLeavesNothing) {
  fs::remove(downloads_);
  const fw::Reply r = save("report.pdf");
  ASSERT_EQ(r.kind, fw::Reply::Kind::error);
  EXPECT_NE(r.error.find("No such file or directory"), std::string::npos) << r.error;
  EXPECT_FALSE(fs::exists(downloads_));
  EXPECT_TRUE(requests_.empty());
}

TEST_F(SaveFileTest, DownloadFolderComesFromUserDirs) {
  struct DirCase {
    std::string file;  // contents of user-dirs.dirs ("" for none)
    fs::path expected;
  };
  // With no file the default is HOME/Downloads. A leading $HOME is replaced, an absolute path is
  // taken as is, spaces around the key and '=' are allowed, and a backslash-escaped quote is kept.
  // Plain '$HOME/', a relative path or '$HOMEX' gives the default; a repeated key takes the later
  // line, and other keys are ignored.
  const std::vector<DirCase> cases = {
      {"", home_ / "Downloads"},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Get Files\"\n", home_ / "Get Files"},
      {"XDG_DOWNLOAD_DIR=\"/srv/drop\"\n", "/srv/drop"},
      {"  XDG_DOWNLOAD_DIR = \"$HOME/a\\\"b\"\n", home_ / "a\"b"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home_ / "Downloads"},  // switched off
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", home_ / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/a\"\n", home_ / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n", home_ / "two"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", home_ / "Downloads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path dirs = root_ / "config" / "user-dirs.dirs";
    fs::remove(dirs);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // download_dir reads it.
    if (!c.file.empty()) std::ofstream(dirs) << c.file;
    const auto dir = platform::download_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, c.expected);
  }
  // Without XDG_CONFIG_HOME the file in HOME/.config counts.
  ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  fs::create_directories(home_ / ".config");
  std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n";
  // Created because a missing download folder makes the save fail.
  fs::create_directories(home_ / "Dl");
  const fw::Reply r = save("x.csv");
  ASSERT_EQ(r.kind, fw::Reply::Kind::json) << r.error;
  EXPECT_EQ(r.value, (home_ / "Dl" / "x.csv").string());
}

TEST_F(SaveFileTest, PathBytesThatAreNotUtf8AreRepairedInTheReply) {
  ScopedEnv tmp("TMPDIR", (root_ / "t\xFF").string());
  const fw::Reply r = save("a.txt", "selftest");
  ASSERT_EQ(r.kind, fw::Reply::Kind::json) << r.error;
  // The reply shows the invalid path byte as U+FFFD, while the file is written under the raw
  // bytes.
  EXPECT_EQ(r.value, (root_ / "t\xEF\xBF\xBD" / "ORVO previews" / "a.txt").string());
  EXPECT_TRUE(fs::exists(root_ / "t\xFF" / "ORVO previews" / "a.txt"));
}

TEST(RequestHeaders, UsableValues) {
  fw::Headers h;
  // Lookup ignores case and takes the first match. An empty value is still a value, and tab is
  // allowed. DEL, a newline or any non-ASCII byte makes the value unusable.
  h.items = {{"X-A", "first"},   {"x-a", "second"}, {"x-empty", ""},       {"x-tab", "a\tb"},
             {"x-del", "a\x7F"}, {"x-nl", "a\nb"},  {"x-utf8", "\xC3\xA9"}};
  EXPECT_EQ(orvo::usable_header(h, "x-A"), "first");
  EXPECT_EQ(orvo::usable_header(h, "x-empty"), "");
  EXPECT_EQ(orvo::usable_header(h, "x-tab"), "a\tb");
  EXPECT_EQ(orvo::usable_header(h, "x-del"), std::nullopt);
  EXPECT_EQ(orvo::usable_header(h, "x-nl"), std::nullopt);
  EXPECT_EQ(orvo::usable_header(h, "x-utf8"), std::nullopt);
  EXPECT_EQ(orvo::usable_header(h, "x-missing"), std::nullopt);
}

TEST(FileNames, SplitAndCandidates) {
  struct SplitCase {
    std::string name;
    std::optional<std::string> stem;
    std::string ext;
  };
  const std::vector<SplitCase> cases = {
      {".", std::nullopt, ""}, {"..", std::nullopt, ""}, {"notes", "notes", ""}, {".env", ".env", ""},
      {"a.b.c", "a.b", ".c"},  {"file.", "file", "."},   {"...", "..", "."},     {"..x", ".", ".x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parts = orvo::split_file_name(c.name);
    EXPECT_EQ(parts.stem, c.stem);
    EXPECT_EQ(parts.extension_part, c.ext);
  }
  // Number 1 leaves the name unchanged; other numbers are put in parentheses before the extension.
  EXPECT_EQ(orvo::candidate_name("a", 1, ".pdf"), "a.pdf");
  EXPECT_EQ(orvo::candidate_name("a", 12, ".pdf"), "a (12).pdf");
  // The C1 control character and the slash become '-', while the no-break space is kept.
  EXPECT_EQ(orvo::sanitize_file_name("\xC2\x9F\xC2\xA0/"), "-\xC2\xA0-");
  EXPECT_TRUE(orvo::is_openable(".JpEg"));
  EXPECT_FALSE(orvo::is_openable("."));
  EXPECT_FALSE(orvo::is_openable(""));
}

}  // namespace
