// A stand-in asset provider that reads the web build folder from disk, used until the
// asset set is compiled into the program.
#pragma once

#include <filesystem>

#include "framework/assets.h"

namespace orvo {

class FolderAssets : public fw::AssetProvider {
 public:
  explicit FolderAssets(std::filesystem::path root) : root_(std::move(root)) {}
  std::optional<fw::Bytes> get(std::string_view key) const override;
  void iter(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const override;
  std::vector<std::string> script_hashes(std::string_view) const override { return {}; }

 private:
  std::filesystem::path root_;
};

}  // namespace orvo
