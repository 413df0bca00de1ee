/*
 * Checks how State is parsed from text, written as canonical text and stored in "state.json".
 * Parsing accepts an object with known keys in any order, or an array of three or six values in
 * field order. Any other input reads as the default State. Writing gives one exact indented form,
 * and a failed temporary write leaves the previous file in place.
 */
#include <gtest/gtest.h>

#include "webota/state.h"
#include "webota_fixture.h"

namespace orvo {
namespace {

using test_support::TempDir;

// Exact text of the default State, two-space indented with no trailing newline.
const char kDefaultForm[] =
    "{\n"
    "  \"current\": null,\n"
    "  \"previous\": null,\n"
    "  \"trial\": null,\n"
    "  \"trial_launched\": false,\n"
    "  \"bad\": [],\n"
    "  \"last_bad_reason\": null\n"
    "}";

struct ReadCase {
  const char* name;
  std::string text;
  State want;
};

State with_current(std::string c) {
  State s;
  s.current = std::move(c);
  return s;
}

State full() {
  State s;
  s.current = "3-c";
  s.previous = "2-p";
  s.trial = "4-t";
  s.trial_launched = true;
  s.bad = {"1-x", "0-y"};
  s.last_bad_reason = "why";
  return s;
}

TEST(StateRead, Table) {
  State only_trial;
  only_trial.trial = "9-t";
  // Array entries follow field order: current, previous, trial, trial_launched, bad,
  // last_bad_reason. Three entries set only the first three fields, so [null,null,"9-t"] sets only
  // the trial.
  const ReadCase cases[] = {
      {"object with all keys",
       R"({"current":"3-c","previous":"2-p","trial":"4-t","trial_launched":true,"bad":["1-x","0-y"],"last_bad_reason":"why"})",
       full()},
      {"unknown key with array of objects", R"({"current":"5-a","extra":[{"x":1},{"y":[2]}]})", with_current("5-a")},
      {"unknown key given twice is skipped", R"({"current":"5-a","x":1,"x":2})", with_current("5-a")},
      {"missing keys take defaults", "{}", State{}},
      {"white space around", " \t\r\n{\"current\":\"5-a\"}\n\r\t ", with_current("5-a")},
      {"nulls for optional texts", R"({"current":null,"previous":null,"trial":null,"last_bad_reason":null})", State{}},
      {"array of three", R"([null,null,"9-t"])", only_trial},
      {"array of six", R"(["3-c","2-p","4-t",true,["1-x","0-y"],"why"])", full()},
      // Everything below reads as the default State.
      {"known key given twice", R"({"current":"5-a","current":"6-b"})", State{}},
      {"text after the value", R"({"current":"5-a"}x)", State{}},
      {"second value", R"({"current":"5-a"}{})", State{}},
      {"null trial_launched", R"({"current":"5-a","trial_launched":null})", State{}},
      {"null bad", R"({"current":"5-a","bad":null})", State{}},
      {"bad holding a number", R"({"current":"5-a","bad":["x",1]})", State{}},
      {"current a number", R"({"current":5})", State{}},
      {"trial_launched a text", R"({"current":"5-a","trial_launched":"true"})", State{}},
      {"array of two", R"([null,"x"])", State{}},
      {"array of seven", R"(["3-c","2-p","4-t",true,[],"why",1])", State{}},
      {"array with a wrong type", R"([null,null,null,1])", State{}},
      {"a text", R"("current")", State{}},
      {"a number", "7", State{}},
      {"empty", "", State{}},
      {"only white space", "  \n", State{}},
      {"truncated", R"({"current":"5-a","previ)", State{}},
      {"garbage", "\x01\x02garbage\xff", State{}},
      {"byte-order mark", "\xEF\xBB\xBF{\"current\":\"5-a\"}", State{}},
      {"comment", "{\"current\":\"5-a\"} // note", State{}},
      {"invalid UTF-8 in a text", "{\"current\":\"5-\xff\"}", State{}},
  };
  // Cases after the first eight expect the default State, including a known key given twice, any
  // trailing text and a byte-order mark.
  for (const auto& c : cases) EXPECT_EQ(parse_state(c.text), c.want) << c.name;
}

TEST(StateWrite, DefaultFormIsExact) {
  EXPECT_EQ(state_json(State{}), kDefaultForm);
  EXPECT_EQ(parse_state(kDefaultForm), State{});
}

// Non-ASCII text is written raw and quotes are escaped, and the output parses back to the same
// State.
TEST(StateWrite, FullFormIndentsBadAndKeepsUtf8) {
  State s = full();
  s.last_bad_reason = "é \"q\"";
  EXPECT_EQ(state_json(s),
            "{\n"
            "  \"current\": \"3-c\",\n"
            "  \"previous\": \"2-p\",\n"
            "  \"trial\": \"4-t\",\n"
            "  \"trial_launched\": true,\n"
            "  \"bad\": [\n"
            "    \"1-x\",\n"
            "    \"0-y\"\n"
            "  ],\n"
            "  \"last_bad_reason\": \"é \\\"q\\\"\"\n"
            "}");
  EXPECT_EQ(parse_state(state_json(s)), s);
}

TEST(StateFile, WriteCreatesDirAndRenamesTemporary) {
  TempDir tmp;
  auto dir = tmp.path() / "a" / "web";
  // A missing file reads as the default State, not as an error.
  EXPECT_EQ(*read_state(dir), State{});  // missing file
  write_state(dir, full());
  EXPECT_EQ(test_support::slurp(dir / "state.json"), state_json(full()));
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json.tmp"));
  EXPECT_EQ(*read_state(dir), full());
}

TEST(StateFile, FailedTemporaryWriteKeepsOldFile) {
  TempDir tmp;
  write_state(tmp.path(), full());
  // A directory in the temporary file's place makes the write fail.
  std::filesystem::create_directory(tmp.path() / "state.json.tmp");
  write_state(tmp.path(), State{});
  EXPECT_EQ(*read_state(tmp.path()), full());
}

}  // namespace
}  // namespace orvo
