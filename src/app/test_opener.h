// The test build's harmless opener: with ORVO_TEST_OPENER_LOG=<file> set, opening a file, a
// link or revealing a file appends one line ("open_url <url>", "open <path>",
// "reveal <path>") to that file instead of starting any program. Only the test build
// compiles this.
#pragma once

namespace orvo {

// Installs the recording opener when ORVO_TEST_OPENER_LOG is set and not empty.
void install_test_opener_from_env();

}  // namespace orvo
