#include "bus_services.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>

#include "platform/path_text.h"

namespace powertest {

namespace fs = std::filesystem;

PrivateBus::PrivateBus() {
    using shiftover::platform::path_display;
    // The process id in the name keeps test processes that run at the same time apart.
    dir_ = fs::temp_directory_path() /
           shiftover::platform::path_from_utf8("shiftover-system-bus-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const fs::path socket = dir_ / "system_bus_socket";
    address_ = "unix:path=" + path_display(socket);
    // A bus of the system's kind that lets anyone own a name and call anything: only this
    // test's own services are on it.
    const fs::path config = dir_ / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>system</type>\n"
                             "  <listen>"
                          << address_
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow user=\"*\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    // --nofork keeps the daemon in this very child, so pid_ stays the process to stop later. If
    // the daemon can't be started, _exit ends the child without running the parent's exit handlers
    // a second time.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + path_display(config)).c_str(), "--nofork",
                 "--nopidfile", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Waits up to 200 times 25 ms, so 5 seconds, for the socket to appear. The constructor returns
    // either way, and up() tells which it was.
    for (int i = 0; i < 200 && !up(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

PrivateBus::~PrivateBus() {
    // A failed fork leaves -1, and kill with -1 would signal every process it may reach. Waiting
    // after the signal reaps the child and makes sure the daemon has ended before its folder is
    // removed.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

bool PrivateBus::up() const { return fs::exists(dir_ / "system_bus_socket"); }

BusService::~BusService() { stop(); }

// Connects and claims the name on a new thread, and returns only once that has been tried, so a
// test can call the service right afterwards.
void BusService::start(const std::string& address, const char* name, const char* path, const char* introspection) {
    std::mutex lock;
    std::condition_variable cv;
    bool ready = false;
    thread_ = std::thread([&] {
        context_ = g_main_context_new();
        // GDBus delivers calls in the default context of the thread that registers the object.
        // This must therefore come before register_object, so that calls run on this thread's
        // loop.
        g_main_context_push_thread_default(context_);
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection_ != nullptr) {
            // The object is registered before the name is requested, so a client that sees the
            // name also finds the object behind it.
            register_object(path, introspection);
            GVariant* owned = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", name, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (owned != nullptr) g_variant_unref(owned);
        }
        loop_ = g_main_loop_new(context_, FALSE);
        {
            std::lock_guard held(lock);
            ready = true;
        }
        cv.notify_all();
        g_main_loop_run(loop_);
    });
    std::unique_lock held(lock);
    cv.wait(held, [&] { return ready; });
}

void BusService::stop() {
    // Makes a second call harmless: derived destructors stop the service first, and the base
    // destructor then calls stop again.
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    // The loop and connection are released only after the join, as the thread uses them until
    // then.
    thread_.join();
    g_main_loop_unref(loop_);
    if (connection_ != nullptr) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    g_main_context_unref(context_);
}

// Offers the first interface in the XML at this path. Passing this as user data is how dispatch
// finds its way back to the service.
void BusService::register_object(const std::string& path, const char* introspection) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable{&BusService::dispatch, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, path.c_str(), node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(node);
}

void BusService::dispatch(GDBusConnection*, const gchar*, const gchar* object_path, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<BusService*>(self)->on_call(method, parameters, invocation, object_path);
}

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
    // The thread must end while this class is still whole, since it calls on_call and adds to
    // inhibits_. After that the list can be read without the lock.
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
    // The & forms lend pointers into parameters and copy nothing, so there is nothing to free.
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    inhibit.what = what;
    inhibit.who = who;
    inhibit.why = why;
    inhibit.mode = mode;
    int ends[2];
    // The caller gets the write end as its lock and the service keeps the read end. When the last
    // copy of the write end closes, the read end reports a hang-up. O_CLOEXEC keeps a program
    // started meanwhile from holding a copy open.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no pipe");
        return;
    }
    inhibit.watch = ends[0];
    GUnixFDList* fds = g_unix_fd_list_new();
    // Because the list has its own copy, the original must be closed below, or the pipe would
    // never hang up however soon the caller let go.
    const gint index = g_unix_fd_list_append(fds, ends[1], nullptr);  // keeps a copy of its own
    ::close(ends[1]);
    {
        // Recorded before the reply, so a caller that has its answer will also find the entry in
        // inhibits().
        std::lock_guard held(lock_);
        inhibits_.push_back(inhibit);
    }
    // The h value is an index into the list, not a descriptor.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), fds);
    g_object_unref(fds);
}

std::vector<FakeLogind::Inhibit> FakeLogind::inhibits() const {
    std::lock_guard held(lock_);
    return inhibits_;
}

// Waits up to the limit for the n-th lock to be let go, and gives false for an entry that does not
// exist. The mutex is released before the wait so the service can go on recording calls.
bool FakeLogind::released(std::size_t n, std::chrono::milliseconds limit) const {
    int watch = -1;
    {
        std::lock_guard held(lock_);
        if (n >= inhibits_.size()) return false;
        watch = inhibits_[n].watch;
    }
    // No events are asked for, because poll reports POLLHUP regardless.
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
            // Close carries no arguments, so the object path it was called on is what identifies
            // the request.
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
    // window is only borrowed, but @ hands over a reference to options, which is released below
    // once the reason has been read.
    g_variant_get(parameters, "(&su@a{sv})", &window, &inhibit.flags, &options);
    inhibit.window = window;
    const gchar* reason = nullptr;
    if (g_variant_lookup(options, "reason", "&s", &reason)) inhibit.reason = reason;
    g_variant_unref(options);
    {
        std::lock_guard held(lock_);
        // Entries are never removed, so the current size gives a unique path: the first is
        // inhibit0, the next inhibit1.
        inhibit.request = "/org/freedesktop/portal/desktop/request/test/inhibit" + std::to_string(inhibits_.size());
        inhibits_.push_back(inhibit);
    }
    // Registered before the reply, so the caller can close the request as soon as it learns the
    // path. This runs on the service's own thread, so Close arrives there too.
    register_object(inhibit.request, request_introspection);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", inhibit.request.c_str()));
}

std::vector<FakeInhibitPortal::Inhibit> FakeInhibitPortal::inhibits() const {
    std::lock_guard held(lock_);
    return inhibits_;
}

}  // namespace powertest
