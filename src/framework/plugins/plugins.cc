#include "framework/plugins/plugins.h"

namespace fw::plugins {

// The plug-ins answer no command yet: a granted call ends as "Command … not found".
Plugin http() { return Plugin{"http", nullptr, "", nullptr}; }
Plugin opener() { return Plugin{"opener", nullptr, "", nullptr}; }
Plugin window_state(WindowStateSettings) { return Plugin{"window-state", nullptr, "", nullptr}; }
Plugin updater() { return Plugin{"updater", nullptr, "", nullptr}; }
Plugin process() { return Plugin{"process", nullptr, "", nullptr}; }

}  // namespace fw::plugins
