/*
 * Builds small folder trees on disk, lists them and checks which files come out, in what order,
 * and what is said about the rest. The rules run from single names, through deciding what kind of
 * folder was chosen, to the full walk with its progress calls, stop flag and notes on folders that
 * fail. Several tests change the disk or the stop flag from inside the progress callback, which
 * lets them act at an exact point of the walk. The last tests cover the conversions for times and
 * listed paths without touching the disk.
 */
#include <gtest/gtest.h>

#include "drive/listing.h"
#include "platform/path_text.h"
#include "sandbox.h"
#include "support/system.h"

namespace {

using namespace shiftover::drive;
namespace fs = std::filesystem;
using drive_test::Sandbox;

// Creating the marker subfolder creates the client folder around it too.
void make_client(const Sandbox& box, const fs::path& folder, const char* marker = "Private") {
    box.dir(folder / marker);
}

std::vector<std::string> paths_of(const DriveListing& listing) {
    std::vector<std::string> paths;
    for (const auto& f : listing.files) paths.push_back(f.path);
    return paths;
}

// The stop flag is never raised here, so the walk runs to its end. Tests about stopping call
// list_drive themselves.
DriveListing list(const fs::path& folder, const ListingProgress& progress = {}) {
    std::atomic<bool> stop{false};
    return list_drive(folder, stop, progress);
}

TEST(SkippedName, SystemAndOfficeLeftoversAreNeverListed) {
    struct Case {
        std::string name;
        bool skipped;
    };
    // Whole names match without regard to case, and "~$" and "._" match as prefixes. The false
    // cases sit one character away from a match: "Icon" lacks the carriage return, "~report.docx"
    // lacks the dollar sign.
    const Case cases[] = {
        {"desktop.ini", true},
        {"Desktop.INI", true},
        {"Thumbs.db", true},
        {".DS_Store", true},
        {"Icon\r", true},
        {"icon\r", true},
        {"~$report.docx", true},
        {"~$", true},
        {"._photo.jpg", true},
        {"~$tmp", true},
        {"", false},
        {"Icon", false},
        {"Icon\r ", false},
        {"desktop.ini.bak", false},
        {"thumbs.db2", false},
        {"~report.docx", false},
        {"_.photo", false},
        {".sync", false},
        {"Invoice.pdf", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_skipped_name(c.name), c.skipped) << '"' << c.name << '"';
}

TEST(CheckFolder, OutcomesInTheirOrderOfPrecedence) {
    Sandbox box;
    // A client's own folder, even when its other subfolders look like client folders.
    make_client(box, "client", " PRIVATE ");
    // This alone would make "client" look like a drive with one marked client, so the result shows
    // that a folder's own marker is tested first.
    make_client(box, "client/Sub client");
    // TaxDome Drive itself.
    make_client(box, "drive/Acme");
    make_client(box, "drive/Beta", "Firm docs shared with client");
    box.dir("drive/Archive");
    // The folder above two copies: the first in byte order wins.
    make_client(box, "above/alpha copy/Acme");
    // 'B' is 0x42 and 'a' is 0x61, so "Beta copy" comes before "alpha copy". "A plain" sorts
    // before both but holds no client folder and is passed over.
    make_client(box, "above/Beta copy/Acme");
    box.dir("above/A plain");
    // Nothing TaxDome-like.
    box.dir("empty");
    box.file("plain/a.pdf");
    box.file("plain/b.pdf");
    box.file("a file");

    EXPECT_EQ(check_folder(box / "client"), FolderCheck(ClientFolder{}));
    // Three subfolders in all, two of them with a marker; Archive counts only towards the first
    // number.
    EXPECT_EQ(check_folder(box / "drive"), FolderCheck(LooksLikeDrive{3, 2}));
    EXPECT_EQ(check_folder(box / "above"), FolderCheck(DriveBelow{box / "above" / "Beta copy"}));
    // A path that is missing, or that is a file as in the last check, gives the same answer as an
    // ordinary folder, not an error.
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
    // Files and folders are sorted together by name within each folder, so "C" comes before
    // "a.pdf". Names are compared, not whole paths: "Private" precedes "Private 2", although a
    // space (0x20) sorts before a slash (0x2F) and would reverse the two in a comparison of full
    // paths.
    EXPECT_EQ(paths_of(listing),
              (std::vector<std::string>{"Acme/C/x.pdf", "Acme/a.pdf", "Acme/b.pdf", "Beta/Private/2023/y.txt",
                                        "Beta/Private/z.txt", "Beta/Private 2/w.txt", "Beta/Private2/v.txt"}));
    // Acme, Beta and Empty: a top-level folder counts as an account even with no files in it.
    EXPECT_EQ(listing.account_folders, 3u);
    EXPECT_TRUE(listing.notes.empty());
}

TEST(ListDrive, TopLevelRulesSkippedNamesAndLinks) {
    Sandbox box;
    // These system folders are passed over at the top level without regard to case, and they
    // neither count as accounts nor give a note.
    box.file("drive/.sync/state.db");
    box.file("drive/System Volume Information/x");
    box.file("drive/$RECYCLE.BIN/x");
    box.file("drive/system volume information/y");
    // A loose file whose name begins with a dot gets no note, unlike "Loose file.pdf" below.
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
    // A skipped name applies to folders at every depth, so nothing below this one is listed.
    box.file("drive/Acme/~$tmp/hidden.docx");
    box.file("drive/Acme/Sub/report.docx");
    // Below the top level a leading dot alone does not hide a file.
    box.file("drive/Acme/Sub/.hidden but listed");

    const auto listing = list(box / "drive");
    // '$' (0x24) sorts before '.' (0x2E), and both sort before letters.
    EXPECT_EQ(paths_of(listing), (std::vector<std::string>{"Acme/$RECYCLE.BIN/kept.txt", "Acme/.sync/kept.txt",
                                                           "Acme/Sub/.hidden but listed", "Acme/Sub/report.docx"}));
    EXPECT_EQ(listing.account_folders, 1u);
    EXPECT_EQ(listing.notes,
              (std::vector<std::string>{"\"Loose file.pdf\" is not in an account folder, so it is not brought over."}));
}

TEST(ListDrive, SizesAndTimesFromTheListing) {
    Sandbox box;
    // The sandbox returns the path it created, which the last check compares with the path
    // resolved from the listing.
    const auto sized = box.file("drive/Acme/sized.bin", std::string(12345, 'z'));
    const auto epoch = box.file("drive/Acme/epoch.txt");
    const auto old = box.file("drive/Acme/old.txt");
    const auto recent = box.file("drive/Acme/recent.txt");
    shiftover::testing::set_write_time(epoch, 0, 0);
    // One tick of 100 nanoseconds before 1970, the closest such a time can come to zero from
    // below.
    shiftover::testing::set_write_time(old, -1, 999'999'900);  // 1969-12-31 23:59:59.9999999
    shiftover::testing::set_write_time(recent, 1'700'000'000, 987'654'300);

    const auto listing = list(box / "drive");
    ASSERT_EQ(paths_of(listing),
              (std::vector<std::string>{"Acme/epoch.txt", "Acme/old.txt", "Acme/recent.txt", "Acme/sized.bin"}));
    EXPECT_TRUE(listing.notes.empty());
    // Zero is a real time, exactly 1970, and must stay distinct from "no time", which the file
    // from before 1970 gets.
    EXPECT_EQ(listing.files[0].mtime, std::optional<std::int64_t>(0));
    EXPECT_EQ(listing.files[1].mtime, std::nullopt);
    // The fraction .9876543 of a second is cut to 987 milliseconds, not rounded to 988.
    EXPECT_EQ(listing.files[2].mtime, std::optional<std::int64_t>(1'700'000'000'987));
    EXPECT_EQ(listing.files[3].size, 12345u);
    // A sandbox file made without explicit content holds one byte.
    EXPECT_EQ(listing.files[0].size, 1u);
    EXPECT_EQ(resolve_listed_path(box / "drive", listing.files[3].path), sized);
}

TEST(ListDrive, ProgressAtEveryMultipleOf200Only) {
    Sandbox box;
    // One file short of the first report.
    for (int i = 0; i < 199; ++i) box.file(shiftover::platform::path_from_utf8("few/Acme/f" + std::to_string(i)));
    int calls = 0;
    (void)list(box / "few", [&](std::uint64_t, std::uint64_t) { ++calls; });
    EXPECT_EQ(calls, 0);

    // The count runs across folders: the 200th file falls in A, and the 400th is the 150th of B's
    // 160.
    for (int i = 0; i < 250; ++i) box.file(shiftover::platform::path_from_utf8("many/A/f" + std::to_string(i)));
    for (int i = 0; i < 160; ++i) box.file(shiftover::platform::path_from_utf8("many/B/sub/f" + std::to_string(i)));
    box.dir("many/C");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    const auto listing = list(box / "many",
                              [&](std::uint64_t files, std::uint64_t accounts) { seen.emplace_back(files, accounts); });
    EXPECT_EQ(listing.files.size(), 410u);
    // Both reports already say 3 accounts, although C is not reached yet, because accounts are
    // counted before any is walked. The final 410 files bring no closing report.
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{200, 3}, {400, 3}}));
}

