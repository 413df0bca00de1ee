// update_install_probe <package> <prefix>: installs a tar package over <prefix> (its program
// bin/orvo) and exits 0, or prints the error and exits 1. The install tests kill it midway.
#include <iostream>

#include "platform/package_install.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto done = platform::install_tar_package(argv[1], argv[2], "bin/orvo");
  if (!done) std::cerr << done.error() << "\n";
  return done ? 0 : 1;
}
