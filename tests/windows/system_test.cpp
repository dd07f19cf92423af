// The smaller Windows calls: volume labels and the drive search that reads them, the
// environment as UTF-16, the user's temporary folder, files at any depth, the system's
// error texts, the system TLS library loaded from the program's own folder only, and the
// local calendar.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "drive/listing.h"
#include "drive/locate.h"
#include "platform/dir_listing.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/temp_folder.h"
#include "platform/volumes.h"
#include "platform/windows/error_mode.h"
#include "platform/windows/win_text.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace shiftover;

// The test stage maps T: to a folder labelled "My TAXDOME" and U: to one labelled
// "Tax Dome", as a synced drive and a look-alike would be.
TEST(Volumes, LabelsAreReadAndTaxDomeVolumesOffered) {
    const auto volumes = platform::read_volume_labels();
    ASSERT_FALSE(volumes.empty());
    EXPECT_TRUE(std::is_sorted(volumes.begin(), volumes.end(),
                               [](const auto& a, const auto& b) { return a.letter < b.letter; }));
    const auto find = [&](char letter) {
        return std::find_if(volumes.begin(), volumes.end(), [&](const auto& v) { return v.letter == letter; });
    };
    if (find('T') == volumes.end()) GTEST_SKIP() << "the test stage mapped no drive T:";
    EXPECT_EQ(find('T')->label, "My TAXDOME");
    ASSERT_NE(find('U'), volumes.end());
    EXPECT_EQ(find('U')->label, "Tax Dome");

    const auto candidates = drive::locate_taxdome_drive();
    const auto offered = [&](const std::string& label) {
        return std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) { return c.label == label; });
    };
    EXPECT_TRUE(offered("My TAXDOME (T:)"));
    EXPECT_FALSE(offered("Tax Dome (U:)"));
    const auto t = std::find_if(candidates.begin(), candidates.end(),
                                [](const auto& c) { return c.label == "My TAXDOME (T:)"; });
    ASSERT_NE(t, candidates.end());
    EXPECT_EQ(t->path.native(), L"T:\\");
}

// A drive letter whose medium is missing (the test stage maps V: to nothing, which Wine keeps
// as a drive without a root folder) is passed over by the search and the Drive page's check
// without a box asking the user: while drives and folders are looked at, critical errors
// fail the call, for the calling thread only, and the thread's setting is put back after.
TEST(Volumes, ADriveWithoutAMediumIsPassedOverQuietly) {
    const DWORD before = ::GetThreadErrorMode();
    {
        const platform::QuietDriveErrors quiet;
        EXPECT_NE(::GetThreadErrorMode() & SEM_FAILCRITICALERRORS, 0u);
    }
    EXPECT_EQ(::GetThreadErrorMode(), before);

    if ((::GetLogicalDrives() & (1u << ('V' - 'A'))) == 0) GTEST_SKIP() << "the test stage mapped no drive V:";
    const auto candidates = drive::locate_taxdome_drive();
    EXPECT_TRUE(
        std::none_of(candidates.begin(), candidates.end(), [](const auto& c) { return c.path.native() == L"V:\\"; }));
    EXPECT_EQ(drive::check_folder(L"V:\\"), drive::FolderCheck(drive::NotRecognised{}));
    std::atomic<bool> stop{false};
    const auto listing = drive::list_drive(L"V:\\", stop, {});
    EXPECT_TRUE(listing.files.empty());
    EXPECT_EQ(listing.notes.size(), 1u);
    EXPECT_EQ(::GetThreadErrorMode(), before);
}

