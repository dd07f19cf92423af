#pragma once
// Trusting a certificate authority the way Windows does: in the current user's root store,
// which both of the program's TLS stacks read.
#include <filesystem>

namespace windows_test {

// Puts the authority of the PEM file in the current user's root store; false on failure.
bool trust_authority(const std::filesystem::path& pem_path);

}  // namespace windows_test
