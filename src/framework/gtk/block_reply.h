// Large IPC replies handed to the page as sealed memory blocks through the program's
// web-process extension (web_extension.cc) instead of the IPC scheme's response, which
// WebKit forwards to the web process in 8 KiB pieces. Internal to src/framework/gtk.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/assets.h"
#include "framework/context.h"

namespace fw {

// Raw-byte replies from this size on travel as blocks when the page can take them.
inline constexpr std::size_t kBlockThreshold = 64 * 1024;

// Sends `bytes` to the page of `view` as a block and answers the reply body that names it
// ({"id":…,"size":…}); nullopt when no block could be made (the caller then sends the
// bytes in the response itself). The page's IPC client says that its web process has the
// extension by the request header PageNames::block_header, and the reply that names a
// block has the content type PageNames::block_reply_type.
std::optional<std::string> send_block(WebKitWebView* view, const Bytes& bytes);

// The folder of the program's web-process extension: beside its run-time modules, both in
// the build tree (<build>/lib) and installed (the program's version folder); empty when
// there is none.
std::filesystem::path web_extension_dir();

// Lets the web processes of `context` load the extension, which offers blocks to the
// pages of `origin` only, under the names of `names`. Without the extension the IPC scheme
// carries every reply.
void use_web_extension(WebKitWebContext* context, const std::string& origin, const PageNames& names);

}  // namespace fw
