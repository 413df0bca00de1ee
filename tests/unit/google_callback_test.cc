// The sign-in's loopback listener with a real client on 127.0.0.1.
#include "native/google_callback.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <future>

#include "loopback_browser.h"

namespace {

using namespace std::chrono_literals;
using orvo::await_google_callback;
using orvo::CallbackWaits;
using orvo::GoogleCallback;
using orvo::test_support::browser_get;
using orvo::test_support::browser_request;
using orvo::test_support::Send;

// The listener is handed this state and accepts a callback only when its decoded state parameter
// equals it exactly, in case and in length.
constexpr char kState[] = "Zx-9_aQ3mP0vLk2NbW8tRe";  // 22 characters, as the sign-in makes them

// The exact page sent for a matching state; PagesHaveTheirFixedLengths pins it at 180 bytes, so
// any change to the listener's page has to be made here too.
const std::string kSuccessPage =
    "<html><body style=\"font-family:-apple-system,sans-serif;text-align:center;padding-top:80px;color:#222\">"
    "<h2>You're signed in to ORVO</h2><p>You can close this tab.</p></body></html>";
// Sent for every request that does not carry the state, including empty and unreadable ones; it is
// 190 bytes long.
const std::string kFailurePage =
    "<html><body style=\"font-family:-apple-system,sans-serif;text-align:center;padding-top:80px;color:#222\">"
    "<h2>Something went wrong</h2><p>Close this tab and try again in ORVO.</p></body></html>";

// The whole answer the client must read, byte for byte. The status is 200 for the failure page as
// well. The length comes from the page, so the success page gives "Content-Length: 180", and the
// connection is closed after the page.
std::string answer_with(const std::string& page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + page;
}

// Holds the wait's outcome, the raw bytes the client read, and the listener's port, so that a test
// can try the same port again once the wait is over.
struct Exchange {
  tl::expected<GoogleCallback, std::string> result;
  std::string answer;
  std::uint16_t port = 0;
};

// Opens a listener, waits on it on a thread of its own and lets the client send `request`.
Exchange exchange(const std::string& request, Send how = Send::request, CallbackWaits waits = {}) {
  auto listener = orvo::open_loopback_listener();
  EXPECT_TRUE(listener) << listener.error();
  // If no listener opens, the error goes back with an empty answer and port 0, and the caller's
  // assertion on `result` stops the test there.
  if (!listener) return {tl::unexpected(listener.error()), "", 0};
  // The port is read here, before the listener is moved into the waiting thread.
  const auto port = listener->port;
  // The wait owns the listener and blocks until it has answered. The client below also blocks
  // until it reads that answer, so the two must run on different threads.
  auto wait = std::async(std::launch::async, [l = std::move(*listener), waits]() mutable {
    return await_google_callback(std::move(l), kState, waits);
  });
  std::string answer = browser_request(port, request, how);
  // The answer is already read, so the wait has finished or is about to; `get` collects its
  // result.
  return {wait.get(), std::move(answer), port};
}

TEST(GoogleCallback, PagesHaveTheirFixedLengths) {
  EXPECT_EQ(kSuccessPage.size(), 180u);
  EXPECT_EQ(kFailurePage.size(), 190u);
}

TEST(GoogleCallback, ListenerIsOnLoopbackWithAPortOfItsOwn) {
  auto a = orvo::open_loopback_listener();
  auto b = orvo::open_loopback_listener();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->acceptor->local_endpoint().address().to_string(), "127.0.0.1");
  EXPECT_NE(a->port, 0);
  EXPECT_NE(a->port, b->port);
  // A program started meanwhile (the restart) must not inherit the listener.
  EXPECT_NE(::fcntl(a->acceptor->native_handle(), F_GETFD) & FD_CLOEXEC, 0);
}

// A nullopt means the parameter must be absent; an empty string means it is present with no value.
struct MatchCase {
  const char* name;
  std::string target;
  std::optional<std::string> code;
  std::optional<std::string> error;
};

