#include "framework/plugins/plugins.h"

namespace fw::plugins {

namespace {
Plugin named(std::string name) {
  Plugin p;
  p.name = std::move(name);
  return p;
}
}  // namespace

// These plug-ins answer no command yet: a granted call ends as "Command … not found".
Plugin updater() { return named("updater"); }

}  // namespace fw::plugins
