#pragma once
// D-Bus for the tests of the desktop's services on Linux (tests/dialogs, tests/power): a
// message bus of the test's own, and service objects on it, each served by a GLib main loop
// on a thread of its own. Not a test area: each area compiles bus.cpp into its program.
#include <gio/gio.h>
#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bustest {

// A message bus of the test's own (dbus-daemon with a configuration of its own, on a socket in
// a folder of its own), ended and its folder removed with the object. Anyone may own a name
// and call anything on it: only the test's own services are there.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    bool up() const;
    const std::string& address() const { return address_; }

private:
    std::filesystem::path dir_;
    std::string address_;
    pid_t pid_ = -1;
};

// A bus address whose server lets every connection in and then says nothing, as a bus that
// has hung does: a listening socket in a folder of its own, ended with the object.
class SilentBus {
public:
    SilentBus();
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;
    bool up() const { return listener_ >= 0; }
    const std::string& address() const { return address_; }
    // How many connections it has let in so far.
    int connections() const;
    // How many of them the other side has not closed yet.
    int open_connections() const;

private:
    std::filesystem::path dir_;
    std::string address_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};  // a pipe: writing to it ends the thread
    std::vector<int> accepted_;
    mutable std::mutex lock_;
    std::thread thread_;
};

// One service object on the bus, served by a GLib main loop on a thread of its own.
class BusService {
public:
    virtual ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

protected:
    BusService() = default;
    // Connects, registers `introspection`'s first interface at `path` and owns `name`;
    // called by the derived constructor once the object is whole, and stop() by its
    // destructor.
    void start(const std::string& address, const char* name, const char* path, const char* introspection);
    void stop();
    virtual void on_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation,
                         const std::string& object_path) = 0;
    // A property's value, or null for none.
    virtual GVariant* on_get(const std::string&) { return nullptr; }
    // Registers one more object with `introspection`'s first interface (called from on_call).
    void register_object(const std::string& path, const char* introspection);
    GDBusConnection* connection() const { return connection_; }

private:
    static void dispatch(GDBusConnection*, const gchar*, const gchar* object_path, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                  GError**, gpointer self);
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
};

}  // namespace bustest
