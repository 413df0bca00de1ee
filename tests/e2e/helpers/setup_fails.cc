// A framework application whose setup hook fails: prints what App::run returned (or that
// on_event ran) on standard output and ends with 0, so a test can see how the failure
// reaches the program.
#include <cstdio>
#include <string>

#include "framework/app.h"

int main() {
  fw::AppContext context;
  context.configuration.identifier = "test.setup.fails";
  context.configuration.page_names = {.scheme = "app",
                                      .ipc_object = "__APP_IPC__",
                                      .block_function = "__APP_BLOCK__",
                                      .invoke_key_header = "App-Invoke-Key",
                                      .block_header = "App-Block",
                                      .block_reply_type = "application/x-app-block",
                                      .block_message = "app-block",
                                      .fetch_header = "x-app-fetch",
                                      .file_prefix = "app"};
  fw::WindowSettings window;
  window.label = "main";
  window.title = "setup fails";
  context.configuration.windows.push_back(window);
  fw::Builder builder;
  builder.setup(
      [](fw::App&) -> tl::expected<void, std::string> { return tl::unexpected(std::string("the hook refuses")); });
  auto app = builder.build(std::move(context));
  if (!app) {
    std::printf("build failed: %s\n", app.error().c_str());
    return 0;
  }
  auto ran = app->run([] { std::printf("on_event ran\n"); });
  std::printf("%s\n", ran ? "run succeeded" : ("run failed: " + ran.error()).c_str());
  return 0;
}
