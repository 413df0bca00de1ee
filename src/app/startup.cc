#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "build_settings.h"
#include "commands/dispatcher.h"
#include "commands/trial_watchdog_app.h"
#include "commands/update_task.h"
#include "framework/core/core.h"
#include "framework/plugins/plugins.h"
#include "framework/runtime.h"
#include "framework/single_instance.h"
#include "identity/app_handle.h"
#include "native/net_fetch.h"
#include "platform/folders.h"
#include "platform/stack_thread.h"
#include "shell/app_config.h"
#include "shell/app_context.h"
#include "shell/embedded_assets.h"
#include "webota/journal.h"
#include "webota/web_ota.h"
#if ORVO_IS_TEST_BUILD
#include "app/test_commands.h"
#include "app/test_opener.h"
#endif

namespace orvo {

namespace {

constexpr std::size_t kContextStack = 8u * 1024 * 1024;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
fw::AppContext build_context(EmbeddedAssetTable assets) {
  std::unique_ptr<fw::AppContext> result;
  auto ran = platform::run_with_stack(kContextStack, "app-context", [&] {
    auto context = build_app_context(std::move(assets));
    if (context)
      result = std::make_unique<fw::AppContext>(std::move(*context));
    else
      std::fprintf(stderr, "the context thread failed: %s\n", context.error().c_str());
  });
  if (!ran) fail("unable to create thread with 8MiB stack: " + ran.error());
  if (!result) fail("the generated application context failed during its creation");
  return std::move(*result);
}

}  // namespace

fw::Builder make_builder() {
  fw::Builder builder = fw::core::builder();
#if ORVO_IS_TEST_BUILD
  install_test_opener_from_env();
  builder.invoke_handler(with_test_commands(dispatch_command));
#else
  builder.invoke_handler(dispatch_command);
#endif
  builder.setup(setup_app);
  const fw::PageNames names = page_names();
  builder.plugin(fw::plugins::http(names));
  builder.plugin(fw::plugins::opener(names));
  builder.plugin(fw::plugins::window_state({".window-state.json", fw::plugins::kAllStateFlags}));
  builder.plugin(fw::plugins::updater(updater_settings()));
  builder.plugin(fw::plugins::process());
  return builder;
}

void run() {
  fw::Builder builder = make_builder();
  fw::AppContext context = build_context(embedded_asset_table());

  // A second start on the same data folder raises the running program's window and
  // leaves before it touches the bundle store, the journal or the window state.
  // Without a home the data folder lies in the shared temporary folder, where it is used
  // only when it is this user's private folder.
  auto data_dir = platform::usable_local_data_dir();
  if (!data_dir) fail(data_dir.error());
  const std::string& identifier = context.configuration.identifier;
  if (!fw::claim_single_instance(identifier, *data_dir / identifier)) std::exit(0);

  start_web_ota(context);
  set_net_journal([](std::string_view ev, nlohmann::json detail) { log_event(ev, std::move(detail)); });

  auto app = builder.build(std::move(context));
  if (!app) fail("error while running ORVO: " + app.error());
  if (auto ran = app->run([] {}); !ran) fail("error while running ORVO: " + ran.error());
  std::exit(0);
}

tl::expected<void, std::string> setup_app(fw::App& app) {
  APP_HANDLE.set(app.handle());

  if (auto ota = web_ota(); ota && ota->trial_running.load()) {
    // A trial bundle picked at start-up gets its watchdog thread here; when none can be
    // started the program still runs, and the next start judges the trial.
    (void)start_trial_watchdog(ota->gen.load());
  }

  // The background update task runs on the shared runtime, which is created now if no
  // command has created it yet.
  fw::runtime().spawn(web_update_loop());

  if (auto window = app.handle().get_window("main")) {
    if (auto hwnd = window->native_handle()) MAIN_WINDOW_HWND.exchange(*hwnd);
  }
  return {};
}

}  // namespace orvo
