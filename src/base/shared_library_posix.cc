/*
 * Loads a shared library with dlopen and looks up one symbol, turning failures into dlerror's
 * text.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

namespace fw {

tl::expected<void*, std::string> library_symbol(const char* file, const char* name) {
  // The handle is never closed, so a symbol stays valid.
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!library) return tl::unexpected(std::string(dlerror()));
  void* symbol = dlsym(library, name);
  if (!symbol) return tl::unexpected(std::string(dlerror()));
  return symbol;
}

}  // namespace fw
