/*
 * Takes UI Automation client steps in a second copy of this program and reports how far it came.
 * run_this_program starts the copy with its output on a pipe; in the copy, run_child_mode picks
 * the mode and act writes a line before each step. If the exit code is that of an unimplemented
 * call, unimplemented_call reads the call's name from the last such line, so the wording in step
 * and the mark searched for must stay the same.
 */
#include "access_child.h"

#include <cstdio>
#include <cstdlib>

#include "access_pages.h"
#include "platform/accessibility.h"
#include "platform/windows/win_text.h"
#include "uia_client.h"

namespace shiftover::testing {

std::optional<std::string> ChildRun::unimplemented_call() const {
    if (exit_code != unimplemented_call_exception) return std::nullopt;
    const std::string mark = "calling ";
    // The last mark counts, since the calls named before it returned. From "calling UiaNavigate",
    // a line end and "calling InvokePattern_Invoke" the answer is InvokePattern_Invoke; without a
    // line end after it, the rest of the output is taken.
    const auto at = output.rfind(mark);
    if (at == std::string::npos) return std::string("an unknown call");
    const auto end = output.find_first_of("\r\n", at);
    return output.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size());
}

ChildRun run_this_program(const std::vector<std::wstring>& arguments) {
    ChildRun run;
    // Stays at 0xFFFFFFFF, with no output, when the pipe or the process cannot be made, so that
    // this does not pass for success.
    run.exit_code = static_cast<DWORD>(-1);
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    std::wstring command = L"\"" + path + L"\"";
    // The quotes keep an argument with spaces in one piece. Nothing is escaped, so an argument
    // must not hold a quote or end in a backslash.
    for (const auto& a : arguments) command += L" \"" + a + L"\"";

    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return run;
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line, hence the mutable buffer; handles must be
    // inherited for the child to get the pipe's end.
    const BOOL started = ::CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                          &startup, &process);
    ::CloseHandle(write_end);
    if (!started) {
        ::CloseHandle(read_end);
        return run;
    }
    ::CloseHandle(process.hThread);
    // Read while it runs, until it ends: a debugger that the system starts for a crashed child
    // may hold a copy of the pipe's end for as long as it likes.
    auto drain = [&] {
        char buffer[4096];
        DWORD available = 0, got = 0;
        // ReadFile would block on an empty pipe while some process still holds its write end, so
        // only bytes already there are read.
        while (::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
               ::ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got > 0)
            run.output.append(buffer, got);
    };
    bool ended = false;
    // 1200 waits of 100 ms make the two minutes. Draining in each round keeps a full pipe from
    // stalling the child, and draining after the wait picks up what it wrote just before its end.
    for (int i = 0; i < 1200 && !ended; ++i) {
        ended = ::WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0;
        drain();
    }
    ::CloseHandle(read_end);
    if (!ended) ::TerminateProcess(process.hProcess, 1);
    ::GetExitCodeProcess(process.hProcess, &run.exit_code);
    ::CloseHandle(process.hProcess);
    return run;
}

namespace {

// Output to a pipe is buffered, and a process ended by an exception loses its buffer; without the
// flush the name of the fatal call would be lost.
void step(const char* call) {
    std::printf("calling %s\n", call);
    std::fflush(stdout);
}

// Finds the control and presses it, or sets its text; 0 when done, 3 when a call failed, 4 when
// the control is not there.
int act(HWND window, long type, const std::string& name, const std::optional<std::string>& text) {
    step("UiaNodeFromHandle");
    UiaNode window_node;
    UiaAnswer answer = node_from_window(window, window_node);
    if (!answer.ok() || !window_node) {
        std::printf("%s\n", answer.text().c_str());
        return 3;
    }
    step("UiaNavigate");
    UiaNode control;
    answer = find_node(window_node, type, name, control);
    if (!answer.ok()) {
        std::printf("%s\n", answer.text().c_str());
        return 3;
    }
    if (!control) return 4;
    // Each call of the pattern on its own line, so that the one that ends the process is known.
    step("UiaGetPatternProvider");
    HUIAPATTERNOBJECT pattern = nullptr;
    const auto& calls = platform::uia_calls();
    // The calls are looked up at run time and may be absent; checking before a pattern is
    // requested leaves nothing to release.
    if (calls.get_pattern_provider == nullptr || calls.invoke == nullptr || calls.set_value == nullptr) return 3;
    HRESULT hr = calls.get_pattern_provider(
        control.get(), text ? platform::uia::value_pattern : platform::uia::invoke_pattern, &pattern);
    if (FAILED(hr) || pattern == nullptr) {
        std::printf("UiaGetPatternProvider answered 0x%lx\n", static_cast<unsigned long>(hr));
        return 3;
    }
    if (text) {
        step("ValuePattern_SetValue");
        hr = calls.set_value(pattern, platform::wide_from_utf8(*text).c_str());
    } else {
        step("InvokePattern_Invoke");
        hr = calls.invoke(pattern);
    }
    // Released before hr is examined, so that a failed call gives its pattern back too; hr still
    // holds the answer of the press or the set.
    step("UiaPatternRelease");
    if (calls.pattern_release != nullptr) calls.pattern_release(pattern);
    if (FAILED(hr)) {
        std::printf("the pattern's call answered 0x%lx\n", static_cast<unsigned long>(hr));
        return 3;
    }
    std::printf("done\n");
    return 0;
}

int press_own_window() {
    HWND window = make_test_window(L"Shiftover accessibility child", false);
    if (window == nullptr) return 3;
    auto bridge = platform::access::start_bridge(window, [] {});
    bridge->publish(connect_page());
    const int pressed = act(window, platform::uia::button_type, "Connect", std::nullopt);
    if (pressed != 0) return pressed;
    const auto requests = bridge->take_requests();
    // Exactly one request must have arrived, so a press delivered twice fails as well.
    const bool carried = requests.size() == 1 && requests[0].id == page_ids::connect &&
                         requests[0].action == platform::access::Action::press;
    std::printf(carried ? "the request arrived\n" : "no request arrived\n");
    bridge.reset();
    ::DestroyWindow(window);
    return carried ? 0 : 5;
}

}  // namespace

// A window handle is valid across processes, so it travels as a decimal number. A known mode with
// the wrong number of arguments also gives nullopt, and main then goes on to run the tests.
std::optional<int> run_child_mode(const std::vector<std::wstring>& arguments) {
    if (arguments.size() == 4 && arguments[0] == L"--press") {
        const auto window = reinterpret_cast<HWND>(
            static_cast<std::uintptr_t>(std::wcstoull(arguments[1].c_str(), nullptr, 10)));
        return act(window, std::wcstol(arguments[2].c_str(), nullptr, 10), platform::utf8_from_wide(arguments[3]),
                   std::nullopt);
    }
    if (arguments.size() == 5 && arguments[0] == L"--set") {
        const auto window = reinterpret_cast<HWND>(
            static_cast<std::uintptr_t>(std::wcstoull(arguments[1].c_str(), nullptr, 10)));
        return act(window, std::wcstol(arguments[2].c_str(), nullptr, 10), platform::utf8_from_wide(arguments[3]),
                   platform::utf8_from_wide(arguments[4]));
    }
    if (arguments.size() == 1 && arguments[0] == L"--press-own-window") return press_own_window();
    return std::nullopt;
}

}  // namespace shiftover::testing
