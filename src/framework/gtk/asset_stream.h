// The body of a served asset as WebKit reads it: a GInputStream over an AssetReader.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "framework/assets.h"

namespace fw {

// Assets up to this size are read whole into one block and handed to WebKit as it is;
// larger ones are produced piece by piece (decoded, or read from their file) straight into
// the buffer WebKit reads with, so no block of their size is ever made. The limit stays
// below the C library's mmap threshold (128 KiB), under which freed blocks are reused
// instead of being taken fresh from the system, page by page, for every request.
inline constexpr std::uint64_t kWholeAssetLimit = 64 << 10;

// A new stream (one reference, for the caller) with the asset's bytes. Null when a small
// asset cannot be read whole; a large one that fails midway fails its read.
GInputStream* asset_input_stream(std::unique_ptr<AssetReader> reader);

}  // namespace fw
