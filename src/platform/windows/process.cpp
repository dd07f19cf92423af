#include "platform/process.h"

#include <windows.h>

#include <memory>

#include "platform/windows/win_text.h"

namespace shiftover::platform {
namespace {

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        h = nullptr;
    }
};

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program's full path: a name with a folder in it as it is, a bare name looked up in
// the folders of PATH (with ".exe" added when it has no extension). The current folder is
// never searched, so a file left there cannot stand in for a system program.
std::optional<std::wstring> find_program(const std::wstring& name) {
    if (name.empty()) return std::nullopt;
    if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
    const bool has_extension = name.find(L'.') != std::wstring::npos;
    const std::wstring file = has_extension ? name : name + L".exe";
    DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring path(size, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(L';', start), path.size());
        std::wstring folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        // Only absolute folders: a relative entry would mean the current folder again.
        if (folder.size() < 3 || !(folder[1] == L':' || folder.starts_with(L"\\\\"))) continue;
        if (folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
        if (is_file(folder + file)) return folder + file;
    }
    return std::nullopt;
}

// One argument as the C runtime's parser (and CommandLineToArgvW) will read it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line.push_back(L' ');
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double before a quote, which is then escaped itself.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');  // they come before the closing quote
    line.push_back(L'"');
}

struct Prepared {
    std::wstring program;
    std::wstring command_line;
};

std::optional<Prepared> prepare(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    Prepared p;
    auto program = find_program(wide_from_utf8(argv[0]));
    if (!program) return std::nullopt;
    p.program = std::move(*program);
    for (const auto& arg : argv) append_quoted(p.command_line, wide_from_utf8(arg));
    return p;
}

}  // namespace

std::optional<std::string> run_and_capture(const std::vector<std::string>& argv) {
    auto run = run_and_capture_status(argv);
    if (!run.started || run.exit_code < 0) return std::nullopt;
    return std::move(run.output);
}

ProgramRun run_and_capture_status(const std::vector<std::string>& argv) {
    ProgramRun run;
    auto prepared = prepare(argv);
    if (!prepared) return run;

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end, write_end;
    if (!::CreatePipe(&read_end.h, &write_end.h, &inherit, 0)) return run;
    ::SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
    // Input from nowhere and errors to nowhere: a windowed program has no console to pass on.
    Handle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr));
    if (null_device.h == INVALID_HANDLE_VALUE) return run;

    // The child inherits exactly these two handles, whatever else is inheritable here.
    HANDLE inherited[] = {null_device.h, write_end.h};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto storage = std::make_unique<unsigned char[]>(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return run;
    const bool listed = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                    sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.h;
    startup.StartupInfo.hStdOutput = write_end.h;
    startup.StartupInfo.hStdError = null_device.h;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    const BOOL created = listed && ::CreateProcessW(prepared->program.c_str(), prepared->command_line.data(), nullptr,
                                                    nullptr, TRUE, CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                                                    nullptr, nullptr, &startup.StartupInfo, &info);
    ::DeleteProcThreadAttributeList(attributes);
    write_end.reset();  // only the child holds the writing end now, so its exit ends the reads
    null_device.reset();
    if (!created) return run;
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    run.started = true;

    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(read_end.h, buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
    ::WaitForSingleObject(process.h, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(process.h, &code)) run.exit_code = static_cast<int>(code);
    return run;
}

bool start_program(const std::vector<std::string>& argv) {
    auto prepared = prepare(argv);
    if (!prepared) return false;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(prepared->program.c_str(), prepared->command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info))
        return false;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return true;
}

}  // namespace shiftover::platform
