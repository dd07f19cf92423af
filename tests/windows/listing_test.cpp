// Listing folders on Windows: links and junctions are seen without being followed, other
// reparse points count as what they hold, folders deeper than 260 characters are listed
// and their files read, and sizes and times come from the listing itself.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "drive/copy.h"
#include "drive/listing.h"
#include "drive/locate.h"
#include "platform/dir_listing.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/windows/entry_kind.h"
#include "platform/windows/win_text.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using shiftover::platform::EntryKind;
using shiftover::testing::Sandbox;

// Checks how directory entries are classified and how a drive folder is listed, using real files
// in a Sandbox wherever the file system matters. The usual path is to build a tree, pass it to
// list_drive and compare the paths, sizes, times and notes that come back; two tests go on to
// resolve a listed path and copy the file it names. make_junction serves tree_with_links, while
// deep_folder and set_write_time prepare what the sandbox alone does not. The link test and the
// network share test depend on what the machine or the test stage offers, and skip themselves
// otherwise.
TEST(EntryKind, ReparseTagsDecideWhetherAnEntryIsFollowed) {
    constexpr std::uint32_t dir = FILE_ATTRIBUTE_DIRECTORY;
    constexpr std::uint32_t reparse = FILE_ATTRIBUTE_REPARSE_POINT;
    struct Case {
        const char* what;
        std::uint32_t attributes;
        std::uint32_t tag;
        EntryKind kind;
    };
    // A reparse attribute alone does not make a link: the tag decides, so cloud and deduplicated
    // entries keep the kind their directory bit gives them. With the attribute set but tag 0 the
    // target is unknown, and the entry must count as a link so that it is not entered.
    const Case cases[] = {
        {"plain folder", dir, 0, EntryKind::directory},
        {"plain file", FILE_ATTRIBUTE_ARCHIVE, 0, EntryKind::other},
        {"junction", dir | reparse, IO_REPARSE_TAG_MOUNT_POINT, EntryKind::link},
        {"symbolic link to a folder", dir | reparse, IO_REPARSE_TAG_SYMLINK, EntryKind::link},
        {"symbolic link to a file", reparse, IO_REPARSE_TAG_SYMLINK, EntryKind::link},
        {"cloud folder placeholder", dir | reparse, 0x9000701Au, EntryKind::directory},
        {"cloud file not downloaded", reparse | FILE_ATTRIBUTE_OFFLINE, 0x9000601Au, EntryKind::other},
        {"deduplicated file", reparse, IO_REPARSE_TAG_DEDUP, EntryKind::other},
        {"reparse point reported without its tag", dir | reparse, 0, EntryKind::link},
    };
    for (const auto& c : cases) EXPECT_EQ(shiftover::platform::entry_kind(c.attributes, c.tag), c.kind) << c.what;
}

// A junction made the way Windows makes them; false where the file system cannot hold one.
bool make_junction(const fs::path& link, const fs::path& target) {
    // The junction starts as an ordinary empty folder, because reparse data is set on an existing
    // entry. The parent must already exist, and a name already taken gives false.
    if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
    // Backup semantics are needed to open a folder at all, and the reparse flag opens the entry
    // itself instead of a target.
    HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).native();
    const std::wstring print = fs::absolute(target).native();
    // Lengths in the reparse data are bytes, not characters: for the target C:\a the substitute
    // name has 8 characters and takes 16 bytes, the print name 4 and 8.
    const auto sub_bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    const auto print_bytes = static_cast<WORD>(print.size() * sizeof(wchar_t));
    // Mount point data: tag, length, reserved, four offsets and lengths, then both names.
    std::vector<unsigned char> data(16 + sub_bytes + 2 + print_bytes + 2, 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    // The length leaves out the 8 bytes of tag, length and reserved. For C:\a the buffer is 16 +
    // 16 + 2 + 8 + 2 = 44 bytes, so this is 36.
    const auto body = static_cast<WORD>(data.size() - 8);
    // Name offsets count from byte 16, where the names begin. For C:\a the values are 36, 0, 0,
    // 16, 18, 8: the print name starts after the substitute name and its two-byte terminator,
    // which the lengths leave out.
    const WORD fields[] = {body, 0, 0, sub_bytes, static_cast<WORD>(sub_bytes + 2), print_bytes};
    std::memcpy(data.data(), &tag, 4);
    std::memcpy(data.data() + 4, fields, sizeof fields);
    // Only the characters are copied; the terminators are the zeros the vector was filled with.
    std::memcpy(data.data() + 16, substitute.data(), sub_bytes);
    std::memcpy(data.data() + 16 + sub_bytes + 2, print.data(), print_bytes);
    DWORD returned = 0;
    const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr,
                                      0, &returned, nullptr);
    ::CloseHandle(h);
    // Without this a failed attempt would leave a plain folder under the link's name. The handle
    // was opened without sharing, so it has to be closed first.
    if (!ok) ::RemoveDirectoryW(link.c_str());
    return ok != FALSE;
}

