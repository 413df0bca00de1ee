/*
 * Turns the exception being handled into text and writes a failed job's reason as one stderr line.
 */
#include "base/guarded.h"

#include <cstdio>
#include <exception>
#include <new>

namespace fw {

std::string_view exception_text() noexcept {
  try {
    // Rethrowing the current exception lets the catch clauses sort it by type.
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void log_guarded_failure(std::string_view what, std::string_view why) noexcept {
  // %.*s with the size prints string_views that need not end in a NUL.
  std::fprintf(stderr, "%.*s failed: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(why.size()),
               why.data());
}

}  // namespace fw
