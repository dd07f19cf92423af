// The program file as Windows and Explorer read it: the version information of its
// Properties, the manifest read before it starts, and its icon. The test stage names the
// file it ships in SHIFTOVER_TEST_PROGRAM.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "net/config.h"
#include "platform/environment.h"
#include "platform/windows/win_text.h"

namespace {

using shiftover::platform::utf8_from_wide;
using shiftover::platform::wide_from_utf8;

// The path is handed on as the native wide string, which the calls below take unconverted. An
// unset variable and an empty one both give nothing, and WITH_PROGRAM turns that into a skipped
// test.
std::optional<std::wstring> program_file() {
    const auto path = shiftover::platform::env_path("SHIFTOVER_TEST_PROGRAM");
    if (!path || path->empty()) return std::nullopt;
    return path->native();
}

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave only the helper. The optional stays in a local named after the argument (file gives
// file_path), so the reference has a living string to refer to. It expands to several statements,
// so it cannot be the body of an unbraced if.
#define WITH_PROGRAM(file)                                                    \
    const auto file##_path = program_file();                                  \
    if (!file##_path) GTEST_SKIP() << "the test stage named no program file"; \
    const std::wstring& file = *file##_path

TEST(ProgramFile, VersionInformationAsExplorerShowsIt) {
    WITH_PROGRAM(file);
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), nullptr);
    ASSERT_GT(size, 0u) << "the program file has version information";
    // VerQueryValueW hands back pointers into this buffer, so it has to stay alive and unresized
    // while they are in use.
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(file.c_str(), 0, size, info.data()));

    const auto value = [&](const char* name) -> std::string {
        void* text = nullptr;
        UINT length = 0;
        // Only the 040904B0 string table is searched; a value stored under another table reads as
        // "(none)".
        const std::wstring key = L"\\StringFileInfo\\040904B0\\" + wide_from_utf8(name);
        // For a string the length counts characters with the closing null, so "Acme" gives 5 and 4
        // are kept. A length of 0 is turned away first, as the unsigned subtraction would wrap.
        if (!::VerQueryValueW(info.data(), key.c_str(), &text, &length) || length == 0) return "(none)";
        return utf8_from_wide(std::wstring(static_cast<const wchar_t*>(text), length - 1));
    };
    const std::string version(shiftover::app_version);
    const struct {
        const char* name;
        std::string expected;
    } rows[] = {
        {"ProductName", "Tallowick Shiftover"},
        {"CompanyName", "Tallowick"},
        {"FileDescription", "Tallowick Shiftover"},
        {"ProductVersion", version},  // the version the program reports to ZARVO
        {"FileVersion", version},
        {"LegalCopyright", "© Tallowick"},
        {"OriginalFilename", "tallowick-shiftover.exe"},
    };
    for (const auto& row : rows) EXPECT_EQ(value(row.name), row.expected) << row.name;

    // The root block is the binary version record, held apart from the strings above, so the two
    // can disagree and both are checked.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionLS));
    // This holds only while app_version is three plain numbers without leading zeros or a suffix.
    EXPECT_EQ(numbers, version + ".0");
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(ProgramFile, ManifestAndIcon) {
    WITH_PROGRAM(file);
    // Mapped as data, the program is not run and its imports are not resolved.
    HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(::FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr) << "the icon Explorer shows";

    // Windows takes a program's own manifest from resource number 1, so one under another number
    // would not count.
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(found, nullptr) << "the manifest read when the program starts";
    const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
    // The resource has no closing null, so its size bounds the copy. The copy must come before
    // FreeLibrary, which ends the mapping that bytes points into.
    const std::string manifest(bytes, ::SizeofResource(module, found));
    ::FreeLibrary(module);

    // Each setting as Windows matches it: element, namespace and value together.
    const char* const settings[] = {
        R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
        R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>)",
        R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)",
        R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
        R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",  // Windows 10 and 11
        R"(<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>)",  // Windows 8.1
        R"(<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>)",  // Windows 8
        R"(<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>)",  // Windows 7
        R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
    };
    // The search is for exact text: other spacing or attribute order fails, even where the XML
    // means the same.
    for (const char* setting : settings) EXPECT_NE(manifest.find(setting), std::string::npos) << setting;
    // An assembly version has four parts, so 1.4.2 is looked for as 1.4.2.0.
    const std::string identity = "name=\"Tallowick.Shiftover\" version=\"" + std::string(shiftover::app_version) +
                                 ".0\"";
    EXPECT_NE(manifest.find(identity), std::string::npos) << identity;
}

}  // namespace