// The tree the link tests read. Where junctions cannot be made here (Wine keeps links as
// host links), the test stage prepares the same tree with host links and names it in
// SHIFTOVER_TEST_LINK_TREE.
std::optional<fs::path> tree_with_links(const Sandbox& box) {
    box.dir("drive/Acme/Private");
    box.file("drive/Acme/real.pdf", "real");
    box.dir("drive/Other/Private");
    box.file("drive/Other/other.pdf", "other");
    // One junction sits inside an account and one beside the accounts, so both levels of the
    // listing meet a link. Both must succeed, or this tree is not used.
    if (make_junction(box / "drive/Acme/Linked", box / "drive/Other") &&
        make_junction(box / "drive/Linked account", box / "drive/Acme"))
        return box / "drive";
    if (auto prepared = shiftover::platform::env_path("SHIFTOVER_TEST_LINK_TREE")) return *prepared;
    return std::nullopt;
}

// Looks at the same tree through read_directory, list_drive and list_subfolders: the first must
// report the link as a link, the other two must leave it out.
TEST(Links, JunctionsAreReportedAndNeverFollowed) {
    Sandbox box;
    const auto drive = tree_with_links(box);
    if (!drive) GTEST_SKIP() << "no junction can be made here and the test stage prepared none";

    std::vector<shiftover::platform::DirEntry> entries;
    ASSERT_FALSE(shiftover::platform::read_directory(*drive / "Acme", shiftover::platform::EntryDetail::full, entries));
    const auto linked = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "Linked"; });
    ASSERT_NE(linked, entries.end());
    EXPECT_EQ(linked->kind, EntryKind::link);

    std::atomic<bool> stop{false};
    const auto listing = shiftover::drive::list_drive(*drive, stop, {});
    std::vector<std::string> paths;
    for (const auto& f : listing.files) paths.push_back(f.path);
    // Following the links would add paths such as "Acme/Linked/other.pdf" or "Linked
    // account/real.pdf". The comparison also fixes the order.
    EXPECT_EQ(paths, (std::vector<std::string>{"Acme/real.pdf", "Other/other.pdf"}));
    EXPECT_EQ(listing.account_folders, 2u);  // "Linked account" is no account folder
    // Passing over a link is normal and must not be noted as a folder that failed.
    EXPECT_TRUE(listing.notes.empty());

    std::vector<std::string> names;
    for (const auto& s : shiftover::drive::list_subfolders(*drive / "Acme")) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Private"}));
}

// A folder path of more than 300 characters below `base`.
fs::path deep_folder(const fs::path& base) {
    // Each name has 46 characters, 47 with its separator, so eight levels add 376 whatever the
    // base is. Each single name stays well within the limit for one component. The path is only
    // put together here; nothing is created.
    fs::path path = base;
    for (int i = 0; i < 8; ++i)
        path /= shiftover::platform::path_from_utf8("Folder " + std::to_string(i) +
                                                    " with a long name for years of returns");
    return path;
}

