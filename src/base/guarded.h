// Code that runs where no exception may pass: a C library's callback (GLib, GTK, WebKit,
// libcurl, D-Bus), a thread's body, a job of the main loop or of the runtime's pools. An
// exception that unwinds into C frames ends the program, so it stops at that edge and
// becomes a failure for whoever can still answer.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

namespace fw {

// What the exception being handled says: "out of memory" for a failed allocation, else its
// what() text (which may hold any bytes), else "unknown error". Only inside a catch block;
// the text lives as long as the exception.
std::string_view exception_text() noexcept;

// Writes "<what> failed: <why>" as one line to the standard error stream.
void log_guarded_failure(std::string_view what, std::string_view why) noexcept;

// Runs `fn` and gives its result. When it throws, runs `on_failure` with exception_text()
// and gives its result instead; when that throws too, gives a value-initialised result.
template <typename Fn, typename OnFailure>
auto guarded(Fn&& fn, OnFailure&& on_failure) noexcept -> decltype(fn()) {
  try {
    return std::forward<Fn>(fn)();
  } catch (...) {
    try {
      return std::forward<OnFailure>(on_failure)(exception_text());
    } catch (...) {
      if constexpr (!std::is_void_v<decltype(fn())>) return decltype(fn()){};
    }
  }
}

// guarded() for code whose failure nobody can answer: it is written to the standard error
// stream, after `what` (such as "a job of the main loop").
template <typename Fn>
void guarded_logged(std::string_view what, Fn&& fn) noexcept {
  guarded(std::forward<Fn>(fn), [what](std::string_view why) { log_guarded_failure(what, why); });
}

}  // namespace fw