TEST(ListDrive, StopEndsTheWalkBeforeTheNextEntryAndKeepsTheCount) {
    Sandbox box;
    // Starting at 1000 gives every number four digits, so byte order equals numeric order and the
    // 200th file is f1199.
    for (int i = 0; i < 300; ++i) box.file(shiftover::platform::path_from_utf8("drive/A/f" + std::to_string(1000 + i)));
    box.file("drive/B/g");
    box.file("drive/C/h");
    std::atomic<bool> stop{false};
    // The callback raises the flag at the first report, at 200 files. The walk must notice it
    // before the next entry, or f1200 would be listed too.
    const auto listing = list_drive(box / "drive", stop, [&](std::uint64_t, std::uint64_t) { stop = true; });
    EXPECT_EQ(listing.files.size(), 200u);
    EXPECT_EQ(listing.files.back().path, "A/f1199");
    // B and C were never entered, yet they are counted.
    EXPECT_EQ(listing.account_folders, 3u);

    // With the flag raised from the start, the top folder is still read for its accounts. The
    // empty progress function must be accepted as well.
    std::atomic<bool> already{true};
    const auto none = list_drive(box / "drive", already, {});
    EXPECT_TRUE(none.files.empty());
    EXPECT_EQ(none.account_folders, 3u);
}

