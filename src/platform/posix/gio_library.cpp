/*
 * Loads GIO at run time into a table of function pointers and uses it to make private bus
 * connections within a time limit. The table is loaded on first use, and the connecting code calls
 * GLib only through it. Connecting blocks, so it runs on a detached thread that shares an Attempt
 * with the waiting caller. The Attempt's lock settles who owns the result: the caller if it came
 * in time, otherwise the thread, which closes it.
 */
#include "platform/posix/gio_library.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace shiftover::platform::gio {
namespace {

// The lookup stands left of `&&`, so it runs even after an earlier one failed; a single missing
// function still makes the whole load fail.
#define SHIFTOVER_LOOK_UP(name) ok = look_up(library, f.name, #name) && ok

bool load(Functions& f) {
    // The handle is never closed, since the pointers in `f` must stay valid for the rest of the
    // run.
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
    SHIFTOVER_LOOK_UP(g_variant_new_bytestring);
    SHIFTOVER_LOOK_UP(g_variant_get);
    SHIFTOVER_LOOK_UP(g_variant_lookup);
    SHIFTOVER_LOOK_UP(g_variant_unref);
    SHIFTOVER_LOOK_UP(g_variant_builder_init);
    SHIFTOVER_LOOK_UP(g_variant_builder_add);
    SHIFTOVER_LOOK_UP(g_variant_builder_end);
    SHIFTOVER_LOOK_UP(g_cancellable_new);
    SHIFTOVER_LOOK_UP(g_cancellable_cancel);
    SHIFTOVER_LOOK_UP(g_dbus_address_get_for_bus_sync);
    SHIFTOVER_LOOK_UP(g_dbus_connection_new_for_address_sync);
    SHIFTOVER_LOOK_UP(g_dbus_connection_close_sync);
    SHIFTOVER_LOOK_UP(g_dbus_connection_get_unique_name);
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

// A variable set to an empty value counts as not set.
bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// One connection being made, shared by the thread that makes it and the one that waits
// for it: whichever is last lets it go.
struct Attempt {
    const Functions* g = nullptr;
    GCancellable* cancellable = nullptr;
    // Guards `done`, `abandoned` and `bus`, which both threads touch; `g` and `cancellable` are
    // set before the thread starts and not changed after.
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool abandoned = false;  // the waiter gave up: the connection, if made, is closed
    GDBusConnection* bus = nullptr;

    // Runs on whichever thread drops the last reference, so the cancellable outlives both the
    // connecting calls and the caller's cancel.
    ~Attempt() {
        if (cancellable != nullptr) g->g_object_unref(cancellable);
    }
};

void make_connection(const std::shared_ptr<Attempt>& attempt, GBusType type) {
    const Functions& g = *attempt->g;
    GError* error = nullptr;
    GDBusConnection* bus = nullptr;
    // Without an address `bus` stays null, and the attempt still ends as done, so the caller need
    // not wait out the limit.
    if (gchar* address = g.g_dbus_address_get_for_bus_sync(type, attempt->cancellable, &error)) {
        bus = g.g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, attempt->cancellable, &error);
        g.g_free(address);
    }
    if (error != nullptr) g.g_error_free(error);
    bool abandoned = false;
    {
        // Reading `abandoned` and handing over `bus` under one lock means that exactly one side
        // ends up with the connection.
        std::lock_guard held(attempt->lock);
        abandoned = attempt->abandoned;
        if (!abandoned) attempt->bus = bus;
        attempt->done = true;
        attempt->ended.notify_all();
    }
    // Done outside the lock, because closing is a blocking call.
    if (abandoned && bus != nullptr) disconnect(bus);
}

}  // namespace

GDBusConnection* connect_private(GBusType type, int limit_ms) {
    const Functions* g = functions();
    if (g == nullptr) return nullptr;
    auto attempt = std::make_shared<Attempt>();
    attempt->g = g;
    attempt->cancellable = g->g_cancellable_new();
    // GLib's constructor waits on the bus without a limit of its own (and part of it, the
    // bus's greeting, cannot be cancelled): it runs on a thread of its own, and a bus that
    // has not answered in time is left to it, cancelled.
    try {
        // The thread gets its own copy of the shared pointer, so the Attempt stays alive after
        // this function has returned.
        std::thread(make_connection, attempt, type).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    {
        std::unique_lock held(attempt->lock);
        // The predicate covers spurious wake-ups and a thread that finished before the wait began.
        // A finished attempt may still give null.
        if (attempt->ended.wait_for(held, std::chrono::milliseconds(limit_ms), [&] { return attempt->done; }))
            return attempt->bus;
        // Set under the same lock as the failed wait, so a thread that finishes from now on sees
        // it and closes its connection itself.
        attempt->abandoned = true;
    }
    g->g_cancellable_cancel(attempt->cancellable);
    return nullptr;
}

// The table is not checked for null: a connection can only exist if the library was loaded. The
// close blocks, and its errors are ignored.
void disconnect(GDBusConnection* bus) {
    const Functions* g = functions();
    g->g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g->g_object_unref(bus);
}

// The static is initialised once even when several threads call at the same time. A failed load is
// remembered too, so later calls return null without another try.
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
    // Only an absolute directory counts: "/run/user/1000" leads to a check for a socket at
    // "/run/user/1000/bus".
    return runtime != nullptr && *runtime == '/' && is_socket(std::string(runtime) + "/bus");
}

bool system_bus_exists() {
    return set("DBUS_SYSTEM_BUS_ADDRESS") || is_socket("/run/dbus/system_bus_socket") ||
           is_socket("/var/run/dbus/system_bus_socket");
}

}  // namespace shiftover::platform::gio