TEST(DeepPaths, FoldersPastTheOldLimitAreListedAndTheirFilesRead) {
    Sandbox box;
    box.dir("drive/Acme/Private");
    const fs::path deep = deep_folder(box / "drive/Acme");
    // Guards the test itself: with a shorter path the checks below would pass without proving
    // anything.
    ASSERT_GT(deep.native().size(), 300u);
    ASSERT_NO_THROW(shiftover::testing::write_file(deep / "deep.pdf", "deep content\n"));
    box.file("drive/Acme/top.pdf", "top");

    std::atomic<bool> stop{false};
    const auto listing = shiftover::drive::list_drive(box / "drive", stop, {});
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(listing.notes.empty()) << listing.notes.front();
    ASSERT_EQ(listing.files.size(), 2u);
    const auto& found = listing.files[0];  // "Folder 0..." sorts before "top.pdf"
    EXPECT_EQ(found.size, 13u);
    // Listed paths are relative to the drive folder and use forward slashes, with no trace of the
    // long-path prefix.
    EXPECT_TRUE(found.path.starts_with("Acme/Folder 0 with a long name for years of returns/"));
    EXPECT_TRUE(found.path.ends_with("/Folder 7 with a long name for years of returns/deep.pdf"));

    // Found again from its listed path and read for sending, into a copy as deep.
    const fs::path source = shiftover::drive::resolve_listed_path(box / "drive", found.path);
    // The copy goes beside its source, so the writing side has to manage the long path as well. It
    // is made after the listing, which therefore still counts two files.
    const fs::path copy = deep / "copy.tmp";
    const auto outcome = shiftover::drive::copy_and_hash(source, copy, stop);
    ASSERT_TRUE(outcome.copy) << outcome.error;
    EXPECT_EQ(outcome.copy->sha256, "6cc65d16bafa8971dadf3839dcb78549ec09a73cd032dc8c28f8b80e80b638d2");
    EXPECT_EQ(outcome.copy->size, 13u);
    EXPECT_EQ(shiftover::testing::read_file(copy), "deep content\n");

    EXPECT_TRUE(
        std::holds_alternative<shiftover::drive::LooksLikeDrive>(shiftover::drive::check_folder(box / "drive")));
}

// Ticks are FILETIME units, 100 nanoseconds counted from 1601. A failed ASSERT here leaves only
// this helper; the calling test goes on.
void set_write_time(const fs::path& path, std::uint64_t ticks) {
    HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // FILETIME holds the 64-bit count as two 32-bit halves, the low one first.
    const FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &time));
    ::CloseHandle(h);
}

