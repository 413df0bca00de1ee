// Asks the desktop's consent backend as the process it runs as, for the tests that run a
// real polkit authority. Prints "ready <pid>", waits for one line on standard input (the
// test prepares polkit for this process meanwhile), then answers each argument on a line
// of its own: "available" → "available 0|1", "verify" → "verify verified|refused|failed",
// "race" → "race <verified> of <n>, <m> unavailable": n verifications one after another
// while another thread asks for availability over and over.
#include <atomic>
#include <iostream>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/consent.h"

int main(int argc, char** argv) {
  std::cout << "ready " << getpid() << std::endl;
  std::string go;
  std::getline(std::cin, go);
  const auto backend = platform::system_consent_verifier();
  for (int i = 1; i < argc; ++i) {
    const std::string what = argv[i];
    if (what == "available") {
      std::cout << "available " << (backend.available() ? 1 : 0) << std::endl;
    } else if (what == "verify") {
      const auto answer = backend.verify("ORVO wants to test", std::nullopt);
      std::cout << "verify "
                << (answer == platform::ConsentAnswer::verified  ? "verified"
                    : answer == platform::ConsentAnswer::refused ? "refused"
                                                                 : "failed")
                << std::endl;
    } else if (what == "race") {
      constexpr int kCalls = 50;
      std::atomic<bool> done{false};
      std::atomic<int> unavailable{0};
      std::thread prober([&] {
        while (!done)
          if (!backend.available()) ++unavailable;
      });
      int verified = 0;
      for (int call = 0; call < kCalls; ++call)
        if (backend.verify("ORVO wants to test", std::nullopt) == platform::ConsentAnswer::verified) ++verified;
      done = true;
      prober.join();
      std::cout << "race " << verified << " of " << kCalls << ", " << unavailable << " unavailable" << std::endl;
    } else {
      std::cout << "unknown " << what << std::endl;
    }
  }
  return 0;
}
