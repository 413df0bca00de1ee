// The updater plug-in (see updater.h).
#include "framework/plugins/updater.h"
#include "framework/plugins/updater_state.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "framework/args.h"
#include "framework/plugins/minisign.h"
#include "framework/plugins/plugins.h"
#include "framework/plugins/semver.h"
#include "framework/plugins/update_reply.h"
#include "framework/runtime.h"
#include "net/http_client.h"
#include "net/lasting_client.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/machine.h"
#include "platform/package_install.h"
#include "platform/package_kind.h"
#include "platform/relaunch.h"

// GCC 12 inlines fetch_package's coroutine frame into run_update's and then takes the frame's
// release by Asio's own operator delete for a mismatch with its allocation: a false positive
// of its coroutine lowering (Asio allocates and frees the frame with its own pair).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace fw::plugins {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Emit = std::function<void(std::string_view, json)>;

// The event name the download sink emits with {id, downloaded, total}; total is null when the
// server sent no usable length.
constexpr char kProgressEvent[] = "updater-download-progress";

}  // namespace

// Clears any earlier configuration error and takes the running version, identifier and file prefix
// from the application's configuration. The endpoint and key settings are left as they are.
void configure_updater(UpdaterState& s, const AppConfig& app) {
  s.config_error.clear();
  s.config.current_version = app.version;
  s.config.identifier = app.identifier;
  s.config.file_prefix = app.page_names.file_prefix;
}

namespace {

http::ClientSettings client_settings(std::chrono::seconds timeout) {
  http::ClientSettings settings;
  settings.timeout = timeout;
  return settings;
}

tl::expected<http::Client*, std::string> client(bool download) {
  using Keep = http::LastingClient::AfterFailure;
  // Both clients are function-local statics, built on first use and then shared by every call.
  // Checks give up after a minute, package downloads after thirty minutes.
  static http::LastingClient checks(client_settings(std::chrono::seconds(60)), Keep::keep);
  static http::LastingClient downloads(client_settings(std::chrono::minutes(30)), Keep::keep);
  auto c = (download ? downloads : checks).get();
  if (!c) return tl::unexpected(std::string("the updater's HTTP client could not be built"));
  return *c;
}

// The update of `id` marked busy, or why it cannot be used now.
tl::expected<updater::UpdateOffer, std::string> claim(UpdaterState& s, std::uint64_t id) {
  // The busy flag is set under the same lock as the lookup, so two calls for one id cannot both
  // claim it. The offer is returned as a copy so it can be used after the lock is dropped.
  std::lock_guard lock(s.mu);
  auto it = s.updates.find(id);
  if (it == s.updates.end())
    return tl::unexpected("there is no update with the id " + std::to_string(id) + "; check first");
  if (it->second.busy)
    return tl::unexpected("the update " + std::to_string(id) + " is being downloaded or installed already");
  it->second.busy = true;
  return it->second.offer;
}

void release(UpdaterState& s, std::uint64_t id, std::optional<fs::path> file, bool keep_file) {
  std::lock_guard lock(s.mu);
  auto it = s.updates.find(id);
  if (it == s.updates.end()) return;
  it->second.busy = false;
  // With keep_file set, the stored file is replaced even by none, which forgets an earlier
  // download; with it unset, the stored file stays as it was.
  if (keep_file) it->second.file = std::move(file);
}

fs::path download_dir(const UpdaterState& s) {
  // A configured folder wins; otherwise the path is the per-user local data folder, then the
  // identifier, then "updates".
  if (!s.options.download_dir.empty()) return s.options.download_dir;
  return platform::local_data_dir() / s.config.identifier / "updates";
}

// The package's file name ending, from the URL's path.
std::string package_suffix(std::string_view url) {
  // The query and fragment are dropped before matching, so ".../app.tar.gz?x=1" gives ".tar.gz".
  // Any other ending gives ".pkg".
  url = url.substr(0, url.find_first_of("?#"));
  for (std::string_view ending : {".tar.gz", ".tgz", ".deb", ".rpm"})
    if (url.ends_with(ending)) return std::string(ending);
  return ".pkg";
}

// Writes the body of the final response to a file and reports progress. Called on the
// client's driver thread.
struct DownloadSink {
  std::FILE* file = nullptr;
  std::uint64_t id = 0;
  long status = 0;
  std::uint64_t downloaded = 0, last_reported = 0;
  std::optional<std::uint64_t> total;
  bool write_failed = false;
  Emit emit;

