#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "drive/listing.h"
#include "sandbox.h"

namespace {

using namespace shiftover::drive;
namespace fs = std::filesystem;
using drive_test::Sandbox;

void make_client(const Sandbox& box, const fs::path& folder, const char* marker = "Private") {
    box.dir(folder / marker);
}

std::vector<std::string> paths_of(const DriveListing& listing) {
    std::vector<std::string> paths;
    for (const auto& f : listing.files) paths.push_back(f.path);
    return paths;
}

DriveListing list(const fs::path& folder, const ListingProgress& progress = {}) {
    std::atomic<bool> stop{false};
    return list_drive(folder, stop, progress);
}

// Sets a file's last-write time, in seconds and nanoseconds since 1970.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(SkippedName, SystemAndOfficeLeftoversAreNeverListed) {
    struct Case {
        std::string name;
        bool skipped;
    };
    const Case cases[] = {
        {"desktop.ini", true},   {"Desktop.INI", true},    {"Thumbs.db", true},
        {".DS_Store", true},     {"Icon\r", true},         {"icon\r", true},
        {"~$report.docx", true}, {"~$", true},             {"._photo.jpg", true},
        {"~$tmp", true},         {"", false},              {"Icon", false},
        {"Icon\r ", false},      {"desktop.ini.bak", false}, {"thumbs.db2", false},
        {"~report.docx", false}, {"_.photo", false},       {".sync", false},
        {"Invoice.pdf", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_skipped_name(c.name), c.skipped) << '"' << c.name << '"';
}

TEST(CheckFolder, OutcomesInTheirOrderOfPrecedence) {
    Sandbox box;
    // A client's own folder, even when its other subfolders look like client folders.
    make_client(box, "client", " PRIVATE ");
    make_client(box, "client/Sub client");
    // TaxDome Drive itself.
    make_client(box, "drive/Acme");
    make_client(box, "drive/Beta", "Firm docs shared with client");
    box.dir("drive/Archive");
    // The folder above two copies: the first in byte order wins.
    make_client(box, "above/b copy/Acme");
    make_client(box, "above/B copy/Acme");
    box.dir("above/A plain");
    // Nothing TaxDome-like.
    box.dir("empty");
    box.file("plain/a.pdf");
    box.file("plain/b.pdf");
    box.file("a file");

    EXPECT_EQ(check_folder(box / "client"), FolderCheck(ClientFolder{}));
    EXPECT_EQ(check_folder(box / "drive"), FolderCheck(LooksLikeDrive{3, 2}));
    EXPECT_EQ(check_folder(box / "above"), FolderCheck(DriveBelow{box / "above/B copy"}));
    EXPECT_EQ(check_folder(box / "missing"), FolderCheck(NotRecognised{}));
    EXPECT_EQ(check_folder(box / "empty"), FolderCheck(NotRecognised{}));
    EXPECT_EQ(check_folder(box / "plain"), FolderCheck(NotRecognised{}));
    EXPECT_EQ(check_folder(box / "a file"), FolderCheck(NotRecognised{}));
}

TEST(ListDrive, WalksDepthFirstInByteOrder) {
    Sandbox box;
    box.file("drive/Acme/b.pdf");
    box.file("drive/Acme/C/x.pdf");
    box.file("drive/Acme/a.pdf");
    box.file("drive/Beta/Private/z.txt");
    box.file("drive/Beta/Private/2023/y.txt");
    box.file("drive/Beta/Private 2/w.txt");
    box.file("drive/Beta/Private2/v.txt");
    box.dir("drive/Empty");
    const auto listing = list(box / "drive");
    EXPECT_EQ(paths_of(listing), (std::vector<std::string>{
                                     "Acme/C/x.pdf", "Acme/a.pdf", "Acme/b.pdf", "Beta/Private/2023/y.txt",
                                     "Beta/Private/z.txt", "Beta/Private 2/w.txt", "Beta/Private2/v.txt"}));
    EXPECT_EQ(listing.account_folders, 3u);
    EXPECT_TRUE(listing.notes.empty());
}

TEST(ListDrive, TopLevelRulesSkippedNamesAndLinks) {
    Sandbox box;
    box.file("drive/.sync/state.db");
    box.file("drive/System Volume Information/x");
    box.file("drive/$RECYCLE.BIN/x");
    box.file("drive/system volume information/y");
    box.file("drive/.hidden-file");
    box.file("drive/desktop.ini");
    box.file("drive/Loose file.pdf");
    box.file("drive/~$tmp/a.docx");
    box.file("drive/Acme/.sync/kept.txt");  // below the top level, walked normally
    box.file("drive/Acme/$RECYCLE.BIN/kept.txt");
    box.file("drive/Acme/Thumbs.db");
    box.file("drive/Acme/Sub/desktop.ini");
    box.file("drive/Acme/Sub/._photo.jpg");
    box.file("drive/Acme/Sub/~$report.docx");
    box.file("drive/Acme/Sub/.DS_Store");
    box.file("drive/Acme/Sub/Icon\r");
    box.file("drive/Acme/~$tmp/hidden.docx");
    box.file("drive/Acme/Sub/report.docx");
    box.file("drive/Acme/Sub/.hidden but listed");
    // Links are neither followed nor listed: one to the parent folder would loop.
    fs::create_directory_symlink(box / "drive", box / "drive/Acme/Sub/loop");
    fs::create_symlink(box / "drive/Acme/Sub/report.docx", box / "drive/Acme/Sub/link.docx");
    fs::create_directory_symlink(box / "drive/Acme", box / "drive/Linked account");

    const auto listing = list(box / "drive");
    EXPECT_EQ(paths_of(listing),
              (std::vector<std::string>{"Acme/$RECYCLE.BIN/kept.txt", "Acme/.sync/kept.txt",
                                        "Acme/Sub/.hidden but listed", "Acme/Sub/report.docx"}));
    EXPECT_EQ(listing.account_folders, 1u);
    EXPECT_EQ(listing.notes,
              (std::vector<std::string>{"\"Loose file.pdf\" is not in an account folder, so it is not brought over."}));
}

TEST(ListDrive, SizesTimesAndNamesThatAreNotText) {
    Sandbox box;
    const auto sized = box.file("drive/Acme/sized.bin", std::string(12345, 'z'));
    const auto epoch = box.file("drive/Acme/epoch.txt");
    const auto old = box.file("drive/Acme/old.txt");
    const auto recent = box.file("drive/Acme/recent.txt");
    const auto bad = box.file("drive/Acme/bad\xFF name.pdf");
    box.file("drive/Acme/folder \xFE/inner.txt");  // walked by its own name, shown replaced
    set_mtime(epoch, 0, 0);
    set_mtime(old, -1, 999'999'999);  // 1969-12-31 23:59:59.999999999
    set_mtime(recent, 1'700'000'000, 987'654'321);

    auto listing = list(box / "drive");
    ASSERT_EQ(paths_of(listing),
              (std::vector<std::string>{"Acme/bad\xEF\xBF\xBD name.pdf", "Acme/epoch.txt", "Acme/folder \xEF\xBF\xBD/inner.txt",
                                        "Acme/old.txt", "Acme/recent.txt", "Acme/sized.bin"}));
    EXPECT_TRUE(listing.notes.empty());
    listing.files.erase(listing.files.begin() + 2);
    EXPECT_EQ(listing.files[1].mtime, std::optional<std::int64_t>(0));
    EXPECT_EQ(listing.files[2].mtime, std::nullopt);
    EXPECT_EQ(listing.files[3].mtime, std::optional<std::int64_t>(1'700'000'000'987));
    EXPECT_EQ(listing.files[4].size, 12345u);
    EXPECT_EQ(listing.files[1].size, 1u);

    // The replaced name leads nowhere on disk; the file is found by the name the system
    // knows, below a folder of such a name too.
    const auto resolved = resolve_listed_path(box / "drive", listing.files[0].path);
    EXPECT_FALSE(fs::exists(resolved));
    EXPECT_EQ(path_on_disk(box / "drive", listing, listing.files[0]), bad);
    EXPECT_EQ(path_on_disk(box / "drive", listing, ListedFile{"Acme/folder \xEF\xBF\xBD/inner.txt", 1, {}}),
              box / "drive/Acme/folder \xFE/inner.txt");
    EXPECT_EQ(listing.real_names.size(), 2u) << "only names that are not text are kept twice";
    EXPECT_EQ(path_on_disk(box / "drive", listing, listing.files[4]), sized);
}

TEST(ListDrive, NamesThatReadAlikeAreListedNeitherAndNamed) {
    Sandbox box;
    box.file("drive/Acme/a\xFF.pdf", "one");
    box.file("drive/Acme/a\xFE.pdf", "two");
    box.file("drive/Acme/a\xEF\xBF\xBD.pdf", "a real U+FFFD in a valid name reads the same");
    box.file("drive/Acme/b\xFF.pdf", "alone, so listed");
    box.file("drive/Acme/c\xFF/x.pdf", "a folder");
    box.file("drive/Acme/c\xFE/x.pdf", "and another reading alike");
    box.file("drive/B\xFF/y.pdf", "account folders");
    box.file("drive/B\xFE/y.pdf", "reading alike");
    box.file("drive/Zed/z.pdf");

    const auto listing = list(box / "drive");
    EXPECT_EQ(paths_of(listing), (std::vector<std::string>{"Acme/b\xEF\xBF\xBD.pdf", "Zed/z.pdf"}));
    EXPECT_EQ(listing.account_folders, 4u);
    const std::string tail = " entries whose names are not valid text, so none of them is brought over. Rename them in "
                             "TaxDome Drive, then list the files again.";
    EXPECT_EQ(listing.notes, (std::vector<std::string>{"\"Acme/a\xEF\xBF\xBD.pdf\" is the name of 3" + tail,
                                                       "\"Acme/c\xEF\xBF\xBD\" is the name of 2" + tail,
                                                       "\"B\xEF\xBF\xBD\" is the name of 2" + tail}));
}

TEST(ListDrive, PipesSocketsAndDevicesAreNotedNeverListed) {
    Sandbox box;
    box.file("drive/Acme/a.pdf");
    ASSERT_EQ(::mkfifo((box / "drive/Acme/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((box / "drive/top pipe").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (box / "drive/Acme/socket").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(sock);

    const auto listing = list(box / "drive");
    EXPECT_EQ(paths_of(listing), (std::vector<std::string>{"Acme/a.pdf"}));
    const std::string tail = "\" is not a regular file (a pipe, socket or device), so it is not brought over.";
    EXPECT_EQ(listing.notes, (std::vector<std::string>{"\"top pipe\" is not in an account folder, so it is not brought over.",
                                                       "\"Acme/pipe" + tail, "\"Acme/socket" + tail}));
}

TEST(ListDrive, ProgressAtEveryMultipleOf200Only) {
    Sandbox box;
    for (int i = 0; i < 199; ++i) box.file("few/Acme/f" + std::to_string(i));
    int calls = 0;
    (void)list(box / "few", [&](std::uint64_t, std::uint64_t) { ++calls; });
    EXPECT_EQ(calls, 0);

    for (int i = 0; i < 250; ++i) box.file("many/A/f" + std::to_string(i));
    for (int i = 0; i < 160; ++i) box.file("many/B/sub/f" + std::to_string(i));
    box.dir("many/C");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    const auto listing = list(box / "many", [&](std::uint64_t files, std::uint64_t accounts) {
        seen.emplace_back(files, accounts);
    });
    EXPECT_EQ(listing.files.size(), 410u);
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{200, 3}, {400, 3}}));
}

TEST(ListDrive, StopEndsTheWalkBeforeTheNextEntryAndKeepsTheCount) {
    Sandbox box;
    for (int i = 0; i < 300; ++i) box.file("drive/A/f" + std::to_string(1000 + i));
    box.file("drive/B/g");
    box.file("drive/C/h");
    std::atomic<bool> stop{false};
    const auto listing = list_drive(box / "drive", stop, [&](std::uint64_t, std::uint64_t) { stop = true; });
    EXPECT_EQ(listing.files.size(), 200u);
    EXPECT_EQ(listing.files.back().path, "A/f1199");
    EXPECT_EQ(listing.account_folders, 3u);

    std::atomic<bool> already{true};
    const auto none = list_drive(box / "drive", already, {});
    EXPECT_TRUE(none.files.empty());
    EXPECT_EQ(none.account_folders, 3u);
}

TEST(ListDrive, FoldersThatCannotBeOpenedBecomeNotes) {
    Sandbox box;
    // The folders are removed after their parent was read and before they are walked,
    // which makes them fail to open even for an administrator.
    for (int i = 0; i < 200; ++i) box.file("drive/Acme Ltd/A/f" + std::to_string(1000 + i));
    box.file("drive/Acme Ltd/Private/secret.pdf");
    box.file("drive/Acme Ltd/z.pdf");
    box.file("drive/Beta/b.pdf");
    box.file("drive/Gamma/g.pdf");
    const auto listing = list(box / "drive", [&](std::uint64_t files, std::uint64_t) {
        if (files == 200) {
            fs::remove_all(box / "drive/Acme Ltd/Private");
            fs::remove_all(box / "drive/Beta");
        }
    });
    EXPECT_EQ(listing.notes, (std::vector<std::string>{
                                 "The folder \"Acme Ltd/Private\" could not be opened: No such file or directory",
                                 "The folder \"Beta\" could not be opened: No such file or directory"}));
    EXPECT_EQ(listing.files.size(), 202u);
    EXPECT_EQ(listing.files[200].path, "Acme Ltd/z.pdf");
    EXPECT_EQ(listing.files[201].path, "Gamma/g.pdf");
    EXPECT_EQ(listing.account_folders, 3u);
}

TEST(ListDrive, UnreadableFolderByPermission) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root, which may open any folder";
    Sandbox box;
    box.file("drive/Acme/Private/secret.pdf");
    box.file("drive/Acme/a.pdf");
    fs::permissions(box / "drive/Acme/Private", fs::perms::none);
    const auto listing = list(box / "drive");
    fs::permissions(box / "drive/Acme/Private", fs::perms::owner_all);
    EXPECT_EQ(listing.notes,
              (std::vector<std::string>{"The folder \"Acme/Private\" could not be opened: Permission denied"}));
    EXPECT_EQ(paths_of(listing), (std::vector<std::string>{"Acme/a.pdf"}));
}

TEST(ListDrive, TopFolderThatCannotBeOpenedGivesOneNote) {
    Sandbox box;
    const auto listing = list(box / "missing");
    EXPECT_TRUE(listing.files.empty());
    EXPECT_EQ(listing.notes,
              (std::vector<std::string>{(box / "missing").string() + " could not be opened: No such file or directory"}));
    box.file("a file");
    EXPECT_EQ(list(box / "a file").notes,
              (std::vector<std::string>{(box / "a file").string() + " could not be opened: Not a directory"}));
}

TEST(LastWriteTime, TicksSince1601BecomeMillisecondsSince1970) {
    constexpr std::uint64_t t1970 = 116'444'736'000'000'000;
    struct Case {
        const char* what;
        std::uint64_t ticks;
        std::optional<std::int64_t> ms;
    };
    const Case cases[] = {
        {"1601", 0, std::nullopt},
        {"one tick before 1970", t1970 - 1, std::nullopt},
        {"exactly 1970", t1970, 0},
        {"under a millisecond", t1970 + 9'999, 0},
        {"one millisecond", t1970 + 10'000, 1},
        {"seconds and remainder", t1970 + 12'345'678, 1234},
        {"2023-11-14 22:13:20.987", t1970 + 17'000'000'009'876'543, 1'700'000'000'987},
        {"largest count", UINT64_MAX, 1'833'029'933'770'955},
    };
    for (const auto& c : cases) EXPECT_EQ(unix_ms_from_ticks(c.ticks), c.ms) << c.what;
}

TEST(ResolveListedPath, EachPieceIsOneComponent) {
    const fs::path folder = "/data/TaxDome Drive";
    EXPECT_EQ(resolve_listed_path(folder, "Acme Ltd/2023/Tax return.pdf"),
              folder / "Acme Ltd" / "2023" / "Tax return.pdf");
    EXPECT_EQ(resolve_listed_path(folder, "Acme/a\\b.pdf"), folder / "Acme" / "a\\b.pdf");
    EXPECT_EQ(resolve_listed_path(folder, "single"), folder / "single");
}

}  // namespace
