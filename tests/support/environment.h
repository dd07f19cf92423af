#pragma once
// Environment variables a test sets for the program's own reads (on Windows through the
// wide calls, which the program reads with, so that any letters survive).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace shiftover::testing {

// Sets `name` to a path, to UTF-8 text, or unsets it.
void set_env_path(const char* name, const std::filesystem::path& value);
void set_env_text(const char* name, const std::string& value);
void unset_env(const char* name);

// Every "NAME=value" of this process's environment, as programs it starts inherit it.
std::vector<std::string> environment_entries();

// Sets or unsets a variable for as long as the object lives, then puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::filesystem::path> old_;
};

}  // namespace shiftover::testing
