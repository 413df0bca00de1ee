#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "small_file_system.h"
#include "webota/journal.h"
#include "webota/journal_commands.h"
#include "webota/web_ota.h"
#include "webota_fixture.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::put_file;
using test_support::slurp;
using test_support::TempDir;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path() / "id" / "web";
    ota_ = std::make_unique<WebOta>(dir_, test_support::embedded_set(1));
  }
  fs::path log() const { return dir_ / "log.jsonl"; }

  // Filler of exactly `n` bytes in lines of 100 bytes (the last one shorter).
  static std::string filler(std::size_t n) {
    std::string s;
    while (s.size() + 100 <= n) s += std::string(99, 'f') + "\n";
    if (s.size() < n) s += std::string(n - s.size() - 1, 'g') + "\n";
    return s;
  }
  // The length of one journal line for this event, line feed included.
  std::size_t line_size(std::string_view ev) {
    TempDir scratch;
    WebOta probe(scratch.path(), test_support::embedded_set(1));
    log_event_at(probe, ev, json::object());
    return slurp(scratch.path() / "log.jsonl").size();
  }

  TempDir tmp_;
  fs::path dir_;
  std::unique_ptr<WebOta> ota_;
};

TEST_F(JournalTest, EntryFormIsCompactSortedAndEndsWithLineFeed) {
  web_note_at(ota_.get(), "boot", std::nullopt);
  std::string text = slurp(log());
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\{"active":null,"d":\{"detail":null\},"ev":"page_boot","gen":0,"t":[0-9]{13}\}\n)")))
      << text;

  ota_->active.value = "42-abc";
  ota_->gen = 3;
  log_event_at(*ota_, "apply", {{"set", "42-abc"}, {"a", {1, 2}}});
  text = slurp(log());
  auto lines = split_log_lines(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      std::string(lines[1]),
      std::regex(R"(\{"active":"42-abc","d":\{"a":\[1,2\],"set":"42-abc"\},"ev":"apply","gen":3,"t":[0-9]+\})")))
      << lines[1];
}

TEST_F(JournalTest, TrimBoundary) {
  std::size_t entry = line_size("e");
  put_file(log(), filler(400000 - entry));
  log_event_at(*ota_, "e", json::object());
  EXPECT_EQ(fs::file_size(log()), 400000u);  // exactly 400000 stays

  put_file(log(), filler(400000 - entry + 1));
  std::string before = filler(400000 - entry + 1);
  std::size_t lines_before = split_log_lines(before).size();
  ASSERT_GT(lines_before, 300u);
  log_event_at(*ota_, "e", json::object());
  settle_journal();
  std::string text = slurp(log());
  auto lines = split_log_lines(text);
  EXPECT_EQ(lines.size(), 300u);
  EXPECT_EQ(json::parse(lines.back())["ev"], "e");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.substr(0, text.size() - entry), before.substr(before.size() - (text.size() - entry)));
}

TEST_F(JournalTest, TrimWithFewLinesDropsCarriageReturns) {
  std::string big;
  for (int i = 0; i < 10; ++i) big += std::string(45000, 'a' + i) + "\r\n";
  big += "\n\r\n";  // empty lines in the middle count as lines
  put_file(log(), big);
  log_event_at(*ota_, "e", json::object());
  settle_journal();
  std::string text = slurp(log());
  auto lines = split_log_lines(text);
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], std::string(45000, 'a'));
  EXPECT_EQ(lines[10], "");
  EXPECT_EQ(lines[11], "");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(JournalTest, InvalidUtf8IsLeftUntouched) {
  std::string big = filler(400100);
  big[50] = '\xff';
  put_file(log(), big);
  log_event_at(*ota_, "e", json::object());
  settle_journal();
  std::string text = slurp(log());
  ASSERT_GT(text.size(), big.size());
  EXPECT_EQ(text.substr(0, big.size()), big);
  EXPECT_EQ(web_log_at(ota_.get(), 300).value, json::array());
}

// The trim writes the kept lines under a new name and renames it over the journal: the
// journal is a new file then, and nothing of the temporary name stays.
TEST_F(JournalTest, TrimReplacesTheJournalAsAWhole) {
  put_file(log(), filler(400500));
  struct stat before {};
  ASSERT_EQ(::stat(log().c_str(), &before), 0);
  log_event_at(*ota_, "e", json::object());
  settle_journal();
  struct stat after {};
  ASSERT_EQ(::stat(log().c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(split_log_lines(slurp(log())).size(), 300u);
  EXPECT_FALSE(fs::exists(dir_ / "log.jsonl.tmp"));
}

// A journal whose last line was cut short (a crash, a full disk) gets a line feed before
// the next entry, so the entry stays a line of its own.
TEST_F(JournalTest, AnEntryNeverJoinsALineCutShort) {
  for (const std::string cut : {"\xff", "{\"whole\":1}", "{\"cut\":"}) {
    put_file(log(), cut);
    web_note_at(ota_.get(), "after", std::nullopt);
    const std::string text = slurp(log());
    EXPECT_EQ(text.substr(0, cut.size() + 1), cut + "\n") << cut;
    auto lines = split_log_lines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(json::parse(lines[1])["ev"], "page_after");
  }
  EXPECT_EQ(web_log_at(ota_.get(), 30).value.back()["ev"], "page_after");
}

// On a disk that fills up, an entry that does not fit is not written at all: no part of
// it stays for the next entry to be glued onto.
TEST(JournalOnAFullDisk, AnEntryIsWrittenWholeOrNotAtAll) {
  test_support::SmallFileSystem disk("size=64k,mode=0700");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  WebOta ota(disk.path() / "web", test_support::embedded_set(1));
  const fs::path log = disk.path() / "web" / "log.jsonl";
  web_note_at(&ota, "before", std::nullopt);
  ASSERT_TRUE(disk.fill());
  // Notes until one no longer fits: the last page of the journal fills, then a note that
  // reaches past it is cut short by the file system.
  const std::string detail(1400, 'd');
  std::uintmax_t size = fs::file_size(log);
  for (int i = 0; i < 20; ++i) {
    web_note_at(&ota, "full", detail);
    if (fs::file_size(log) == size) break;
    size = fs::file_size(log);
  }
  ASSERT_EQ(slurp(log).back(), '\n');
  disk.unfill();
  web_note_at(&ota, "after", std::nullopt);

  const std::string text = slurp(log);
  std::vector<std::string> names;
  for (std::string_view line : split_log_lines(text)) {
    json v = json::parse(line, nullptr, false);
    ASSERT_FALSE(v.is_discarded()) << "a broken line: " << line.substr(0, 80);
    names.push_back(v["ev"]);
  }
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names.front(), "page_before");
  EXPECT_EQ(names.back(), "page_after");
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(JournalTest, SplitLines) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_log_lines(""), V{});
  EXPECT_EQ(split_log_lines("a\n"), V{"a"});
  EXPECT_EQ(split_log_lines("a\r\nb"), (V{"a", "b"}));
  EXPECT_EQ(split_log_lines("a\n\nb\n"), (V{"a", "", "b"}));
  EXPECT_EQ(split_log_lines("a\r"), V{"a\r"});
}

