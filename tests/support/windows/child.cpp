/*
 * Starts this test program again as a child process with its own arguments and environment.
 * start_self gathers what CreateProcessW needs, which is the program's path, a quoted command line
 * and an environment block, and passes the new process handle to ChildProcess. That object owns
 * the handle: when destroyed it ends a child that still runs, then closes the handle.
 */
#include <windows.h>

#include <cwchar>
#include <stdexcept>
#include <vector>

#include "platform/windows/win_text.h"
#include "support/child.h"

namespace shiftover::testing {
namespace {

class ChildProcess : public ChildTest::Process {
public:
    explicit ChildProcess(HANDLE process) : process_(process) {}
    ~ChildProcess() override {
        kill();
        ::CloseHandle(process_);
    }

    std::optional<int> wait(std::chrono::milliseconds limit) override {
        // Running out of time leaves the child running, so wait() can be called again.
        if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }

    void kill() override {
        // A child that has already ended keeps its own exit code. Otherwise it ends with code 9
        // and is waited for, because TerminateProcess returns before the process is gone.
        if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return;
        ::TerminateProcess(process_, 9);
        ::WaitForSingleObject(process_, 30'000);
    }

private:
    HANDLE process_;
};

// One argument as the C runtime of the child splits its command line again.
std::wstring command_line_argument(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are special only before a quote. One backslash and a quote become three
        // backslashes and a quote (1 * 2 + 1), while the one in a\b stays single.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace

namespace detail {

std::unique_ptr<ChildTest::Process> start_self(const std::vector<std::string>& args,
                                               const std::vector<std::pair<std::string, std::string>>& env) {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) throw std::runtime_error("this program's own path is unknown");
        // A path that does not fit is cut off and the buffer's size returned, so only a smaller
        // length proves the path whole. Otherwise the buffer doubles, from 260 to 520 and on.
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    // The child expects the program itself as its first argument, before those in `args`.
    std::wstring command = command_line_argument(program);
    for (const auto& arg : args) command += L" " + command_line_argument(platform::wide_from_utf8(arg));

    // This program's environment with the child's settings in place of any of the same name.
    std::wstring block;
    std::vector<std::wstring> names;
    for (const auto& [name, value] : env) {
        names.push_back(platform::wide_from_utf8(name));
        // Each setting is "name=value" with a null of its own at the end.
        block += names.back() + L"=" + platform::wide_from_utf8(value) + L'\0';
    }
    wchar_t* own = ::GetEnvironmentStringsW();
    for (const wchar_t* p = own; *p != L'\0'; p += std::wcslen(p) + 1) {
        const std::wstring entry(p);
        const std::wstring name = entry.substr(0, entry.find(L'=', 1));  // "=C:=C:\\" keeps its own name
        bool replaced = false;
        // Windows compares variable names without regard to case, so "Path" in this environment
        // gives way to "PATH" in `env`.
        for (const auto& n : names) replaced = replaced || ::_wcsicmp(n.c_str(), name.c_str()) == 0;
        if (!replaced) block += entry + L'\0';
    }
    ::FreeEnvironmentStringsW(own);
    // One more null after the last entry ends the whole block.
    block.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The command line is passed as a writable buffer because CreateProcessW may change it. FALSE
    // keeps this program's inheritable handles from the child.
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                          block.data(), nullptr, &startup, &info))
        throw std::runtime_error("this program could not be started again");
    ::CloseHandle(info.hThread);
    return std::make_unique<ChildProcess>(info.hProcess);
}

}  // namespace detail

}  // namespace shiftover::testing