TEST(Environment, ValuesAreReadAsUtf16) {
    ASSERT_TRUE(::SetEnvironmentVariableW(L"SHIFTOVER_TEST_VALUE", L"C:\\Users\\Jürgen\\OneDrive - Müller 報告"));
    EXPECT_EQ(platform::env_text("SHIFTOVER_TEST_VALUE"), "C:\\Users\\Jürgen\\OneDrive - Müller 報告");
    EXPECT_EQ(platform::env_path("SHIFTOVER_TEST_VALUE")->native(), L"C:\\Users\\Jürgen\\OneDrive - Müller 報告");

    // A lone surrogate is no text, but it still names a folder.
    const wchar_t odd[] = {L'a', 0xD800, L'b', 0};
    ASSERT_TRUE(::SetEnvironmentVariableW(L"SHIFTOVER_TEST_VALUE", odd));
    EXPECT_FALSE(platform::env_text("SHIFTOVER_TEST_VALUE"));
    EXPECT_EQ(platform::env_path("SHIFTOVER_TEST_VALUE")->native(), std::wstring(odd));

    ASSERT_TRUE(::SetEnvironmentVariableW(L"SHIFTOVER_TEST_VALUE", L""));
    EXPECT_EQ(platform::env_text("SHIFTOVER_TEST_VALUE"), "");
    ::SetEnvironmentVariableW(L"SHIFTOVER_TEST_VALUE", nullptr);
    EXPECT_FALSE(platform::env_text("SHIFTOVER_TEST_VALUE"));
    EXPECT_FALSE(platform::env_path("SHIFTOVER_TEST_VALUE"));
    EXPECT_EQ(platform::process_id(), ::GetCurrentProcessId());
}

TEST(TempFolder, TheUsersOwnFolderAndAPlainFolderInIt) {
    wchar_t expected[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, expected);
    EXPECT_EQ(platform::system_temp_folder().native(), std::wstring(expected, n));

    shiftover::testing::Sandbox box;
    const auto made = platform::private_temp_folder(box.root(), "Tallowick Shiftover");
    ASSERT_TRUE(std::holds_alternative<fs::path>(made)) << std::get<std::string>(made);
    EXPECT_EQ(std::get<fs::path>(made), box / "Tallowick Shiftover");
    // Asked again, the same folder.
    EXPECT_EQ(std::get<fs::path>(platform::private_temp_folder(box.root(), "Tallowick Shiftover")),
              box / "Tallowick Shiftover");

    // A file in its place is left alone and a fresh folder made beside it.
    box.file("Taken", "not a folder");
    const auto fresh = platform::private_temp_folder(box.root(), "Taken");
    ASSERT_TRUE(std::holds_alternative<fs::path>(fresh));
    const fs::path other = std::get<fs::path>(fresh);
    EXPECT_EQ(other.parent_path(), box.root());
    EXPECT_TRUE(other.filename().native().starts_with(L"Taken-"));
    EXPECT_EQ(other.filename().native().size(), std::wstring(L"Taken-").size() + 6);
    EXPECT_EQ(shiftover::testing::read_file(box / "Taken"), "not a folder");
}

TEST(Files, WrittenAndReadAtAnyDepthAsPlainFiles) {
    shiftover::testing::Sandbox box;
    fs::path deep = box.root();
    for (int i = 0; i < 10; ++i) deep /= platform::path_from_utf8("a folder name of some length " + std::to_string(i));
    ASSERT_TRUE(shiftover::testing::make_folders(deep));
    const fs::path report = deep / "Tallowick Shiftover report 7.csv";

    platform::OutputFile out;
    ASSERT_FALSE(out.create(report));
    ASSERT_FALSE(out.write_all("path,size\r\n", 11));
    ASSERT_FALSE(out.close());
    const DWORD attributes = ::GetFileAttributesW(platform::extended_length_path(report).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_TEMPORARY, 0u) << "a report the user keeps is no temporary file";

    platform::InputFile in;
    ASSERT_FALSE(in.open(report));
    char buffer[64];
    const auto got = in.read(buffer, sizeof buffer);
    EXPECT_FALSE(got.error);
    EXPECT_EQ(std::string(buffer, got.count), "path,size\r\n");
    EXPECT_EQ(in.read(buffer, sizeof buffer).count, 0u);

    platform::InputFile missing;
    const auto error = missing.open(box / "missing.pdf");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->failure, platform::OpenFailure::gone);
    EXPECT_FALSE(error->text.empty());
    EXPECT_NE(error->text.back(), '.');
    EXPECT_NE(error->text.back(), '\n');

    // A folder where a file was listed, which Windows refuses to open as access denied.
    platform::InputFile folder;
    const auto refused = folder.open(deep);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->failure, platform::OpenFailure::not_regular);
}