TEST_F(JournalTest, WebLogCounts) {
  for (int i = 0; i < 310; ++i) log_event_at(*ota_, "n" + std::to_string(i), json::object());
  auto names = [&](std::uint64_t n) {
    std::vector<std::string> out;
    for (const auto& v : web_log_at(ota_.get(), n).value) out.push_back(v["ev"]);
    return out;
  };
  EXPECT_TRUE(names(0).empty());
  EXPECT_EQ(names(1), std::vector<std::string>{"n309"});
  auto thirty = names(kWebLogDefaultLines);
  ASSERT_EQ(thirty.size(), 30u);
  EXPECT_EQ(thirty.front(), "n280");
  auto most = names(1000);
  ASSERT_EQ(most.size(), 300u);
  EXPECT_EQ(most.front(), "n10");
  EXPECT_EQ(most.back(), "n309");
}

TEST_F(JournalTest, WebLogSkipsDamagedLinesAndReturnsAnyValue) {
  put_file(log(), "[1,2]\r\n 7 \n{\n\n{\"b\":1,\"a\":2}\nnot json\n{\"partial\":");
  json got = web_log_at(ota_.get(), 30).value;
  EXPECT_EQ(got, (json{json::array({1, 2}), 7, {{"a", 2}, {"b", 1}}}));
  EXPECT_EQ(got[2].dump(), "{\"a\":2,\"b\":1}");
  fs::remove(log());
  EXPECT_EQ(web_log_at(ota_.get(), 30).value, json::array());
}

// The page gets the lines back through the JSON writer, which recurses: a line nested
// deeper than the readers' limit is skipped like a damaged one.
TEST_F(JournalTest, WebLogSkipsLinesNestedTooDeep) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  put_file(log(), "{\"ev\":\"a\"}\n" + nested(400000) + "\n" + nested(65) + "\n" + nested(64) + "\n");
  EXPECT_EQ(web_log_at(ota_.get(), 30).value, (json{{{"ev", "a"}}, json::parse(nested(64))}));
}

TEST_F(JournalTest, WebNoteFiltersNameAndDetail) {
  const std::pair<std::string, std::string> names[] = {
      {"boot", "page_boot"},
      {"chunk-reload", "page_chunkreload"},
      {"éàü!?-", "page_"},
      {"", "page_"},
      {std::string(40, 'x'), "page_" + std::string(32, 'x')},
      {"ab_9é" + std::string(40, 'z'), "page_ab_9" + std::string(28, 'z')},
  };
  for (const auto& [ev, want] : names) EXPECT_EQ(page_event_name(ev), want) << ev;

  std::string long_detail;
  for (int i = 0; i < 2000; ++i) long_detail += "é";
  fw::Reply r = web_note_at(ota_.get(), "x", long_detail);
  EXPECT_EQ(r.kind, fw::Reply::Kind::json);
  EXPECT_TRUE(r.value.is_null());
  web_note_at(ota_.get(), "y", "short");
  web_note_at(ota_.get(), "z", std::nullopt);
  json got = web_log_at(ota_.get(), 3).value;
  ASSERT_EQ(got.size(), 3u);
  std::string kept = got[0]["d"]["detail"];
  EXPECT_EQ(kept, long_detail.substr(0, 3000));  // 1500 two-byte characters
  EXPECT_EQ(got[1]["d"], (json{{"detail", "short"}}));
  EXPECT_EQ(got[2]["d"], (json{{"detail", nullptr}}));
  EXPECT_EQ(got[2]["ev"], "page_z");
}

// This test binary never sets WEB_OTA.
TEST(JournalWithoutWebOta, WritesNothingAndReadsEmpty) {
  ASSERT_EQ(web_ota(), nullptr);
  log_event("launch", json::object());
  EXPECT_EQ(web_note_body("boot", "x").kind, fw::Reply::Kind::json);
  EXPECT_EQ(web_log_body(30).value, json::array());
  EXPECT_EQ(web_log_at(nullptr, 30).value, json::array());
}

}  // namespace
}  // namespace orvo
