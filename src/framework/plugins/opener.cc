// The opener plug-in: "open_url" {url} inside the opener's global scope, and
// "reveal_item_in_dir" {path}, through the platform's opener.
#include "framework/plugins/opener.h"

#include <filesystem>
#include <system_error>

#include "framework/plugins/plugins.h"
#include "framework/scope.h"
#include "platform/opener.h"

namespace fw::plugins {

namespace {

// opener_init_script swaps the script's single IPC_OBJECT for the page's IPC client name. A click
// is redirected only when it is a primary-button click without Alt or Meta, on a link whose
// resolved URL has one of the four listed schemes, and the link targets "_blank" or Ctrl or Shift
// is held.
constexpr char kInitScript[] = R"JS(
;(function () {
  var schemes = { 'http:': 1, 'https:': 1, 'mailto:': 1, 'tel:': 1 };
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    var url;
    try { url = new URL(a.href, document.baseURI); } catch (_) { return; }
    if (!schemes[url.protocol]) return;
    var newWindow = (a.target || '').toLowerCase() === '_blank';
    if (!newWindow && !e.ctrlKey && !e.shiftKey) return;
    e.preventDefault();
    window.IPC_OBJECT.invoke('plugin:opener|open_url', { url: url.href }).catch(function (err) {
      console.error('opening ' + url.href + ' failed: ' + err);
    });
  });
})();
)JS";

}  // namespace

std::string opener_init_script(std::string_view ipc_object) {
  std::string script = kInitScript;
  const std::string_view word = "IPC_OBJECT";
  // Only the first occurrence is replaced; the script holds the word once, so the call becomes
  // window.<ipc_object>.invoke(...).
  script.replace(script.find(word), word.size(), ipc_object);
  return script;
}

std::string opener_url_refused(std::string_view url) {
  return "the opener may not open " + std::string(url) + ": only mailto:, tel:, http:// and https:// links are allowed";
}

tl::expected<void, std::string> open_url_in_scope(const UrlScope* scope, const std::string& url) {
  // A null scope refuses every URL with the same text as a URL outside the scope. Only a URL that
  // passes url_in_scope reaches the platform opener, whose error is passed through.
  if (!scope || !url_in_scope(*scope, url)) return tl::unexpected(opener_url_refused(url));
  return platform::open_url(url);
}

namespace {

// Returns the string argument `name` of a JSON object payload. It gives none when the payload is
// not JSON, is not an object, lacks the key or holds a non-string there, so all of these lead to
// the same rejection.
std::optional<std::string> text_arg(const Payload& payload, const char* name) {
  const auto* args = std::get_if<nlohmann::json>(&payload);
  if (!args || !args->is_object()) return std::nullopt;
  auto it = args->find(name);
  if (it == args->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Settles the call: success resolves with null, and failure rejects with the error text.
void answer(const Resolver& resolver, const tl::expected<void, std::string>& done) {
  if (done)
    resolver.resolve(nullptr);
  else
    resolver.reject(done.error());
}

}  // namespace

Plugin opener(const PageNames& names) {
  Plugin plugin;
  plugin.name = "opener";
  plugin.init_script = opener_init_script(names.ipc_object);
  plugin.handle = [](std::string_view command, Invoke&& call) {
    if (command == "open_url") {
      auto url = text_arg(call.payload, "url");
      if (!url) {
        call.resolver.reject("open_url needs the argument url (text)");
        return true;
      }
      // The global scope is passed as a pointer, null when the call has none, which
      // open_url_in_scope treats as refusing everything.
      answer(call.resolver, open_url_in_scope(call.scopes.global ? &*call.scopes.global : nullptr, *url));
      return true;
    }
    if (command == "reveal_item_in_dir") {
      auto path = text_arg(call.payload, "path");
      // An empty text counts as missing.
      if (!path || path->empty()) {
        call.resolver.reject("reveal_item_in_dir needs the argument path (text)");
        return true;
      }
      std::filesystem::path file(*path);
      std::error_code ec;
      // Relative paths are refused rather than resolved against the process's working folder.
      if (!file.is_absolute()) {
        call.resolver.reject("reveal_item_in_dir needs an absolute path: " + *path);
        return true;
      }
      // An error from exists leaves the result false, so a path that cannot be inspected is
      // reported as absent too.
      if (!std::filesystem::exists(file, ec)) {
        call.resolver.reject("there is no file or folder at " + *path);
        return true;
      }
      answer(call.resolver, platform::reveal_path(file));
      return true;
    }
    // Returning false reports any other command as not handled by this plug-in.
    return false;
  };
  return plugin;
}

}  // namespace fw::plugins