TEST(ListDrive, FoldersThatCannotBeOpenedBecomeNotes) {
    Sandbox box;
    // The folders are removed after their parent was read and before they are walked,
    // which makes them fail to open even for an administrator.
    for (int i = 0; i < 200; ++i)
        box.file(shiftover::platform::path_from_utf8("drive/Acme Ltd/A/f" + std::to_string(1000 + i)));
    // "A" sorts before "Private", so the 200th file is reported while this folder is known from
    // its parent but not yet walked.
    box.file("drive/Acme Ltd/Private/secret.pdf");
    box.file("drive/Acme Ltd/z.pdf");
    box.file("drive/Beta/b.pdf");
    box.file("drive/Gamma/g.pdf");
    // The 200th file is the last one in "Acme Ltd/A". Removing the folders at that moment leaves
    // the walk holding names that no longer open.
    const auto listing = list(box / "drive", [&](std::uint64_t files, std::uint64_t) {
        if (files == 200) {
            fs::remove_all(box / "drive/Acme Ltd/Private");
            fs::remove_all(box / "drive/Beta");
        }
    });
    // The text comes from the operating system and differs between platforms, so the helper
    // supplies it.
    const std::string missing = shiftover::testing::missing_folder_text();
    // A folder below an account is named by its path from the drive, an account folder by its name
    // alone.
    EXPECT_EQ(listing.notes,
              (std::vector<std::string>{"The folder \"Acme Ltd/Private\" could not be opened: " + missing,
                                        "The folder \"Beta\" could not be opened: " + missing}));
    // The 200 files in A, then z.pdf and g.pdf. The files in the two removed folders are gone, and
    // the walk went on after both failures.
    EXPECT_EQ(listing.files.size(), 202u);
    EXPECT_EQ(listing.files[200].path, "Acme Ltd/z.pdf");
    EXPECT_EQ(listing.files[201].path, "Gamma/g.pdf");
    // Beta stays counted, since the count was made before it vanished.
    EXPECT_EQ(listing.account_folders, 3u);
}