  void report() {
    last_reported = downloaded;
    if (emit)
      emit(kProgressEvent,
           json{{"id", id}, {"downloaded", downloaded}, {"total", total ? json(*total) : json(nullptr)}});
  }

  void head(const http::Response& response) {
    status = response.status;
    if (status != 200) return;  // an error page is not the package
    for (const auto& [name, value] : response.headers) {
      char* end = nullptr;
      unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      // The length is taken only from a header named exactly "content-length" whose whole value
      // parses as a decimal number. Otherwise total stays empty and progress events carry null.
      if (name == "content-length" && !value.empty() && end && *end == '\0') total = n;
    }
    // The first event, with 0 bytes downloaded, goes out as soon as a 200 head arrives.
    report();
  }

  // Always takes the piece (never pauses the transfer); after a failed write the rest is
  // dropped and the download fails at its end.
  bool take(const std::uint8_t* data, std::size_t size) {
    if (status != 200 || write_failed) return true;
    if (std::fwrite(data, 1, size, file) != size) {
      write_failed = true;
      return true;
    }
    downloaded += size;
    // Events are spaced by at least 64 KiB or one percent of the total, whichever is larger. For a
    // 50,000,000-byte package the step is 500,000 bytes; for a 1,000,000-byte one it stays at
    // 65,536.
    std::uint64_t step = std::max<std::uint64_t>(64 * 1024, total ? *total / 100 : 0);
    if (downloaded - last_reported >= step) report();
    return true;
  }
};

// Streams the response of `request` into `sink`; completes when the whole body arrived, or
// with the failure.
auto stream_into(http::Client* client, http::Request request, std::shared_ptr<DownloadSink> sink) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(http::Ended)>(
      [client, sink](auto handler, http::Request req) {
        auto ex = asio::get_associated_executor(handler);
        // The completion handler is move-only; keeping it in a shared_ptr lets the copyable on_end
        // callback carry it.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        http::Receiver receiver;
        receiver.on_head = [sink](const http::Response& head) { sink->head(head); };
        receiver.on_data = [sink](const std::uint8_t* data, std::size_t size) { return sink->take(data, size); };
        receiver.on_end = [shared, ex](http::Ended end) {
          // on_end runs on the client's driver thread; posting to the handler's executor resumes
          // the waiting coroutine on its own executor instead.
          asio::post(ex, [shared, end = std::move(end)]() mutable { (*shared)(std::move(end)); });
        };
        client->start(std::move(req), std::move(receiver));
      },
      asio::use_awaitable, std::move(request));
}

