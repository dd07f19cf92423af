#pragma once
// Loading a shared library at run time, kept loaded until the program ends.
#include <string>

namespace shiftover::platform {

// The system's own build of the HTTP library, whose TLS is the operating system's
// (loaded beside the one the program links, with its symbols kept local).
const char* system_tls_http_library();

// Opens the library (resolving every symbol now, keeping them out of the global scope);
// nullptr and a description in `error` when it cannot be loaded.
void* open_library(const char* name, std::string& error);

// The address of a symbol in a library opened with open_library; nullptr when absent.
void* library_symbol(void* library, const char* name);

}  // namespace shiftover::platform
