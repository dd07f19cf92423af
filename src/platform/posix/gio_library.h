#pragma once
// GIO (GLib's D-Bus client and main loop) loaded at run time, shared by the desktop's file
// chooser and the power request: the program starts and runs on a computer without it,
// and only the headers are needed to build.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <dlfcn.h>

namespace shiftover::platform::gio {

// The functions used, looked up in the library loaded at run time; the headers give only
// their types.
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the name of the member it declares.
#define SHIFTOVER_GIO_FN(name) decltype(&::name) name = nullptr
struct Functions {
    SHIFTOVER_GIO_FN(g_main_loop_new);
    SHIFTOVER_GIO_FN(g_main_loop_run);
    SHIFTOVER_GIO_FN(g_idle_add);
    SHIFTOVER_GIO_FN(g_idle_add_full);
    SHIFTOVER_GIO_FN(g_free);
    SHIFTOVER_GIO_FN(g_error_free);
    SHIFTOVER_GIO_FN(g_object_unref);
    SHIFTOVER_GIO_FN(g_filename_from_uri);
    SHIFTOVER_GIO_FN(g_variant_new);
    SHIFTOVER_GIO_FN(g_variant_new_string);
    SHIFTOVER_GIO_FN(g_variant_new_boolean);
    SHIFTOVER_GIO_FN(g_variant_new_bytestring);
    SHIFTOVER_GIO_FN(g_variant_get);
    SHIFTOVER_GIO_FN(g_variant_lookup);
    SHIFTOVER_GIO_FN(g_variant_unref);
    SHIFTOVER_GIO_FN(g_variant_builder_init);
    SHIFTOVER_GIO_FN(g_variant_builder_add);
    SHIFTOVER_GIO_FN(g_variant_builder_end);
    SHIFTOVER_GIO_FN(g_cancellable_new);
    SHIFTOVER_GIO_FN(g_cancellable_cancel);
    SHIFTOVER_GIO_FN(g_dbus_address_get_for_bus_sync);
    SHIFTOVER_GIO_FN(g_dbus_connection_new_for_address_sync);
    SHIFTOVER_GIO_FN(g_dbus_connection_close_sync);
    SHIFTOVER_GIO_FN(g_dbus_connection_get_unique_name);
    SHIFTOVER_GIO_FN(g_dbus_connection_call);
    SHIFTOVER_GIO_FN(g_dbus_connection_call_finish);
    SHIFTOVER_GIO_FN(g_dbus_connection_call_sync);
    SHIFTOVER_GIO_FN(g_dbus_connection_call_with_unix_fd_list_sync);
    SHIFTOVER_GIO_FN(g_dbus_connection_signal_subscribe);
    SHIFTOVER_GIO_FN(g_dbus_connection_signal_unsubscribe);
    SHIFTOVER_GIO_FN(g_unix_fd_list_get);
};
#undef SHIFTOVER_GIO_FN

// The functions, or null when GIO cannot be loaded here. Loaded once; any thread may ask.
const Functions* functions();

// Looks `name` up in `library` into `function`; false when it is not there.
template <class F>
bool look_up(void* library, F& function, const char* name) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

// A GVariant type from its text, without the checking function the header's macro calls
// (it lives in the library loaded at run time).
inline const GVariantType* variant_type(const char* text) { return reinterpret_cast<const GVariantType*>(text); }

// Whether a session bus is already there to use: the program never starts one (GLib
// would otherwise launch a bus of its own for an X11 session).
bool session_bus_exists();

// Whether the system bus can be there: an address is set, or its socket exists.
bool system_bus_exists();

// A private connection to the bus: closing it touches no other user of the bus, and a bus
// that goes away never ends the program. Null when the bus cannot be reached, or has not
// let the connection in within `limit_ms`: a bus that accepts and then says nothing is
// given up like a call to it that is not answered.
GDBusConnection* connect_private(GBusType type, int limit_ms);

// Closes and lets go of a connection made by connect_private.
void disconnect(GDBusConnection* bus);

}  // namespace shiftover::platform::gio
