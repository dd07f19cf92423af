#include "platform/power_request.h"

#include <unistd.h>

#include <string>

#include "platform/posix/gio_library.h"

namespace shiftover::platform {
namespace {

// A service that has not answered by then is given up: the work goes on without it.
constexpr int call_timeout_ms = 3000;

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr guint32 portal_inhibit_suspend = 4;

// A private connection to the bus, given up as a call is: a bus that lets the connection
// in but never answers must not hold the work up.
GDBusConnection* connect(GBusType type) { return gio::connect_private(type, call_timeout_ms); }

// logind's sleep inhibitor: the descriptor it hands back holds it until it is closed.
// -1 when there is no system bus, no logind, or logind refuses.
int inhibit_with_logind(const gio::Functions& g, const std::string& who, const std::string& why) {
    if (!gio::system_bus_exists()) return -1;
    GDBusConnection* bus = connect(G_BUS_TYPE_SYSTEM);
    if (bus == nullptr) return -1;
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g.g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g.g_variant_new("(ssss)", "sleep", who.c_str(), why.c_str(), "block"), gio::variant_type("(h)"),
        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &fds, nullptr, &error);
    int fd = -1;
    if (reply != nullptr) {
        gint32 index = -1;
        g.g_variant_get(reply, "(h)", &index);
        // A duplicate that is closed on exec: no program started later holds it.
        if (fds != nullptr && index >= 0) fd = g.g_unix_fd_list_get(fds, index, nullptr);
        g.g_variant_unref(reply);
    } else if (error != nullptr) {
        g.g_error_free(error);
    }
    if (fds != nullptr) g.g_object_unref(fds);
    gio::disconnect(bus);
    return fd;
}

}  // namespace

struct PowerRequest::Held {
    const gio::Functions* g = nullptr;
    int fd = -1;                            // logind's inhibitor
    GDBusConnection* portal_bus = nullptr;  // the desktop portal's request lives with this connection
    std::string portal_request;
};

namespace {

// The desktop portal's inhibitor (as inside a sandbox, where logind is out of reach). It is
// held by a request object the portal made for this connection, until that is closed or the
// connection ends.
bool inhibit_with_portal(PowerRequest::Held& held, const std::string& why) {
    const gio::Functions& g = *held.g;
    if (!gio::session_bus_exists()) return false;
    GDBusConnection* bus = connect(G_BUS_TYPE_SESSION);
    if (bus == nullptr) return false;
    GVariantBuilder options;
    g.g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g.g_variant_builder_add(&options, "{sv}", "reason", g.g_variant_new_string(why.c_str()));
    GError* error = nullptr;
    GVariant* reply = g.g_dbus_connection_call_sync(
        bus, portal_name, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit", "Inhibit",
        g.g_variant_new("(su@a{sv})", "", portal_inhibit_suspend, g.g_variant_builder_end(&options)),
        gio::variant_type("(o)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
    if (reply == nullptr) {
        if (error != nullptr) g.g_error_free(error);
        gio::disconnect(bus);
        return false;
    }
    const gchar* request = nullptr;
    g.g_variant_get(reply, "(&o)", &request);
    held.portal_request = request != nullptr ? request : "";
    g.g_variant_unref(reply);
    held.portal_bus = bus;
    return true;
}

}  // namespace

PowerRequest::PowerRequest(std::string_view who, std::string_view why) {
    const gio::Functions* g = gio::functions();
    if (g == nullptr) return;
    auto held = std::make_unique<Held>();
    held->g = g;
    const std::string why_text(why);
    held->fd = inhibit_with_logind(*g, std::string(who), why_text);
    if (held->fd >= 0 || inhibit_with_portal(*held, why_text)) held_ = std::move(held);
}

PowerRequest::~PowerRequest() {
    if (!held_) return;
    if (held_->fd >= 0) ::close(held_->fd);
    if (held_->portal_bus != nullptr) {
        const gio::Functions& g = *held_->g;
        if (!held_->portal_request.empty()) {
            GVariant* reply = g.g_dbus_connection_call_sync(
                held_->portal_bus, portal_name, held_->portal_request.c_str(), "org.freedesktop.portal.Request",
                "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
            if (reply != nullptr) g.g_variant_unref(reply);
        }
        // Closing the connection ends the request as well, should Close not have arrived.
        gio::disconnect(held_->portal_bus);
    }
}

std::string_view PowerRequest::way() const {
    if (!held_) return "";
    return held_->fd >= 0 ? "logind" : "portal";
}

}  // namespace shiftover::platform
