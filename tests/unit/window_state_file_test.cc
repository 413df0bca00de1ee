// The window-state file and its rules: round trip, damaged files, what is saved and restored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/plugins/window_state_file.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace fw;
using namespace fw::plugins;
using orvo::test_support::TempDir;

namespace {

// Builds a SavedWindow with only size and position set; every other field keeps what SavedWindow's
// default constructor gives it.
SavedWindow placed(std::optional<Size> size, std::optional<Point> position = std::nullopt) {
  SavedWindow w;
  w.size = size;
  w.position = position;
  return w;
}

}  // namespace

TEST(WindowStateFile, RoundTripThroughTheFile) {
  TempDir dir{"window-state"};
  fs::path file = dir.path() / "app.id" / ".window-state.json";  // the folder is created
  SavedWindows windows;
  // A negative x checks that positions left of the origin survive the round trip; the four values
  // after the position are the window's flags.
  windows["main"] = SavedWindow{Size{1400, 900}, Point{-20, 35}, false, true, true, false};
  windows["other"] = placed(Size{300, 200});
  windows["other"].maximized = true;
  ASSERT_TRUE(write_window_states(file, windows));
  EXPECT_EQ(read_window_states(file), windows);
  // After a successful write no file named after the target plus ".tmp" is left beside it.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST(WindowStateFile, DamagedOrMissingFilesReadAsNoWindows) {
  TempDir dir{"window-state"};
  EXPECT_TRUE(read_window_states(dir.path() / "missing.json").empty());
  // Each text is damaged in a different way: empty, cut off, an array, a bare string, null, and
  // two bytes that are not UTF-8.
  for (const char* text : {"", "{", "[1,2]", "\"main\"", "null", "\xff\xfe"}) {
    // The temporary stream truncates the file and is closed at the end of the statement, so the
    // read below sees exactly this text.
    std::ofstream(dir.path() / "bad.json", std::ios::trunc) << text;
    EXPECT_TRUE(read_window_states(dir.path() / "bad.json").empty()) << text;
  }
  // A text nested deeper than every reader's limit is not read at all.
  EXPECT_TRUE(
      parse_window_states(R"({"main":{"width":800,"deep":)" + std::string(65, '[') + std::string(65, ']') + "}}")
          .empty());
  // Wrong types lose only the property concerned; a non-object entry is skipped.
  SavedWindows w = parse_window_states(R"({"main":{"width":"wide","height":900,"x":1,"y":2,"maximized":1},"x":[]})");
  // Only "main" is kept; the entry "x" maps to an array, not an object, and is skipped.
  ASSERT_EQ(w.size(), 1u);
  // The width is a string, so the size is dropped as a whole even though the height is valid.
  EXPECT_EQ(w["main"].size, std::nullopt);
  EXPECT_EQ(w["main"].position, (Point{1, 2}));
  // 1 is a number, not a boolean, so only maximized is lost.
  EXPECT_EQ(w["main"].maximized, std::nullopt);
}

TEST(WindowStateFile, SavesOnlyFlaggedPropertiesAndKeepsTheSizeWhileMaximized) {
  WindowGeometry normal{10, 20, 1400, 900, false, true, true, false};
  EXPECT_EQ(state_to_save(normal, std::nullopt, kAllStateFlags),
            (SavedWindow{Size{1400, 900}, Point{10, 20}, false, true, true, false}));
  // With only kSize the position and every flag stay unset.
  EXPECT_EQ(state_to_save(normal, std::nullopt, kSize), placed(Size{1400, 900}));

  WindowGeometry maximized{0, 0, 1920, 1080, true, true, true, false};
  SavedWindow before = placed(Size{1400, 900}, Point{10, 20});
  // The maximized geometry fills the 1920x1080 desktop, but the saved size and position come from
  // `before`, so leaving maximized later gives back 1400x900 at (10, 20).
  SavedWindow saved = state_to_save(maximized, before, kAllStateFlags);
  EXPECT_EQ(saved.size, (Size{1400, 900}));
  EXPECT_EQ(saved.position, (Point{10, 20}));
  EXPECT_EQ(saved.maximized, true);
  // Without an earlier state the desktop's size is all there is.
  EXPECT_EQ(state_to_save(maximized, std::nullopt, kAllStateFlags).size, (Size{1920, 1080}));
}

