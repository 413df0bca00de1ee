// The window-state plug-in: restores each window's saved geometry when the window is
// created, before it is shown, and saves it when the window closes. Commands:
// "save_window_state" {flags?}, "restore_state" {label?, flags?}, "filename".
#include <map>
#include <memory>
#include <mutex>

#include "framework/plugins/plugins.h"
#include "framework/plugins/window_state_file.h"
#include "platform/folders.h"

namespace fw::plugins {

namespace {

// State shared by every callback and command of one plug-in: mu guards file and windows, while
// settings are only written at construction and read afterwards.
struct WindowStateShared {
  WindowStateSettings settings;
  std::mutex mu;
  std::filesystem::path file;          // set when the first window is created
  std::map<std::string, Size> windows;  // the windows created so far, with their minimum size
};

// Reads "flags" from an object payload and masks it to kAllStateFlags before narrowing, so stray
// high bits are dropped. A payload that is not an object, or a missing, negative, fractional or
// non-numeric value, yields fallback.
std::uint32_t flags_arg(const Payload& payload, std::uint32_t fallback) {
  const auto* args = std::get_if<nlohmann::json>(&payload);
  if (!args || !args->is_object()) return fallback;
  auto it = args->find("flags");
  if (it == args->end() || !it->is_number_unsigned()) return fallback;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>() & kAllStateFlags);
}

// Copies the path and minimum size under the lock, then reads the file and touches the window
// without holding mu. For a label not yet in windows, operator[] inserts it with a default Size.
void restore_window(WindowStateShared& shared, const Window& window, std::uint32_t flags) {
  std::filesystem::path file;
  Size min_size;
  {
    std::lock_guard lock(shared.mu);
    file = shared.file;
    min_size = shared.windows[window.label()];
  }
  // No window has been created yet, so no file path is known and nothing is restored.
  if (file.empty()) return;
  SavedWindows saved = read_window_states(file);
  auto it = saved.find(window.label());
  if (it == saved.end()) return;
  window.restore_geometry(restore_plan(it->second, flags, min_size, window.monitors()));
}

// Merges into the file's current contents, so labels not saved now keep their earlier entries.
// Windows that get_window no longer finds also keep theirs. With `only`, just that label is
// rewritten. mu is held across the read and the write so two saves cannot interleave.
tl::expected<void, std::string> save_windows(WindowStateShared& shared, const AppHandle& app, std::uint32_t flags,
                                             std::optional<std::string> only = std::nullopt) {
  std::lock_guard lock(shared.mu);
  if (shared.file.empty()) return tl::unexpected(std::string("no window has been created yet"));
  SavedWindows saved = read_window_states(shared.file);
  for (const auto& [label, min_size] : shared.windows) {
    if (only && *only != label) continue;
    auto window = app.get_window(label);
    if (!window) continue;
    auto before = saved.find(label);
    // The earlier entry is passed so a maximised or full-screen window keeps its normal size and
    // position.
    saved[label] = state_to_save(
        window->geometry(), before == saved.end() ? std::nullopt : std::optional<SavedWindow>(before->second), flags);
  }
  return write_window_states(shared.file, saved);
}

// "save_window_state" {flags?}: saves every window created so far.
void save_command(WindowStateShared& shared, Invoke& call) {
  // Without a valid "flags", the plug-in's configured flags apply.
  auto saved = save_windows(shared, *call.webview.app, flags_arg(call.payload, shared.settings.flags));
  if (saved)
    call.resolver.resolve(nullptr);
  else
    call.resolver.reject(saved.error());
}

// "restore_state" {label?, flags?}: restores the window with that label, or all of them.
void restore_command(WindowStateShared& shared, Invoke& call) {
  std::uint32_t flags = flags_arg(call.payload, shared.settings.flags);
  std::optional<std::string> label;
  // A "label" that is not a string is ignored, which means every window is restored.
  if (const auto* args = std::get_if<nlohmann::json>(&call.payload); args && args->is_object()) {
    auto it = args->find("label");
    if (it != args->end() && it->is_string()) label = it->get<std::string>();
  }
  std::vector<std::string> labels;
  {
    std::lock_guard lock(shared.mu);
    for (const auto& [l, _] : shared.windows)
      if (!label || *label == l) labels.push_back(l);
  }
  // Naming an unknown label is an error; with no label and no windows the call resolves with
  // nothing restored.
  if (label && labels.empty()) {
    call.resolver.reject("no window with the label " + *label);
    return;
  }
  // Labels whose window get_window cannot find are skipped silently.
  for (const auto& l : labels)
    if (auto window = call.webview.app->get_window(l)) restore_window(shared, *window, flags);
  call.resolver.resolve(nullptr);
}

}  // namespace

Plugin window_state(WindowStateSettings settings) {
  auto shared = std::make_shared<WindowStateShared>();
  shared->settings = std::move(settings);

  Plugin plugin;
  plugin.name = "window-state";
  // The first window's AppConfig identifier fixes the file path for all later windows. The minimum
  // size is recorded before restoring so restore_plan can raise a saved size to it; an unset
  // minimum counts as 0.
  plugin.window_created = [shared](const Window& window, const WindowSettings& ws, const AppConfig& config) {
    {
      std::lock_guard lock(shared->mu);
      if (shared->file.empty())
        shared->file = platform::local_data_dir() / config.identifier / shared->settings.filename;
      shared->windows[window.label()] =
          Size{static_cast<int>(ws.min_width.value_or(0)), static_cast<int>(ws.min_height.value_or(0))};
    }
    // Called outside the block because restore_window locks mu itself, and std::mutex is not
    // recursive.
    restore_window(*shared, window, shared->settings.flags);
  };
  // Only the closing window's label is written, so other open windows keep their saved entries.
  plugin.window_closing = [shared](const Window& window) {
    // A failed save on the way out has nobody to tell; the next start keeps the old state.
    (void)save_windows(*shared, window.app_handle(), shared->settings.flags, window.label());
  };
  // Returns true only for its three commands; any other command returns false.
  plugin.handle = [shared](std::string_view command, Invoke&& call) {
    if (command == "filename") {
      call.resolver.resolve(shared->settings.filename);
      return true;
    }
    if (command == "save_window_state") {
      save_command(*shared, call);
      return true;
    }
    if (command == "restore_state") {
      restore_command(*shared, call);
      return true;
    }
    return false;
  };
  return plugin;
}

}  // namespace fw::plugins