TEST(ListDrive, FolderReadOnlyPartWayKeepsWhatWasReadAndIsNoted) {
    Sandbox box;
    // Only Acme's folder has more than two entries: it fails after two of its five files.
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"}) box.file(fs::path("drive/Acme") / name);
    box.file("drive/Beta/b.pdf");
    // Beta now has exactly two entries, as the top folder does, so neither goes past the limit of
    // two.
    box.file("drive/Beta/Sub/s.pdf");
    DriveListing listing;
    std::string error;
    {
        // The braces end this object's life right after the listing. The error text is copied out
        // because checks after the block need it.
        shiftover::testing::FailingFolderReads failing(2);
        error = failing.error_text();
        listing = list(box / "drive");
    }
    EXPECT_EQ(listing.notes, (std::vector<std::string>{"The folder \"Acme\" could not be opened: " + error}));
    std::size_t from_acme = 0;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    for (const auto& file : listing.files) from_acme += file.path.rfind("Acme/", 0) == 0 ? 1 : 0;
    // Two files, or three where the system hands out the first entry when the folder is opened.
    EXPECT_GE(from_acme, 2u) << "what was read before the failure is listed";
    EXPECT_LE(from_acme, 3u);
    // Guards the size() - 2 below, which would wrap around on a shorter list.
    ASSERT_GE(listing.files.size(), 2u);
    EXPECT_EQ(listing.files[listing.files.size() - 2].path, "Beta/Sub/s.pdf") << "the walk goes on";
    EXPECT_EQ(listing.files.back().path, "Beta/b.pdf");
    EXPECT_EQ(listing.account_folders, 2u);

    // The top folder itself read part way: a note naming it, and the accounts read are walked.
    box.dir("drive/Gamma");
    {
        // With Gamma added the top folder has three entries, so a limit of one breaks off the
        // reading of that folder itself.
        shiftover::testing::FailingFolderReads failing(1);
        listing = list(box / "drive");
    }
    ASSERT_FALSE(listing.notes.empty());
    // Only the first note is compared, because Acme and Beta have more than one entry and may add
    // notes of their own. The top folder is given by its full path, without quotes.
    EXPECT_EQ(listing.notes.front(),
              shiftover::platform::path_display(box / "drive") + " could not be opened: " + error);
    // One account, or two where the first entry arrives as the folder is opened, as above.
    EXPECT_GE(listing.account_folders, 1u);
    EXPECT_LE(listing.account_folders, 2u);
}

TEST(ListDrive, TopFolderThatCannotBeOpenedGivesOneNote) {
    Sandbox box;
    const auto listing = list(box / "missing");
    EXPECT_TRUE(listing.files.empty());
    // A missing top folder is reported through the notes and not by throwing.
    EXPECT_EQ(listing.notes,
              (std::vector<std::string>{shiftover::platform::path_display(box / "missing") +
                                        " could not be opened: " + shiftover::testing::missing_folder_text()}));
}

TEST(LastWriteTime, TicksSince1601BecomeMillisecondsSince1970) {
    // The number of 100-nanosecond ticks from 1601 to 1970. One millisecond is 10,000 ticks.
    constexpr std::uint64_t t1970 = 116'444'736'000'000'000;
    struct Case {
        const char* what;
        std::uint64_t ticks;
        std::optional<std::int64_t> ms;
    };
    // Whole milliseconds are cut, not rounded: 12,345,678 ticks past 1970 is 1234.5678 ms and
    // gives 1234. The largest count shows that the difference, divided by 10,000, still fits a
    // signed 64-bit number.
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
    // Listed paths are split at '/' only; the backslash stays inside its piece.
    EXPECT_EQ(resolve_listed_path(folder, "Acme/a\\b.pdf"), folder / "Acme" / "a\\b.pdf");
    EXPECT_EQ(resolve_listed_path(folder, "single"), folder / "single");
}

}  // namespace
