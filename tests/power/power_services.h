#pragma once
// Stand-ins for the services the power request talks to, on a bus of the test's own:
// logind's Manager and the desktop portal's Inhibit. Each records what it was asked.
#include <gio/gio.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "bus.h"

namespace powertest {

using bustest::BusService;
using bustest::PrivateBus;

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
