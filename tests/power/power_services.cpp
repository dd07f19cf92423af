/*
 * Plays the two D-Bus services that can grant an inhibitor and keeps a record of each grant for
 * the test to read. Calls reach on_call on the service's own thread while the test reads from
 * another, so the records are shared under lock_ and handed out as copies. The end of a grant
 * shows in two ways: logind's as a hang-up on a pipe, the portal's as a Close call on the request
 * object it answered with.
 */
#include "power_services.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

namespace powertest {

// --- logind ---------------------------------------------------------------------------

namespace {

constexpr const char* logind_introspection = R"(
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" name="what" direction="in"/>
      <arg type="s" name="who" direction="in"/>
      <arg type="s" name="why" direction="in"/>
      <arg type="s" name="mode" direction="in"/>
      <arg type="h" name="pipe_fd" direction="out"/>
    </method>
  </interface>
</node>)";

}  // namespace

FakeLogind::FakeLogind(const std::string& address, bool refuse) : refuse_(refuse) {
    start(address, "org.freedesktop.login1", "/org/freedesktop/login1", logind_introspection);
}

FakeLogind::~FakeLogind() {
    // Comes first: the loop below reads inhibits_ without the lock, so no call may still be adding
    // to it.
    stop();
    for (const auto& inhibit : inhibits_) ::close(inhibit.watch);
}

void FakeLogind::on_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation,
                         const std::string&) {
    if (method != "Inhibit") return;
    if (refuse_) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "Permission denied");
        return;
    }
    Inhibit inhibit;
    const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    // "&s" lends pointers into parameters, so the strings are copied into the record and nothing
    // is freed here.
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    inhibit.what = what;
    inhibit.who = who;
    inhibit.why = why;
    inhibit.mode = mode;
    int ends[2];
    // Close-on-exec keeps a program started by this process from inheriting the writing end, which
    // would hold the pipe open and hide the release.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no pipe");
        return;
    }
    inhibit.watch = ends[0];
    GUnixFDList* fds = g_unix_fd_list_new();
    const gint index = g_unix_fd_list_append(fds, ends[1], nullptr);  // keeps a copy of its own
    ::close(ends[1]);
    {
        // Recorded before the reply goes out, so a caller that has its answer already finds the
        // call in inhibits().
        std::lock_guard held(lock_);
        inhibits_.push_back(inhibit);
    }
    // "h" carries a position in the descriptor list, not a descriptor: with one entry it is 0.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), fds);
    g_object_unref(fds);
}

std::vector<FakeLogind::Inhibit> FakeLogind::inhibits() const {
    std::lock_guard held(lock_);
    return inhibits_;
}

bool FakeLogind::released(std::size_t n, std::chrono::milliseconds limit) const {
    int watch = -1;
    {
        // Held only to copy the descriptor; the wait below would otherwise block on_call and
        // inhibits() for up to `limit`.
        std::lock_guard held(lock_);
        if (n >= inhibits_.size()) return false;
        watch = inhibits_[n].watch;
    }
    // No events are requested because poll reports POLLHUP regardless. A limit of 0ms looks once;
    // a timeout returns 0 and so gives false.
    pollfd end{watch, 0, 0};
    return ::poll(&end, 1, static_cast<int>(limit.count())) == 1 && (end.revents & POLLHUP) != 0;
}

// --- the desktop portal ---------------------------------------------------------------

namespace {

constexpr const char* portal_introspection = R"(
<node>
  <interface name="org.freedesktop.portal.Inhibit">
    <method name="Inhibit">
      <arg type="s" name="window" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
</node>)";

constexpr const char* request_introspection = R"(
<node>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
</node>)";

}  // namespace

FakeInhibitPortal::FakeInhibitPortal(const std::string& address) {
    start(address, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", portal_introspection);
}

FakeInhibitPortal::~FakeInhibitPortal() { stop(); }

void FakeInhibitPortal::on_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                const std::string& object_path) {
    if (method == "Close") {
        {
            std::lock_guard held(lock_);
            for (auto& inhibit : inhibits_)
                if (inhibit.request == object_path) inhibit.closed = true;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (method != "Inhibit") return;
    Inhibit inhibit;
    const gchar* window = nullptr;
    GVariant* options = nullptr;
    // "@a{sv}" gives a new reference, released below only after the reason, which points into it,
    // has been copied.
    g_variant_get(parameters, "(&su@a{sv})", &window, &inhibit.flags, &options);
    inhibit.window = window;
    const gchar* reason = nullptr;
    if (g_variant_lookup(options, "reason", "&s", &reason)) inhibit.reason = reason;
    g_variant_unref(options);
    {
        std::lock_guard held(lock_);
        // Numbered by the records so far: inhibit0, then inhibit1. Entries are never removed, so
        // no path repeats, and Close can find its record by path.
        inhibit.request = "/org/freedesktop/portal/desktop/request/test/inhibit" + std::to_string(inhibits_.size());
        inhibits_.push_back(inhibit);
    }
    // Registered before the reply, so the caller can close the request as soon as it learns the
    // path.
    register_object(inhibit.request, request_introspection);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", inhibit.request.c_str()));
}

std::vector<FakeInhibitPortal::Inhibit> FakeInhibitPortal::inhibits() const {
    std::lock_guard held(lock_);
    return inhibits_;
}

}  // namespace powertest
