/*
 * Checks the write-once cell: the first set succeeds and later ones fail, leaving the first value.
 * When 16 threads set it at once, exactly one wins and each thread then sees a value. The global
 * cells start empty, with the window handle at zero.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "identity/app_handle.h"

namespace orvo {
namespace {

TEST(OnceCell, FirstWriteWins) {
  OnceCell<int> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set(1));
  EXPECT_FALSE(cell.set(2));
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), 1);
}

TEST(OnceCell, ConcurrentWritersLeaveExactlyOneValue) {
  OnceCell<int> cell;
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      if (cell.set(i)) ++winners;
      ASSERT_NE(cell.get(), nullptr);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners, 1);
}

TEST(AppHandleCell, StartsEmptyAndTheWindowHandleAtZero) {
  EXPECT_EQ(APP_HANDLE.get(), nullptr);
  EXPECT_EQ(MAIN_WINDOW_HWND.load(), 0u);
}

}  // namespace
}  // namespace orvo
