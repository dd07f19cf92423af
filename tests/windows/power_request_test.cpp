// Keeping the computer awake on Windows: the power request made, set and ended with the
// system's calls, and held by a sending run while it is active. Wine answers that it has no
// power requests, so what is asked is seen through calls of the test's own.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gated_run.h"
#include "platform/power_request.h"
#include "platform/temp_folder.h"
#include "platform/windows/power_calls.h"

namespace {

using shiftover::platform::PowerCalls;
using shiftover::platform::PowerRequest;

// What the calls were asked, in order; one request at a time in these tests.
struct Recorded {
    std::vector<std::string> calls;
    std::wstring reason;
    ULONG version = 99;
    DWORD flags = 0;
    bool create_fails = false;
    bool set_fails = false;
};
Recorded recorded;
HANDLE const fake_handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x5150));

std::string type_name(POWER_REQUEST_TYPE type) {
    return type == PowerRequestSystemRequired ? "system" : "other " + std::to_string(static_cast<int>(type));
}
std::string handle_name(HANDLE handle) { return handle == fake_handle ? "request" : "another handle"; }

HANDLE WINAPI record_create(PREASON_CONTEXT context) {
    recorded.calls.push_back("create");
    recorded.version = context->Version;
    recorded.flags = context->Flags;
    if (context->Flags == POWER_REQUEST_CONTEXT_SIMPLE_STRING) recorded.reason = context->Reason.SimpleReasonString;
    return recorded.create_fails ? INVALID_HANDLE_VALUE : fake_handle;
}
BOOL WINAPI record_set(HANDLE handle, POWER_REQUEST_TYPE type) {
    recorded.calls.push_back("set " + type_name(type) + " on " + handle_name(handle));
    return recorded.set_fails ? FALSE : TRUE;
}
BOOL WINAPI record_clear(HANDLE handle, POWER_REQUEST_TYPE type) {
    recorded.calls.push_back("clear " + type_name(type) + " on " + handle_name(handle));
    return TRUE;
}
BOOL WINAPI record_close(HANDLE handle) {
    recorded.calls.push_back("close " + handle_name(handle));
    return TRUE;
}

// The test's calls in place of the system's for the life of the object.
class RecordingCalls {
public:
    RecordingCalls() : saved_(shiftover::platform::power_calls()) {
        recorded = Recorded{};
        shiftover::platform::power_calls() = PowerCalls{record_create, record_set, record_clear, record_close};
    }
    ~RecordingCalls() { shiftover::platform::power_calls() = saved_; }

private:
    PowerCalls saved_;
};

TEST(PowerRequest, SystemRequiredWithTheReasonUntilTheRequestEnds) {
    struct Case {
        const char* name;
        bool create_fails;
        bool set_fails;
        const char* way;
        std::vector<std::string> while_held;
        std::vector<std::string> after;
    } const cases[] = {
        {"held and ended",
         false,
         false,
         "windows",
         {"create", "set system on request"},
         {"create", "set system on request", "clear system on request", "close request"}},
        {"the request cannot be made", true, false, "", {"create"}, {"create"}},
        {"the request cannot be set",
         false,
         true,
         "",
         {"create", "set system on request", "close request"},
         {"create", "set system on request", "close request"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingCalls calls;
        recorded.create_fails = c.create_fails;
        recorded.set_fails = c.set_fails;
        {
            const PowerRequest request("Tallowick Shiftover", "Moving documents to ZARVO");
            EXPECT_EQ(request.way(), c.way);
            EXPECT_EQ(recorded.calls, c.while_held);
        }
        EXPECT_EQ(recorded.calls, c.after);
        EXPECT_EQ(recorded.version, static_cast<ULONG>(POWER_REQUEST_CONTEXT_VERSION));
        EXPECT_EQ(recorded.flags, static_cast<DWORD>(POWER_REQUEST_CONTEXT_SIMPLE_STRING));
        EXPECT_EQ(recorded.reason, L"Moving documents to ZARVO");
    }
}

// With the system's own calls: held on Windows; under Wine, which has no power requests
// (ERROR_CALL_NOT_IMPLEMENTED), nothing is held and the caller goes on.
TEST(PowerRequest, TheSystemsOwnCalls) {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const bool wine = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    const PowerRequest request("Tallowick Shiftover", "Moving documents to ZARVO");
    EXPECT_EQ(request.way(), wine ? "" : "windows");
}

TEST(SendingKeepsAwake, HeldWhileTheRunIsActiveAndLetGoWhenItReturns) {
    const auto copies = shiftover::platform::system_temp_folder() /
                        shiftover::platform::path_from_utf8("shiftover-power-" +
                                                            std::to_string(::GetCurrentProcessId()));
    for (const auto& c : powertest::gated_cases) {
        SCOPED_TRACE(c.name);
        const RecordingCalls calls;
        powertest::run_gated(c, copies, [] {
            EXPECT_EQ(recorded.calls, (std::vector<std::string>{"create", "set system on request"}));
            EXPECT_EQ(recorded.reason, L"Moving documents to ZARVO");
        });
        EXPECT_EQ(recorded.calls, (std::vector<std::string>{"create", "set system on request",
                                                            "clear system on request", "close request"}));
    }
    std::error_code ignored;
    std::filesystem::remove_all(copies, ignored);
}

}  // namespace
