// The power request on Linux, against a logind and a desktop portal of the test's own on a
// private bus: what each is asked, which one holds the request, and that it is let go.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/power_request.h"
#include "platform/process.h"
#include "power_services.h"

namespace {

using namespace std::chrono_literals;
using shiftover::platform::PowerRequest;

constexpr const char* who = "Tallowick Shiftover";
constexpr const char* why = "Moving documents to ZARVO";

// Points the process's system and session buses at the private bus, or, for a bus that
// is not there, the system bus at a socket that does not exist and the session bus at
// nothing. Nothing else on this computer is reached.
void use_buses(const std::string& address, bool system, bool session) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", system ? address.c_str() : "unix:path=/nonexistent/system_bus_socket", 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    if (session)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

#define WITH_BUS(bus)          \
    powertest::PrivateBus bus; \
    if (!bus.up()) GTEST_SKIP() << "dbus-daemon could not start a private bus here"

TEST(PowerRequest, LogindHoldsASleepInhibitorUntilTheRequestEnds) {
    WITH_BUS(bus);
    use_buses(bus.address(), true, false);
    powertest::FakeLogind logind(bus.address());
    {
        const PowerRequest request(who, why);
        EXPECT_EQ(request.way(), "logind");
        const auto inhibits = logind.inhibits();
        ASSERT_EQ(inhibits.size(), 1u);
        EXPECT_EQ(inhibits[0].what, "sleep");
        EXPECT_EQ(inhibits[0].who, who);
        EXPECT_EQ(inhibits[0].why, why);
        EXPECT_EQ(inhibits[0].mode, "block");
        EXPECT_FALSE(logind.released(0, 0ms)) << "held while the request lives";
        // A program started meanwhile (the browser, a file chooser) must not inherit the
        // inhibitor and keep the computer awake after the request has ended.
        ASSERT_TRUE(shiftover::platform::start_program({"sh", "-c", "exec sleep 6 >/dev/null 2>&1"}));
    }
    EXPECT_TRUE(logind.released(0, 3s)) << "let go when the request ends, whatever was started meanwhile";
}

// Which service holds the request when logind cannot, and that it is let go in each case.
TEST(PowerRequest, FallsBackToThePortalAndThenToNothing) {
    enum class Logind { absent, refuses, grants };
    struct Case {
        const char* name;
        Logind logind;
        bool portal;
        bool system_bus;
        bool session_bus;
        const char* way;
    } const cases[] = {
        {"logind first, the portal not asked", Logind::grants, true, true, true, "logind"},
        {"logind refuses this session", Logind::refuses, true, true, true, "portal"},
        {"no logind on the system bus", Logind::absent, true, true, true, "portal"},
        {"no system bus, a portal on the session bus", Logind::absent, true, false, true, "portal"},
        {"no logind and no portal", Logind::absent, false, true, true, ""},
        {"logind refuses and there is no session bus", Logind::refuses, true, true, false, ""},
        {"no bus at all", Logind::absent, false, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WITH_BUS(bus);
        use_buses(bus.address(), c.system_bus, c.session_bus);
        std::optional<powertest::FakeLogind> logind;
        if (c.logind != Logind::absent) logind.emplace(bus.address(), c.logind == Logind::refuses);
        std::optional<powertest::FakeInhibitPortal> portal;
        if (c.portal) portal.emplace(bus.address());
        {
            const PowerRequest request(who, why);
            EXPECT_EQ(request.way(), c.way);
        }
        const std::string way = c.way;
        if (portal) {
            const auto inhibits = portal->inhibits();
            ASSERT_EQ(inhibits.size(), way == "portal" ? 1u : 0u);
            if (way == "portal") {
                EXPECT_EQ(inhibits[0].window, "");
                EXPECT_EQ(inhibits[0].flags, 4u) << "suspend only";
                EXPECT_EQ(inhibits[0].reason, why);
                EXPECT_TRUE(inhibits[0].closed) << "the portal's request is closed when the request ends";
            }
        }
        if (way == "logind") {
            EXPECT_TRUE(logind->released(0, 3s));
        }
    }
}

}  // namespace
