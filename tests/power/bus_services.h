#pragma once
// Stand-ins for the system services the power request talks to: a message bus of the
// test's own (dbus-daemon with its own configuration), logind's Manager and the desktop
// portal's Inhibit on it. Each records what it was asked.
#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace powertest {

// A bus on a socket in a folder of its own, ended (and its folder removed) with the object.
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
    // Registers one more object with `introspection`'s first interface (called from on_call).
    void register_object(const std::string& path, const char* introspection);
    GDBusConnection* connection() const { return connection_; }

private:
    static void dispatch(GDBusConnection*, const gchar*, const gchar* object_path, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
};

// org.freedesktop.login1.Manager.Inhibit: hands out the writing end of a pipe and keeps the
// reading end, which sees the end of the file once every copy of the inhibitor is closed.
class FakeLogind : public BusService {
public:
    struct Inhibit {
        std::string what, who, why, mode;
        int watch = -1;  // the reading end
    };
    // `refuse`: answer every Inhibit with an access error, as logind does for a session
    // that may not block sleep.
    FakeLogind(const std::string& address, bool refuse = false);
    ~FakeLogind() override;
    std::vector<Inhibit> inhibits() const;
    // Whether the inhibitor of the n-th call has been released, waiting at most `limit`.
    bool released(std::size_t n, std::chrono::milliseconds limit) const;

private:
    void on_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 const std::string& object_path) override;
    bool refuse_;
    mutable std::mutex lock_;
    std::vector<Inhibit> inhibits_;
};

// org.freedesktop.portal.Inhibit: answers with a request object per call and records
// when that object is closed.
class FakeInhibitPortal : public BusService {
public:
    struct Inhibit {
        std::string window;
        guint32 flags = 0;
        std::string reason;
        std::string request;  // the object it answered with
        bool closed = false;
    };
    explicit FakeInhibitPortal(const std::string& address);
    ~FakeInhibitPortal() override;
    std::vector<Inhibit> inhibits() const;

private:
    void on_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 const std::string& object_path) override;
    mutable std::mutex lock_;
    std::vector<Inhibit> inhibits_;
};

}  // namespace powertest