TEST(WindowStateFile, RestoreClampsSizeAndDropsPositionsOffEveryMonitor) {
  // The second monitor sits to the right of the first and covers x 1920 to 3200 and y 0 to 1024.
  const std::vector<ScreenRect> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  const Size min{900, 600};
  struct Case {
    SavedWindow saved;
    std::optional<Size> size;
    std::optional<Point> position;
  } cases[] = {
      {placed(Size{1400, 900}, Point{100, 50}), Size{1400, 900}, Point{100, 50}},
      {placed(Size{400, 300}, Point{100, 50}), Size{900, 600}, Point{100, 50}},     // below the minimum
      {placed(Size{0, 300}, Point{100, 50}), std::nullopt, Point{100, 50}},         // no real size
      {placed(Size{1000, 700}, Point{2500, 100}), Size{1000, 700}, Point{2500, 100}},  // second monitor
      {placed(Size{1000, 700}, Point{-990, 10}), Size{1000, 700}, Point{-990, 10}},    // partly on screen
      {placed(Size{1000, 700}, Point{-1000, 10}), Size{1000, 700}, std::nullopt},      // just off the left
      {placed(Size{1000, 700}, Point{3200, 0}), Size{1000, 700}, std::nullopt},        // off the right
      {placed(Size{1000, 700}, Point{100, 5000}), Size{1000, 700}, std::nullopt},      // below everything
      {placed(std::nullopt, Point{10, 10}), std::nullopt, Point{10, 10}},
  };
  // Every case is run with all flags set and checked for both the size and the position.
  for (const auto& c : cases) {
    GeometryRestore plan = restore_plan(c.saved, kAllStateFlags, min, monitors);
    EXPECT_EQ(plan.size, c.size);
    EXPECT_EQ(plan.position, c.position);
  }
  // Without a known monitor the position is kept.
  EXPECT_EQ(restore_plan(placed(Size{1000, 700}, Point{5000, 5000}), kAllStateFlags, min, {}).position,
            (Point{5000, 5000}));
}

TEST(WindowStateFile, RestoreFollowsTheFlagsAndNeverHides) {
  // The assertions below show this state as maximized and fullscreen, undecorated and hidden.
  SavedWindow saved{Size{1000, 700}, Point{1, 2}, true, false, false, true};
  // No minimum size and no monitors, so neither clamping nor off-screen checks can change the
  // plan.
  GeometryRestore all = restore_plan(saved, kAllStateFlags, {}, {});
  EXPECT_EQ(all.maximized, true);
  EXPECT_EQ(all.fullscreen, true);
  EXPECT_EQ(all.decorated, false);
  EXPECT_FALSE(all.show);  // saved hidden: the window keeps its configured visibility
  // A state that only sets visible gives show, so the plan can ask to show a window but never to
  // hide one.
  EXPECT_TRUE(restore_plan(
                  [] {
                    SavedWindow w;
                    w.visible = true;
                    return w;
                  }(),
                  kAllStateFlags, {}, {})
                  .show);

  // With only kSize the size is restored while the position and all three window flags stay unset.
  GeometryRestore none = restore_plan(saved, kSize, {}, {});
  EXPECT_EQ(none.size, (Size{1000, 700}));
  EXPECT_EQ(none.position, std::nullopt);
  EXPECT_EQ(none.maximized, std::nullopt);
  EXPECT_EQ(none.fullscreen, std::nullopt);
  EXPECT_EQ(none.decorated, std::nullopt);
}
