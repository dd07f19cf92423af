#include "platform/posix/gio_library.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace shiftover::platform::gio {
namespace {

#define SHIFTOVER_LOOK_UP(name) ok = look_up(library, f.name, #name) && ok

bool load(Functions& f) {
    void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    bool ok = true;
    SHIFTOVER_LOOK_UP(g_main_loop_new);
    SHIFTOVER_LOOK_UP(g_main_loop_run);
    SHIFTOVER_LOOK_UP(g_idle_add);
    SHIFTOVER_LOOK_UP(g_idle_add_full);
    SHIFTOVER_LOOK_UP(g_free);
    SHIFTOVER_LOOK_UP(g_error_free);
    SHIFTOVER_LOOK_UP(g_object_unref);
    SHIFTOVER_LOOK_UP(g_filename_from_uri);
    SHIFTOVER_LOOK_UP(g_variant_new);
    SHIFTOVER_LOOK_UP(g_variant_new_string);
    SHIFTOVER_LOOK_UP(g_variant_new_boolean);
    SHIFTOVER_LOOK_UP(g_variant_get);
    SHIFTOVER_LOOK_UP(g_variant_lookup);
    SHIFTOVER_LOOK_UP(g_variant_unref);
    SHIFTOVER_LOOK_UP(g_variant_builder_init);
    SHIFTOVER_LOOK_UP(g_variant_builder_add);
    SHIFTOVER_LOOK_UP(g_variant_builder_end);
    SHIFTOVER_LOOK_UP(g_bus_get_sync);
    SHIFTOVER_LOOK_UP(g_dbus_address_get_for_bus_sync);
    SHIFTOVER_LOOK_UP(g_dbus_connection_new_for_address_sync);
    SHIFTOVER_LOOK_UP(g_dbus_connection_close_sync);
    SHIFTOVER_LOOK_UP(g_dbus_connection_get_unique_name);
    SHIFTOVER_LOOK_UP(g_dbus_connection_set_exit_on_close);
    SHIFTOVER_LOOK_UP(g_dbus_connection_call);
    SHIFTOVER_LOOK_UP(g_dbus_connection_call_finish);
    SHIFTOVER_LOOK_UP(g_dbus_connection_call_sync);
    SHIFTOVER_LOOK_UP(g_dbus_connection_call_with_unix_fd_list_sync);
    SHIFTOVER_LOOK_UP(g_dbus_connection_signal_subscribe);
    SHIFTOVER_LOOK_UP(g_dbus_connection_signal_unsubscribe);
    SHIFTOVER_LOOK_UP(g_unix_fd_list_get);
    return ok;
}
#undef SHIFTOVER_LOOK_UP

bool is_socket(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

const Functions* functions() {
    static const Functions* const loaded = [] {
        static Functions f;
        return load(f) ? &f : nullptr;
    }();
    return loaded;
}

bool session_bus_exists() {
    if (set("DBUS_SESSION_BUS_ADDRESS")) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime == '/' && is_socket(std::string(runtime) + "/bus");
}

bool system_bus_exists() {
    return set("DBUS_SYSTEM_BUS_ADDRESS") || is_socket("/run/dbus/system_bus_socket") ||
           is_socket("/var/run/dbus/system_bus_socket");
}

}  // namespace shiftover::platform::gio