// Traced decoding rules: "+" becomes a space and "%2B" becomes "+", so "a+b%2Bc" gives "a b+c".
// Names are percent-decoded too ("co%64e" is "code"). The state is compared after decoding. The
// path is ignored. A repeated name keeps its last value. A name without "=" gets "". The byte 0xFF
// becomes EF BF BD, the replacement character.
TEST(GoogleCallback, MatchingStateGivesTheDecodedParameters) {
  const std::string s = kState;
  const MatchCase cases[] = {
      {"code", "/?code=C&state=" + s, "C", std::nullopt},
      {"path ignored", "/callback?state=" + s + "&code=C", "C", std::nullopt},
      {"error", "/?state=" + s + "&error=access_denied", std::nullopt, "access_denied"},
      {"error and code", "/?code=C&state=" + s + "&error=E%20x", "C", "E x"},
      {"missing code", "/?state=" + s, std::nullopt, std::nullopt},
      {"code without =", "/?code&state=" + s, "", std::nullopt},
      {"plus and %2B", "/?code=a+b%2Bc&state=" + s, "a b+c", std::nullopt},
      {"encoded name", "/?co%64e=C&state=" + s, "C", std::nullopt},
      {"empty pieces", "/?&&state=" + s + "&", std::nullopt, std::nullopt},
      {"later value wins", "/?code=1&code=2&state=" + s, "2", std::nullopt},
      {"encoded state", "/?state=Zx%2D9_aQ3mP0vLk2NbW8tRe&code=C", "C", std::nullopt},
      {"not UTF-8", "/?state=" + s + "&code=\xff", "\xEF\xBF\xBD", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = exchange(browser_get(c.target, 1));
    ASSERT_TRUE(got.result) << got.result.error();
    EXPECT_EQ(got.result->code, c.code);
    EXPECT_EQ(got.result->error, c.error);
    // A matching state always gets the success page, even when the callback carries an error or no
    // code; the caller decides what those mean.
    EXPECT_EQ(got.answer, answer_with(kSuccessPage));
  }
}

// The target is the second word of the first line. Words are separated by runs of spaces and tabs,
// a no-break space (C2 A0) or an ideographic space (E3 80 80). A request with no version and no
// line ending still counts.
TEST(GoogleCallback, RequestLineIsSplitAtAnyRunOfWhiteSpace) {
  const std::string s = kState;
  for (const std::string& line :
       {" \t GET   /?state=" + s + "&code=C \t HTTP/1.1\r\n\r\n",
        "GET\xC2\xA0/?state=" + s + "&code=C\xE3\x80\x80HTTP/1.1\n", "GET /?state=" + s + "&code=C"}) {
    auto got = exchange(line);
    ASSERT_TRUE(got.result) << got.result.error() << " for " << line;
    EXPECT_EQ(got.result->code, "C");
  }
}

// Any request that does not yield exactly the state fails with "state_mismatch". A later "state=X"
// overrides the right one. A bare "GET" has no target. Text on the second line is never read.
TEST(GoogleCallback, AnyOtherRequestGetsTheFailurePageAndStateMismatch) {
  const std::string s = kState;
  const std::pair<const char*, std::string> cases[] = {
      {"no query", browser_get("/", 1)},
      {"another path", browser_get("/favicon.ico", 1)},
      {"wrong state", browser_get("/?code=C&state=x", 1)},
      {"state differs in case", browser_get("/?code=C&state=zx-9_aQ3mP0vLk2NbW8tRe", 1)},
      {"state longer", browser_get("/?code=C&state=" + s + "x", 1)},
      {"later state wins", browser_get("/?state=" + s + "&state=X", 1)},
      {"one word", "GET\r\n\r\n"},
      {"malformed", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
      {"state on the second line", "GET / HTTP/1.1\r\n?state=" + s + "\r\n\r\n"},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    auto got = exchange(request);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error(), "state_mismatch");
    EXPECT_EQ(got.answer, answer_with(kFailurePage));
  }
}

// A connection closed without sending anything, and one that stays silent past `receive` (100 ms
// here), are both answered as an empty request rather than with an error of their own.
TEST(GoogleCallback, EmptyOrSilentConnectionIsAnsweredAsAnEmptyRequest) {
  auto closed = exchange("", Send::request_then_close);
  EXPECT_EQ(closed.result.error(), "state_mismatch");
  EXPECT_EQ(closed.answer, answer_with(kFailurePage));

  CallbackWaits waits;
  waits.receive = 100ms;
  auto silent = exchange("", Send::request, waits);
  EXPECT_EQ(silent.result.error(), "state_mismatch");
  EXPECT_EQ(silent.answer, answer_with(kFailurePage));
}

// Only 8192 bytes are read. The head is 12 + 22 + 6 = 40 bytes, so the code keeps 8152 'x's, and
// the "&error=late" that follows is never seen.
TEST(GoogleCallback, OnlyTheFirst8192BytesAreRead) {
  const std::string head = "GET /?state=" + std::string(kState) + "&code=";
  const std::string code(9000, 'x');
  auto got = exchange(head + code + "&error=late HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(got.result) << got.result.error();
  EXPECT_EQ(got.result->code, std::string(8192 - head.size(), 'x'));
  EXPECT_EQ(got.result->error, std::nullopt);
}

// No client ever connects. After the 300 ms deadline the wait fails and closes the listener, so a
// later connection to the same port is refused.
TEST(GoogleCallback, NoConnectionBeforeTheDeadlineTimesOut) {
  auto listener = orvo::open_loopback_listener();
  ASSERT_TRUE(listener);
  const auto port = listener->port;
  CallbackWaits waits;
  waits.deadline = 300ms;
  waits.pause = 20ms;
  auto result = await_google_callback(std::move(*listener), kState, waits);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "timed_out_waiting_for_browser");
  EXPECT_EQ(browser_request(port, "GET / HTTP/1.1\r\n\r\n"), "<refused>") << "the listener is closed";
}

// A connection that was queued and sent its request before the wait began is still accepted and
// answered, even with a deadline of 0.
TEST(GoogleCallback, ConnectionQueuedAtTheDeadlineIsStillServed) {
  auto listener = orvo::open_loopback_listener();
  ASSERT_TRUE(listener);
  // The browser connects and sends before the wait starts; the system queues the connection.
  asio::io_context io;
  asio::ip::tcp::socket browser(io);
  // The connect succeeds before any accept, because the system queues it on the listening socket.
  browser.connect({asio::ip::address_v4::loopback(), listener->port});
  asio::write(browser, asio::buffer(browser_get("/?state=" + std::string(kState) + "&code=C", listener->port)));
  CallbackWaits waits;
  waits.deadline = 0ms;
  auto result = await_google_callback(std::move(*listener), kState, waits);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->code, "C");
  std::string answer;
  asio::error_code ec;
  // Reads until the listener closes the connection; `ec` takes the end-of-file that ends the read.
  asio::read(browser, asio::dynamic_buffer(answer), ec);
  EXPECT_EQ(answer, answer_with(kSuccessPage));
}