TEST(SizesAndTimes, BothHalvesOfTheSizeAndTheLastWriteTimeFromTheListing) {
    Sandbox box;
    box.dir("drive/Acme");
    const fs::path big = box.file("drive/Acme/big.bin", "");
    {
        // Past 4 GiB, so the size needs its high half; sparse, so it costs no disk.
        HANDLE h = ::CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD returned = 0;
        ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        LARGE_INTEGER end;
        // This is 5,368,709,127 bytes: high half 1, low half 1,073,741,831. A listing that dropped
        // the high half would report the latter.
        end.QuadPart = (5LL << 30) + 7;
        // SetEndOfFile puts the end wherever the file pointer stands, so the pointer has to move
        // first.
        EXPECT_TRUE(::SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
        EXPECT_TRUE(::SetEndOfFile(h));
        ::CloseHandle(h);
    }
    constexpr std::uint64_t ticks_1970 = 116'444'736'000'000'000;
    // Set after the file was resized and closed, since changing the size would itself renew the
    // write time. Less ticks_1970 this leaves 16,148,343,670,890,000 ticks; divided by 10,000 that
    // is the 1,614,834,367,089 milliseconds expected below.
    set_write_time(big, 132'593'079'670'890'000);  // 2021-03-04 05:06:07.089 UTC
    set_write_time(box.file("drive/Acme/epoch.txt"), ticks_1970);
    // One second before 1970.
    set_write_time(box.file("drive/Acme/old.txt"), ticks_1970 - 10'000'000);

    std::atomic<bool> stop{false};
    const auto listing = shiftover::drive::list_drive(box / "drive", stop, {});
    ASSERT_EQ(listing.files.size(), 3u);
    EXPECT_EQ(listing.files[0].path, "Acme/big.bin");
    EXPECT_EQ(listing.files[0].size, (5ULL << 30) + 7);
    EXPECT_EQ(listing.files[0].mtime, 1'614'834'367'089);
    EXPECT_EQ(listing.files[1].path, "Acme/epoch.txt");
    // Zero is a real time here and differs from having none: an empty optional would not equal 0.
    EXPECT_EQ(listing.files[1].mtime, 0);
    EXPECT_EQ(listing.files[2].path, "Acme/old.txt");
    // A time before 1970 comes back as no value, not as a negative number.
    EXPECT_FALSE(listing.files[2].mtime.has_value());
}

TEST(Folders, NamesBeyondTheCodePageAndFoldersThatCannotBeOpened) {
    Sandbox box;
    box.file(shiftover::platform::path_from_utf8("drive/Müller & Söhne/Private/報告.pdf"), "x");
    std::atomic<bool> stop{false};
    const auto listing = shiftover::drive::list_drive(box / "drive", stop, {});
    ASSERT_EQ(listing.files.size(), 1u);
    EXPECT_EQ(listing.files[0].path, "Müller & Söhne/Private/報告.pdf");

    // A folder that does not exist gives a listing with one note instead of an exception.
    const auto missing = shiftover::drive::list_drive(box / "nowhere", stop, {});
    ASSERT_EQ(missing.notes.size(), 1u);
    EXPECT_NE(missing.notes[0].find("could not be opened: "), std::string::npos);
    EXPECT_NE(missing.notes[0].back(), '.');  // the system's text, without its full stop
}

}  // namespace

namespace {

// TaxDome Drive chosen on a network share, \\server\share\TaxDome Drive: the test stage maps
// \\officeserver\share to a folder holding one client's file. The folder is checked, listed
// and its file read, and the long-path form \\?\UNC\server\share\… is used for it and works
// given directly.
TEST(NetworkShare, FolderOnAShareIsCheckedListedAndRead) {
    const auto share = shiftover::platform::env_path("SHIFTOVER_TEST_UNC_DRIVE");
    if (!share) GTEST_SKIP() << "the test stage made no network share";
    // The two leading backslashes of the share give way to \\?\UNC\; the rest of the path stays as
    // it was.
    EXPECT_EQ(shiftover::platform::extended_length_path(*share), L"\\\\?\\UNC\\officeserver\\share\\TaxDome Drive");
    EXPECT_EQ(shiftover::drive::check_folder(*share),
              shiftover::drive::FolderCheck(shiftover::drive::LooksLikeDrive{1, 1}));

    std::atomic<bool> stop{false};
    // Both spellings of the folder must give the same relative path, size and content.
    for (const fs::path& folder : {*share, fs::path(L"\\\\?\\UNC\\officeserver\\share\\TaxDome Drive")}) {
        const auto listing = shiftover::drive::list_drive(folder, stop, {});
        EXPECT_TRUE(listing.notes.empty()) << listing.notes.front();
        ASSERT_EQ(listing.files.size(), 1u) << shiftover::platform::path_display(folder);
        EXPECT_EQ(listing.files[0].path, "Acme Ltd/Private/Engagement letter.pdf");
        EXPECT_EQ(listing.files[0].size, 12u);

        // A new sandbox each time round, so the second copy does not meet the first one's file.
        Sandbox box;
        const auto copy = shiftover::drive::copy_and_hash(
            shiftover::drive::resolve_listed_path(folder, listing.files[0].path), box / "copy", stop);
        ASSERT_TRUE(copy.copy) << copy.error;
        EXPECT_EQ(shiftover::testing::read_file(box / "copy"), "on the share");
    }
}

}  // namespace
