/*
 * Loads shared libraries at run time and looks up their symbols by name.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace shiftover::platform {

const char* system_tls_http_library() { return "libcurl-gnutls.so.4"; }

void* open_library(const char* name, std::string& error) {
    // RTLD_NOW makes unresolved functions fail here, not at their first call.
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = why != nullptr ? why : std::string("cannot load ") + name;
    }
    return handle;
}

void* library_symbol(void* library, const char* name) { return ::dlsym(library, name); }

}  // namespace shiftover::platform
