/*
 * Changes an environment variable for a scope: the old value is read before the new one is set,
 * and put back on destruction.
 */
#include "support/environment.h"

#include "platform/environment.h"

namespace shiftover::testing {

// Only the pointer `name` is kept, so its text must outlive the object.
ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value)
    : name_(name), old_(platform::env_path(name)) {
    if (value)
        set_env_text(name, *value);
    else
        unset_env(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        set_env_path(name_, *old_);
    else
        unset_env(name_);
}

}  // namespace shiftover::testing
