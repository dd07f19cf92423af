/*
 * Runs the D-Bus ends that tests talk to: a real dbus-daemon in a child process, a socket that
 * accepts and stays mute, and service objects answering on a GLib loop. The two buses each make a
 * folder under the temporary directory, publish a unix:path address in it and remove it on
 * destruction. A service takes such an address, connects on its own thread and registers its
 * object before asking for its name. Calls then arrive on that thread and go through static
 * callbacks to the derived class. Setup failures are not thrown by the buses' own checks, so
 * callers ask up() before relying on an address.
 */
#include "bus.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/path_text.h"

namespace bustest {

namespace fs = std::filesystem;

PrivateBus::PrivateBus() {
    using shiftover::platform::path_display;
    // The process id keeps test programs running side by side in separate folders. Within one
    // process the path is the same each time, so only one such bus can be alive at once.
    dir_ = fs::temp_directory_path() /
           shiftover::platform::path_from_utf8("shiftover-bus-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const fs::path socket = dir_ / "bus";
    address_ = "unix:path=" + path_display(socket);
    const fs::path config = dir_ / "bus.conf";
    // The stream is a temporary, closed at the end of this statement, so the configuration is on
    // disk before the daemon is started to read it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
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
    // With --nofork the daemon stays the very process whose id is kept here, so the destructor can
    // signal it and wait for it. If the program can't be started, the child leaves through _exit,
    // which skips the exit handlers and stdio buffers copied from the test.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + path_display(config)).c_str(), "--nofork",
                 "--nopidfile", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The daemon creates its socket some time after the fork. This looks up to 200 times, 25 ms
    // apart, so about 5 seconds at most, then returns whether or not the socket appeared.
    for (int i = 0; i < 200 && !up(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

PrivateBus::~PrivateBus() {
    // A failed fork leaves -1 here, and kill with -1 would signal every process the user may
    // signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    // The overload with an error code reports a failed removal there instead of throwing out of a
    // destructor.
    fs::remove_all(dir_, ignored);
}

bool PrivateBus::up() const { return fs::exists(dir_ / "bus"); }

SilentBus::SilentBus() {
    using shiftover::platform::path_display;
    dir_ = fs::temp_directory_path() /
           shiftover::platform::path_from_utf8("shiftover-silent-bus-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const fs::path socket = dir_ / "bus";
    address_ = "unix:path=" + path_display(socket);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // The path and its terminating zero must both fit in sun_path, hence >= rather than >. Each
    // early return leaves listener_ at -1, which up() reports as false.
    if (socket.native().size() >= sizeof(where.sun_path) || ::pipe(stop_) != 0) return;
    std::memcpy(where.sun_path, socket.c_str(), socket.native().size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return;
    }
    // Set before the thread starts, since the thread reads it without the lock.
    listener_ = fd;
    thread_ = std::thread([this] {
        for (;;) {
            pollfd watched[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // No timeout: the thread sleeps until a client connects or the destructor writes to
            // the pipe.
            if (::poll(watched, 2, -1) < 0) continue;
            // Looked at before the listener, so a waiting client can't delay the end.
            if (watched[1].revents != 0) return;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard held(lock_);
            accepted_.push_back(client);  // kept open, never written to
        }
    });
}

SilentBus::~SilentBus() {
    if (thread_.joinable()) {
        const char stop = 1;
        (void)!::write(stop_[1], &stop, 1);
        thread_.join();
    }
    // The thread has been joined, so nothing else touches the list and the lock isn't needed.
    for (const int fd : accepted_) ::close(fd);
    for (const int fd : {listener_, stop_[0], stop_[1]})
        if (fd >= 0) ::close(fd);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

// A client's connect can succeed while it still waits in the listen queue, so this count may trail
// it briefly.
int SilentBus::connections() const {
    std::lock_guard held(lock_);
    return static_cast<int>(accepted_.size());
}

int SilentBus::open_connections() const {
    std::lock_guard held(lock_);
    int open = 0;
    for (const int fd : accepted_) {
        // What the client wrote is read and dropped (never answered) until nothing is left:
        // an end of the stream means it closed.
        char drop[256];
        ssize_t n = 0;
        // MSG_DONTWAIT keeps an idle client from blocking the call. After 300 bytes from a client
        // still connected, the reads give 256, 44 and then EAGAIN, which counts as open; a closed
        // one ends with 0 and does not.
        while ((n = ::recv(fd, drop, sizeof drop, MSG_DONTWAIT)) > 0) {
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++open;
    }
    return open;
}

// The derived part, and on_call with it, is already gone here. After the derived destructor's own
// stop() this one returns at once.
BusService::~BusService() { stop(); }

void BusService::start(const std::string& address, const char* name, const char* path, const char* introspection) {
    std::mutex lock;
    std::condition_variable cv;
    bool ready = false;
    // Captures start()'s locals and arguments by reference, so the thread may use them only until
    // it has reported ready.
    thread_ = std::thread([&] {
        context_ = g_main_context_new();
        // GLib delivers an object's calls to the context that was the thread's default at
        // registration, so this must come before register_object.
        g_main_context_push_thread_default(context_);
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection_ != nullptr) {
            register_object(path, introspection);
            // Asked for after the object is registered, so a client that sees the name finds the
            // object there. The call waits at most 5 seconds.
            GVariant* owned = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", name, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (owned != nullptr) g_variant_unref(owned);
        }
        // Made even without a connection, so start() still returns and stop() has a loop to quit.
        loop_ = g_main_loop_new(context_, FALSE);
        {
            // Told under the lock: once `ready` is seen, start() returns and `cv` is gone.
            std::lock_guard held(lock);
            ready = true;
            cv.notify_all();
        }
        g_main_loop_run(loop_);
    });
    std::unique_lock held(lock);
    cv.wait(held, [&] { return ready; });
}

void BusService::stop() {
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    // The loop, connection and context are released only after the thread that uses them has
    // ended.
    thread_.join();
    g_main_loop_unref(loop_);
    if (connection_ != nullptr) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    g_main_context_unref(context_);
}

void BusService::register_object(const std::string& path, const char* introspection) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable{&BusService::dispatch, &BusService::get_property, nullptr, {}};
    // Passes this as the user data that both callbacks cast back, so the service must outlive the
    // registration.
    g_dbus_connection_register_object(connection_, path.c_str(), node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
}

void BusService::dispatch(GDBusConnection*, const gchar*, const gchar* object_path, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<BusService*>(self)->on_call(method, parameters, invocation, object_path);
}

// Only the property's name is passed on, not the object path, so objects registered by one service
// share their property values.
GVariant* BusService::get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError**, gpointer self) {
    return static_cast<BusService*>(self)->on_get(property);
}

}  // namespace bustest
