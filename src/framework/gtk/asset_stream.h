// The body of a served asset as WebKit reads it: a GInputStream over an AssetReader.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "framework/assets.h"

namespace fw {

// Assets up to this size are read whole into one block and handed to WebKit as it is;
// larger ones are produced piece by piece as WebKit reads them.
inline constexpr std::uint64_t kWholeAssetLimit = 1 << 20;

// A new stream (one reference, for the caller) with the asset's bytes. Null when a small
// asset cannot be read whole; a large one that fails midway fails its read.
GInputStream* asset_input_stream(std::unique_ptr<AssetReader> reader);

}  // namespace fw
