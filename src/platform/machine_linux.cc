/*
 * Names the operating system and the processor architecture, folding the kernel's ARM names into
 * those the update endpoints use.
 */
#include "platform/machine.h"

#include <sys/utsname.h>

namespace platform {

std::string os_target() { return "linux"; }

std::string machine_arch() {
  utsname name{};
  // Without uname there is no machine name, so "unknown" stands in.
  if (uname(&name) != 0) return "unknown";
  std::string m = name.machine;
  if (m == "arm64") return "aarch64";
  if (m.starts_with("armv7")) return "armv7";
  return m;
}

}  // namespace platform