// Downloads and verifies the package of `offer`; the verified file, or why not. Nothing
// but the ".part" file exists before the signature has been checked.
asio::awaitable<tl::expected<fs::path, std::string>> fetch_package(Shared s, std::uint64_t id,
                                                                   updater::UpdateOffer offer) {
  using Result = tl::expected<fs::path, std::string>;
  // The key and the signature are read before anything is written or fetched, so an unreadable one
  // fails without touching the download folder.
  auto key = minisign::read_public_key_base64(s->config.settings.pubkey);
  if (!key) co_return Result(tl::unexpect, "the updater's public key cannot be used: " + key.error());
  auto sig = minisign::read_signature_base64(offer.signature);
  if (!sig)
    co_return Result(tl::unexpect, "the signature of the update " + offer.version + " cannot be read: " + sig.error());

  const fs::path dir = download_dir(*s);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) co_return Result(tl::unexpect, "cannot create the download folder " + dir.string() + ": " + ec.message());
  // For example, prefix "app", version "1.4.0" and a URL ending in ".deb" give "app-1.4.0.deb" in
  // the download folder, written first as "app-1.4.0.deb.part".
  const fs::path final_path = dir / (s->config.file_prefix + "-" + offer.version + package_suffix(offer.url));
  fs::path part = final_path;
  part += ".part";
  // An earlier file under the final name is removed before the new download starts.
  fs::remove(final_path, ec);

  auto sink = std::make_shared<DownloadSink>();
  sink->id = id;
  sink->emit = s->emit;
  // Opening with "wb" truncates any ".part" file left from an earlier attempt.
  sink->file = std::fopen(part.c_str(), "wb");
  if (!sink->file) co_return Result(tl::unexpect, "cannot write " + part.string());
  auto c = client(true);
  if (!c) {
    std::fclose(sink->file);
    fs::remove(part, ec);
    co_return Result(tl::unexpect, c.error());
  }
  http::Request request;
  request.url = offer.url;
  request.max_body = s->options.max_package_bytes;
  const http::Ended streamed = co_await stream_into(*c, std::move(request), sink);
  // The data is flushed and synced before the file is closed, and a failure of either step counts
  // as a write failure below.
  bool closed = platform::flush_and_sync(sink->file);
  closed = std::fclose(sink->file) == 0 && closed;
  sink->file = nullptr;

  std::string error;
  // The checks run in order, so the reported error is the first that applies: transfer, HTTP
  // status, writing, a byte count that differs from Content-Length, then the signature.
  if (!streamed) {
    error = "downloading the update from " + offer.url + " failed: " + streamed.error().text;
  } else if (sink->status != 200) {
    error = "downloading the update from " + offer.url + " failed: HTTP " + std::to_string(sink->status);
  } else if (sink->write_failed || !closed) {
    error = "cannot write the update to " + part.string();
  } else if (sink->total && *sink->total != sink->downloaded) {
    error = "the download from " + offer.url + " ended after " + std::to_string(sink->downloaded) + " of " +
            std::to_string(*sink->total) + " bytes";
  } else if (auto verified = minisign::verify_file(*key, *sig, part); !verified) {
    error = "the update package from " + offer.url + " is refused, its signature does not verify: " + verified.error();
  }
  if (!error.empty()) {
    // A failed download leaves no partial file behind.
    fs::remove(part, ec);
    co_return Result(tl::unexpect, error + "; nothing was installed");
  }
  // A last progress event carries the full count when the previous one did not. An empty body gets
  // a second event as well.
  if (sink->last_reported != sink->downloaded || sink->downloaded == 0) sink->report();
  // If the rename fails, the ".part" file is removed and nothing is kept.
  fs::rename(part, final_path, ec);
  if (ec) {
    fs::remove(part, ec);
    co_return Result(tl::unexpect, "cannot keep the downloaded update at " + final_path.string());
  }
  co_return Result(final_path);
}

// The first bytes a package of each kind begins with.
bool looks_like(std::string_view kind, const fs::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  unsigned char head[8] = {};
  std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // Only the first bytes are compared: the gzip header for "tar" (a .tar.gz), the ar archive
  // header for "deb" and the RPM lead for "rpm". Any other kind matches nothing, so its install is
  // refused.
  if (kind == "tar") return n >= 2 && head[0] == 0x1f && head[1] == 0x8b;
  if (kind == "deb") return n >= 8 && std::string_view(reinterpret_cast<char*>(head), 8) == "!<arch>\n";
  if (kind == "rpm") return n >= 4 && head[0] == 0xed && head[1] == 0xab && head[2] == 0xee && head[3] == 0xdb;
  return false;
}