// The listener serves one connection and then closes, so a second client on the same port is
// refused.
TEST(GoogleCallback, ASecondConnectionIsNeverServed) {
  auto first = exchange(browser_get("/?state=" + std::string(kState) + "&code=C", 1));
  ASSERT_TRUE(first.result);
  EXPECT_EQ(browser_request(first.port, browser_get("/?state=" + std::string(kState), 1)), "<refused>");
}

// Each piece is split at its first "=", so "a=b=c" gives "b=c" and a piece with no "=" gets "".
// The name "+x" is kept as written. In its value the bad escape "%zz" stays literal and the "+"
// becomes a space.
TEST(GoogleCallback, ParametersOfAPieceWithSeveralEqualSigns) {
  auto params = orvo::callback_parameters("GET /?a=b=c&d&+x=%zz+ HTTP/1.1");
  EXPECT_EQ(params.at("a"), "b=c");
  EXPECT_EQ(params.at("d"), "");
  EXPECT_EQ(params.at("+x"), "%zz ");
  EXPECT_EQ(params.size(), 3u);
  // A target with no query still yields one entry, an empty name with an empty value.
  EXPECT_EQ(orvo::callback_parameters("GET / HTTP/1.1"), (std::map<std::string, std::string>{{"", ""}}));
}

}  // namespace
