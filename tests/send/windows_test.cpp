// Sending runs that need what only Windows lets a test reach: the free-space call, through
// its table of calls, shows the folder of the copies on a disk of a few MB.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/disk_space.h"
#include "platform/windows/disk_calls.h"
#include "scenario.h"
#include "small_disk.h"

namespace {

namespace fs = std::filesystem;
using shiftover::platform::disk_calls;
using shiftover::platform::DiskCalls;

constexpr std::uint64_t small_size = 4 * 1024 * 1024;
constexpr std::uint64_t cluster = 4096;

// The folder shown on the small disk, and every call asked of it.
struct Shown {
    fs::path folder;
    std::vector<std::wstring> asked;
};
// The replaced system calls are plain functions and can't capture anything, so they share their
// state with the tests through this one object.
Shown& shown() {
    static Shown state;
    return state;
}

// What the files of the small folder take, whole clusters each, and one for the folder.
std::uint64_t held_on_small_disk() {
    // Sizes are rounded up to whole clusters: 200,000 bytes take 49 clusters, or 200,704 bytes.
    // The folder's own cluster is counted even when it is empty.
    std::uint64_t held = cluster;
    std::error_code ec;
    // Copies come and go while the folder is listed, so errors are taken as codes rather than
    // thrown: a listing error ends the count, and a file whose size can't be read is left out.
    for (fs::directory_iterator it(shown().folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code size_error;
        const std::uintmax_t size = fs::file_size(it->path(), size_error);
        if (!size_error) held += (size + cluster - 1) / cluster * cluster;
    }
    return held;
}

BOOL WINAPI small_free_space(LPCWSTR folder, PULARGE_INTEGER available, PULARGE_INTEGER total,
                             PULARGE_INTEGER total_free) {
    const std::wstring asked(folder);
    // Only paths that begin with the shown folder get the small disk's figures; others go to the
    // real call. The empty check comes first because every path begins with an empty string.
    if (shown().folder.empty() || asked.rfind(shown().folder.wstring(), 0) != 0)
        return ::GetDiskFreeSpaceExW(folder, available, total, total_free);
    // Capped at the disk's size, since the subtraction below is unsigned and would wrap to a huge
    // free space if the files held more than 4 MB.
    const std::uint64_t held = std::min(held_on_small_disk(), small_size);
    if (available) available->QuadPart = small_size - held;
    if (total) total->QuadPart = small_size;
    if (total_free) total_free->QuadPart = small_size - held;
    return TRUE;
}

// For as long as it lives, the disk of `folder` is a disk of 4 MB holding only its files.
class SmallDiskShown {
public:
    // The table is saved in the initializer, before the body replaces the call, so the destructor
    // can put back what was there.
    explicit SmallDiskShown(const fs::path& folder) : saved_(disk_calls()) {
        shown().folder = folder;
        disk_calls().free_space = small_free_space;
    }
    ~SmallDiskShown() {
        disk_calls() = saved_;
        shown().folder.clear();
    }
    SmallDiskShown(const SmallDiskShown&) = delete;
    SmallDiskShown& operator=(const SmallDiskShown&) = delete;

private:
    DiskCalls saved_;
};

TEST(SmallDisk, CopiesKeepTheDiskReserveFree) {
    sendtest::Sandbox sandbox;
    const fs::path copies = sandbox.dir("small disk");
    // Has to stay alive for the whole move: its destructor gives the real free-space call back.
    const SmallDiskShown small(copies);
    // The watch asks through disk_space, and so through the replaced call, and sees the same disk
    // as the run. A failed look counts as 0 free, which would show up as the lowest figure.
    sendtest::move_through_small_disk({copies, [&copies] {
                                           const auto space = shiftover::platform::disk_space(copies);
                                           return space ? space->free : std::uint64_t{0};
                                       }});
}

// The answer is chosen by words in the path: "share" fails, "empty" gives a size of 0, the rest
// get ordinary figures. The available and total free bytes differ, 800,000,000 against
// 900,000,000, so a test can tell which one was used.
BOOL WINAPI recording_free_space(LPCWSTR folder, PULARGE_INTEGER available, PULARGE_INTEGER total,
                                 PULARGE_INTEGER total_free) {
    shown().asked.emplace_back(folder);
    const std::wstring asked(folder);
    if (asked.find(L"share") != std::wstring::npos) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (available) available->QuadPart = 800'000'000;
    if (total) total->QuadPart = asked.find(L"empty") != std::wstring::npos ? 0 : 2'000'000'000;
    if (total_free) total_free->QuadPart = 900'000'000;
    return TRUE;
}

BOOL WINAPI share_volume_path(LPCWSTR folder, LPWSTR volume, DWORD length) {
    const std::wstring asked(folder);
    const std::wstring answer = asked.find(L"share") != std::wstring::npos ? L"\\\\office\\share\\" : L"C:\\";
    // The length counts the closing null as well: "C:\" needs 4 characters. The copy below doesn't
    // write that null, so it is set by hand.
    if (answer.size() + 1 > length) return FALSE;
    answer.copy(volume, answer.size());
    volume[answer.size()] = L'\0';
    return TRUE;
}

TEST(DiskSpace, TheFolderIsAskedItsUsersShareCountsAndTheDiskIsNamedByItsDrive) {
    const DiskCalls saved = disk_calls();
    disk_calls().free_space = recording_free_space;
    disk_calls().volume_path = share_volume_path;
    // The list is shared and may hold earlier calls; emptied here, it must hold exactly one entry
    // after the first question. That is checked before the later questions add theirs.
    shown().asked.clear();

    const auto space = shiftover::platform::disk_space(fs::path(L"C:\\Users\\ann\\Temp\\Tallowick Shiftover"));
    ASSERT_TRUE(space);
    EXPECT_EQ(space->free, 800'000'000u) << "what this user may write, quota included";
    EXPECT_EQ(space->size, 2'000'000'000u);
    ASSERT_EQ(shown().asked.size(), 1u);
    EXPECT_EQ(shown().asked[0], L"C:\\Users\\ann\\Temp\\Tallowick Shiftover\\") << "the folder itself, as a folder";
    EXPECT_FALSE(shiftover::platform::disk_space(fs::path(L"\\\\office\\share\\temp"))) << "no figure: none";
    EXPECT_FALSE(shiftover::platform::disk_space(fs::path(L"C:\\empty"))) << "a size of 0 is no figure";

    EXPECT_EQ(shiftover::platform::disk_name(fs::path(L"C:\\Users\\ann\\Temp")), "C:");
    // A share has no drive letter, so its name is the volume path the replaced call gives, without
    // the closing backslash.
    EXPECT_EQ(shiftover::platform::disk_name(fs::path(L"\\\\office\\share\\temp")), "\\\\office\\share");
    disk_calls() = saved;
}

}  // namespace