// Installs a verified package file over this copy (blocking).
tl::expected<void, std::string> install_file(const UpdaterState& s, const updater::UpdateOffer& offer,
                                             const fs::path& file) {
  // The file is checked once more: it sat in the user's folder since its download.
  auto key = minisign::read_public_key_base64(s.config.settings.pubkey);
  auto sig = minisign::read_signature_base64(offer.signature);
  if (!key || !sig) return tl::unexpected(std::string("the update's signature cannot be read; nothing was installed"));
  if (auto verified = minisign::verify_file(*key, *sig, file); !verified)
    return tl::unexpected("the downloaded update " + file.string() + " no longer verifies (" + verified.error() +
                          "); nothing was installed");

  // A missing package-kind callback, or one that returns none, is taken to mean the program runs
  // from a build folder.
  auto kind = s.options.package_kind ? s.options.package_kind() : std::nullopt;
  if (!kind)
    return tl::unexpected(std::string(
        "this copy of the program runs from a build folder, not from an installed package, so an update cannot be "
        "installed over it; install a package instead"));
  // The package must be of the kind this copy was installed from, so a .deb is not installed over
  // a tar copy.
  if (!looks_like(*kind, file))
    return tl::unexpected("the update package is not a " + *kind +
                          " package, the kind this copy was installed from; "
                          "nothing was installed");
  if (*kind == "tar") {
    if (s.options.program.empty())
      return tl::unexpected(std::string("the program's own path is not known, so the tar install cannot be found"));
    // installed_copy finds the copy whose version folder holds the running program. The tar
    // package is installed under that copy's prefix, with the program located again under bin/ by
    // its file name.
    auto copy = platform::installed_copy(s.options.program);
    if (!copy)
      return tl::unexpected("the program " + s.options.program.string() +
                            " does not lie in an installed copy's version folder (<prefix>/" +
                            platform::private_dir().string() + "/<version>/), so the tar install cannot be found");
    return platform::install_tar_package(file, copy->prefix, fs::path("bin") / s.options.program.filename());
  }
  // deb and rpm packages go to the system package installer, with the pkexec option passed
  // through.
  return platform::install_system_package(*kind, file, s.options.pkexec);
}

asio::awaitable<void> check(Shared s, Invoke call) {
  // A configuration error recorded for the plug-in is returned instead of checking.
  if (!s->config_error.empty()) {
    call.resolver.reject(s->config_error);
    co_return;
  }
  // The running version must itself parse, because an offer is only kept when it is newer than
  // this version.
  auto current = parse_semver(s->config.current_version);
  const std::string url = updater::expand_endpoint(s->config.settings.endpoint, s->config.current_version,
                                                   platform::os_target(), platform::machine_arch());
  auto c = client(false);
  if (!c || !current) {
    call.resolver.reject(!c ? c.error()
                            : "the running version " + s->config.current_version + " is not a semantic version");
    co_return;
  }
  http::Request request;
  request.url = url;
  request.headers.emplace_back("Accept", "application/json");
  request.max_body = kMaxUpdateReplyBytes;
  // The body is capped at kMaxUpdateReplyBytes and JSON is requested; a transport failure is
  // reported with the URL.
  auto response = co_await (*c)->fetch(std::move(request));
  if (!response) {
    call.resolver.reject("the update check at " + url + " failed: " + response.error().text);
    co_return;
  }
  // Status 204 means no update: the call resolves with null, the same answer as an offer that is
  // not newer.
  if (response->status == 204) {
    call.resolver.resolve(nullptr);
    co_return;
  }
  if (response->status != 200) {
    call.resolver.reject("the update check at " + url + " failed: HTTP " + std::to_string(response->status));
    co_return;
  }
  std::string_view body = text_view(response->body);
  auto offer = updater::read_update_reply(body, platform::os_target(), platform::machine_arch(),
                                          s->options.package_kind ? s->options.package_kind() : std::nullopt);
  if (!offer) {
    call.resolver.reject("the update check at " + url + " failed: " + offer.error());
    co_return;
  }
  // Only a strictly newer version is offered. With 1.2.0 running, 1.2.0 and 1.2.0-rc.1 both
  // resolve null, while 1.2.1 is offered.
  if (compare_semver(offer->semver, *current) <= 0) {
    call.resolver.resolve(nullptr);
    co_return;
  }
  std::uint64_t id = 0;
  {
    std::lock_guard lock(s->mu);
    // Each offer gets a fresh id under the lock; later download and install calls name the update
    // by that id.
    id = s->next_id++;
    s->updates[id].offer = *offer;
  }
  json reply = json::object();
  reply["id"] = id;
  reply["current_version"] = s->config.current_version;
  reply["version"] = offer->version;
  reply["date"] = offer->pub_date ? json(*offer->pub_date) : json(nullptr);
  reply["notes"] = offer->notes ? json(*offer->notes) : json(nullptr);
  // The reply carries the id for later calls, and null for a missing date or missing notes.
  call.resolver.resolve(std::move(reply));
}

