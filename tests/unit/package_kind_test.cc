// The package-kind marker: read beside an installed program, absent from a build folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/package_kind.h"
#include "shell/app_config.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// An install prefix in a fresh temporary folder with the program in its version folder and,
// when given, a marker beside it.
struct Prefix {
  orvo::test_support::TempDir tmp{"kind"};
  const fs::path root = tmp.path();
  explicit Prefix(const std::optional<std::string>& marker) {
    fs::create_directories(exe().parent_path());
    std::ofstream(exe()) << "";
    if (marker) std::ofstream(marker_path(), std::ios::binary) << *marker;
  }
  fs::path exe() const { return root / "lib" / orvo::kAppIdentifier / "1.2.1" / "orvo"; }
  fs::path marker_path() const { return exe().parent_path() / platform::package_kind_marker(); }
};

TEST(PackageKind, MarkerSitsBesideTheProgram) { EXPECT_EQ(platform::package_kind_marker(), fs::path("package-kind")); }

TEST(PackageKind, ReadsTheMarkerBesideTheProgram) {
  struct Case {
    std::optional<std::string> marker;
    std::optional<std::string> kind;
  };
  const Case cases[] = {
      {"deb\n", "deb"},
      {"rpm\n", "rpm"},
      {"tar\n", "tar"},
      {"deb", "deb"},
      {std::nullopt, std::nullopt},  // no marker: not an installed copy
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"DEB\n", std::nullopt},
      {"deb\n\n", std::nullopt},
      {" deb\n", std::nullopt},
      {"debian\n", std::nullopt},
      {"deb\r\n", std::nullopt},
      {std::string("deb\0", 4), std::nullopt},
      {std::string(4096, 'x'), std::nullopt},
  };
  for (const Case& c : cases) {
    Prefix prefix(c.marker);
    EXPECT_EQ(platform::package_kind_of(prefix.exe()), c.kind) << (c.marker ? *c.marker : "<none>");
  }
}

TEST(PackageKind, AFolderInPlaceOfTheMarkerIsNoKind) {
  Prefix prefix(std::nullopt);
  fs::create_directories(prefix.marker_path());
  EXPECT_EQ(platform::package_kind_of(prefix.exe()), std::nullopt);
}

TEST(PackageKind, ABuildFolderHasNone) {
  // This test runs from the build folder, where no package put a marker.
  EXPECT_EQ(platform::installed_package_kind(), std::nullopt);
}

}  // namespace