TEST(ExtendedLengthPath, FormsTheSystemAcceptsAtAnyLength) {
    struct Case {
        std::wstring given;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"C:\\Users\\a\\file.pdf", L"\\\\?\\C:\\Users\\a\\file.pdf"},
        {L"C:/Users/a/./b/../file.pdf", L"\\\\?\\C:\\Users\\a\\file.pdf"},
        {L"C:\\Users\\a\\", L"\\\\?\\C:\\Users\\a"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"\\\\server\\share\\Drive", L"\\\\?\\UNC\\server\\share\\Drive"},
        {L"//server/share/a/../Drive", L"\\\\?\\UNC\\server\\share\\Drive"},
        {L"C:\\Drive\\Acme Ltd.\\notes. ", L"\\\\?\\C:\\Drive\\Acme Ltd.\\notes. "},
        {L"\\\\?\\C:\\already\\extended", L"\\\\?\\C:\\already\\extended"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::extended_length_path(c.given), c.expected);

    // A relative path is completed from the current folder.
    wchar_t current[MAX_PATH];
    const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, current);
    std::wstring expected = L"\\\\?\\" + std::wstring(current, n);
    if (expected.back() != L'\\') expected += L'\\';
    EXPECT_EQ(platform::extended_length_path(fs::path(L"Drive\\file.pdf")), expected + L"Drive\\file.pdf");
}

TEST(SystemTlsLibrary, LoadedFromTheProgramsFolderOnly) {
    std::string error;
    void* library = platform::open_library(platform::system_tls_http_library(), error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_NE(platform::library_symbol(library, "curl_easy_perform"), nullptr);
    EXPECT_EQ(platform::library_symbol(library, "no_such_symbol"), nullptr);

    // A library left in the current folder is not found there.
    shiftover::testing::Sandbox box;
    wchar_t system32[MAX_PATH];
    ::GetSystemDirectoryW(system32, MAX_PATH);
    ASSERT_TRUE(::CopyFileW((std::wstring(system32) + L"\\version.dll").c_str(), (box / "planted.dll").c_str(), FALSE));
    wchar_t before[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, before);
    ::SetCurrentDirectoryW(box.root().c_str());
    error.clear();
    void* planted = platform::open_library("planted.dll", error);
    ::SetCurrentDirectoryW(before);
    EXPECT_EQ(planted, nullptr);
    EXPECT_NE(error.find("planted.dll"), std::string::npos);
}

// The date a moment falls on is the one the system's own clock shows for it in its zone.
TEST(LocalTime, TheDateOfAMomentIsTheSystemsLocalDate) {
    const auto today = [] {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        return platform::LocalDate{now.wYear, now.wMonth, now.wDay};
    };
    const auto same = [](const platform::LocalDate& a, const platform::LocalDate& b) {
        return a.year == b.year && a.month == b.month && a.day == b.day;
    };
    const platform::LocalDate before = today();
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const platform::LocalDate after = today();
    const std::int64_t ticks = static_cast<std::int64_t>((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) |
                                                         now.dwLowDateTime);
    const std::int64_t unix_seconds = ticks / 10000000 - 11644473600;
    const auto date = platform::local_date_at(unix_seconds);
    ASSERT_TRUE(date.has_value());
    EXPECT_TRUE(same(*date, before) || same(*date, after))
        << date->year << "-" << date->month << "-" << date->day << " against " << before.year << "-" << before.month
        << "-" << before.day;

    const auto epoch = platform::local_date_at(0);
    ASSERT_TRUE(epoch.has_value());
    EXPECT_TRUE((epoch->year == 1970 && epoch->month == 1 && epoch->day == 1) ||
                (epoch->year == 1969 && epoch->month == 12 && epoch->day == 31));
    EXPECT_FALSE(platform::local_date_at(-11644473601).has_value()) << "before 1601";
    EXPECT_FALSE(platform::local_date_at(std::int64_t{1} << 62).has_value()) << "past the year 30827";
}

TEST(SystemErrorText, TheSystemsWordsWithoutTheFullStop) {
    const std::string text = platform::system_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
