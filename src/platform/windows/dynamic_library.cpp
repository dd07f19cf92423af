#include "platform/dynamic_library.h"

#include <windows.h>

namespace shiftover::platform {

// The HTTP library built with Schannel, shipped beside the program.
const char* system_tls_http_library() { return "libcurl-schannel.dll"; }

void* open_library(const char* name, std::string& error) {
    HMODULE handle = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                                       LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (handle == nullptr) error = std::string("cannot load ") + name + " (error " +
                                   std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(handle);
}

void* library_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace shiftover::platform

namespace shiftover::platform {
bool carried_tls_needs_system_store_option() { return true; }
}  // namespace shiftover::platform
