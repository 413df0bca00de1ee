// Staging: turns a verified manifest into a complete bundle directory "b/<id>" and records
// it as the next trial. Each distinct content comes once from the current or previous
// bundle (by hash, read without following links), the embedded set (by path) or the
// bundle service (by hash; several downloads at once), and is accepted only when its
// SHA-256 equals the manifest's `h`. A file taken from an older bundle, and each further
// file of the same content, is a copy of its own (a copy-on-write clone where the file
// system allows it, else a copy made by the kernel), never a second name of another file:
// a later change of one bundle's file reaches no other bundle. Of manifest paths that name
// one file ("./a" and "a"), the last in manifest order is the one written. Files are
// written into "b/<id>.part", made durable together (one sync of the
// file system) and then renamed to "b/<id>"; the rename and the change of `State` happen
// in one `WebOta::change_state`. A staging that fails removes its ".part" folder.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "net/http_client.h"
#include "webota/manifest.h"
#include "webota/state.h"

namespace orvo {

struct WebOta;

// Whether a manifest path stays inside the bundle directory: split at "/", no segment is
// empty, "..", begins ".orvo", or holds "\", ":" or a NUL byte. "." segments pass.
bool bundle_path_allowed(std::string_view path);

// The last step of staging, run inside a change of `State` on the `state` it was given:
// moves "b/<id>.part" to "b/<id>" and records it in `state` as the trial unless a trial
// runs in this process or `state` records one as launched. On success the change then
// writes `state` and prunes "b"; on a failure it writes nothing.
tl::expected<void, std::string> commit_staged(WebOta& ota, const std::string& id, State& state);

// Stages `manifest` as bundle `id`, fetching missing files from `base` with `client`;
// `state` is what the caller read from "state.json" (the current and previous bundles it
// names lend their files). It is taken by value: the staging may start after the caller's
// frame is gone.
// Success: "staged {id} ({n} new files)", n counting the contents downloaded. Failure
// texts: "bad path {path}" (every path is checked before anything is written or fetched),
// the fetch_bytes text of a failed download (the first to end, when several fail; a body
// longer than the file's manifest size `s` fails with the client's limit text), "file
// {path} did not match its hash", "file {path} went missing before the set was finished",
// or a text that names the file or folder and the system's reason (also when "state.json"
// cannot be read or the new one cannot be written: then nothing records the bundle and its
// folder is gone). The caller holds `checking` set. When a trial runs or `State` records a
// launched one, `State` is left alone and the new folder is pruned.
asio::awaitable<tl::expected<std::string, std::string>> stage_bundle(WebOta& ota, fw::http::Client& client,
                                                                     std::string base, Manifest manifest,
                                                                     std::string id, State state);

}  // namespace orvo
