// The machine the program runs on, as program update endpoints name it.
#pragma once

#include <string>

namespace platform {

// The operating system: "linux" here ("windows", "darwin" elsewhere).
std::string os_target();

// The processor architecture: the kernel's machine name ("x86_64", "aarch64", "i686",
// "riscv64", …), with "arm64" written "aarch64" and every "armv7…" written "armv7".
std::string machine_arch();

}  // namespace platform