// download, install or both, for the update named by the call's "id".
asio::awaitable<void> run_update(Shared s, Invoke call, bool download, bool install) {
  // The id must be given as a number argument. claim then marks the update busy, and each path
  // below either releases the update or erases it.
  auto id = arg_u64(call, "id");
  if (!id) {
    call.resolver.reject(id.error());
    co_return;
  }
  auto offer = claim(*s, *id);
  if (!offer) {
    call.resolver.reject(offer.error());
    co_return;
  }
  std::optional<fs::path> file;
  if (download) {
    auto fetched = co_await fetch_package(s, *id, *offer);
    if (!fetched) {
      // A failed download is released with no file, which forgets any earlier download of this
      // update.
      release(*s, *id, std::nullopt, true);
      call.resolver.reject(fetched.error());
      co_return;
    }
    file = *fetched;
  } else {
    std::lock_guard lock(s->mu);
    // Install alone uses the file of an earlier download call, which may be none.
    file = s->updates[*id].file;
  }
  if (!install) {
    std::error_code ec;
    std::uint64_t bytes = fs::file_size(*file, ec);
    // The downloaded file is recorded so that a later install call can use it.
    release(*s, *id, file, true);
    call.resolver.resolve(json{{"id", *id}, {"bytes", bytes}});
    co_return;
  }
  if (!file) {
    release(*s, *id, std::nullopt, false);
    call.resolver.reject("the update " + std::to_string(*id) + " has not been downloaded; download it first");
    co_return;
  }
  const fs::path package = *file;
  const updater::UpdateOffer chosen = *offer;
  auto work = [s, chosen, package]() { return install_file(*s, chosen, package); };
  // install_file blocks on file checks and the installer, so it runs through spawn_blocking. It
  // captures the shared state, the offer and the path by value.
  auto installed = co_await spawn_blocking(std::move(work));
  // The package goes either way: one that did not install is not tried again, and a new
  // download starts from the beginning.
  std::error_code ec;
  fs::remove(package, ec);
  if (!installed) {
    // A failed install frees the id for another download, with no file recorded.
    release(*s, *id, std::nullopt, true);
    call.resolver.reject(installed.error());
    co_return;
  }
  {
    std::lock_guard lock(s->mu);
    // A finished install removes the id, so later calls naming it are told to check first.
    s->updates.erase(*id);
  }
  call.resolver.resolve(nullptr);
}

}  // namespace

void remove_update_leftovers(const UpdaterState& s) {
  // Downloads belong to the process that checked for them: whatever lies in the folder at
  // start is a killed download's or install's.
  std::error_code ec;
  const fs::path dir = download_dir(s);
  // Errors end the loop quietly: a missing folder yields no entries, and a failed step stops the
  // listing.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // Each entry is removed with its contents; a failed removal is ignored and the next entry is
    // tried.
    fs::remove_all(it->path(), ignored);
  }
  auto kind = s.options.package_kind ? s.options.package_kind() : std::nullopt;
  // Install leftovers are only looked for with a tar install whose program path is known.
  if (kind != "tar" || s.options.program.empty()) return;
  if (auto copy = platform::installed_copy(s.options.program))
    platform::remove_install_leftovers(*copy, s.options.program.filename().string());
}

Plugin make_updater_plugin(Shared shared) {
  Plugin plugin;
  plugin.name = "updater";
  plugin.handle = [shared](std::string_view command, Invoke&& call) {
    if (command == "check") {
      // Each command runs as a coroutine on the runtime; the handler returns at once and the
      // resolver answers later.
      runtime().spawn(check(shared, std::move(call)));
    } else if (command == "download") {
      runtime().spawn(run_update(shared, std::move(call), true, false));
    } else if (command == "install") {
      runtime().spawn(run_update(shared, std::move(call), false, true));
    } else if (command == "download_and_install") {
      runtime().spawn(run_update(shared, std::move(call), true, true));
    } else {
      return false;
    }
    return true;
  };
  return plugin;
}

Plugin updater_for(UpdaterConfig config, UpdaterOptions options, Emit emit) {
  auto shared = std::make_shared<UpdaterState>();
  shared->config = std::move(config);
  shared->options = std::move(options);
  shared->emit = std::move(emit);
  // Leftovers are cleared when the plug-in is made, before any command can start a download into
  // the folder.
  remove_update_leftovers(*shared);
  return make_updater_plugin(shared);
}

}  // namespace fw::plugins
