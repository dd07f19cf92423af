// What only a POSIX system lets a test make: symbolic links, names that are not valid UTF-8,
// folders closed by permission. The Windows tests (tests/windows) show the same rules with
// junctions and names that are not valid UTF-16.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "drive/listing.h"
#include "drive/locate.h"
#include "sandbox.h"

namespace {

using namespace shiftover::drive;
namespace fs = std::filesystem;
using drive_test::Sandbox;

std::vector<std::string> paths_of(const DriveListing& listing) {
    std::vector<std::string> paths;
    for (const auto& f : listing.files) paths.push_back(f.path);
    return paths;
}

// Walks to the end without progress calls; the flag exists only because list_drive needs one.
DriveListing list(const fs::path& folder) {
    std::atomic<bool> stop{false};
    return list_drive(folder, stop, {});
}

TEST(Links, NeitherFollowedNorListedNorOffered) {
    Sandbox box;
    box.file("drive/Acme/Sub/report.docx");
    // The marker makes Acme a proper client folder, so the drive has one real account beside the
    // linked one.
    box.dir("drive/Acme/Private");
    // One to the parent folder would loop.
    fs::create_directory_symlink(box / "drive", box / "drive/Acme/Sub/loop");
    fs::create_symlink(box / "drive/Acme/Sub/report.docx", box / "drive/Acme/Sub/link.docx");
    fs::create_directory_symlink(box / "drive/Acme", box / "drive/Linked account");
    // A link whose target does not exist.
    fs::create_symlink(box / "nowhere", box / "drive/dangling");

    const auto listing = list(box / "drive");
    EXPECT_EQ(paths_of(listing), (std::vector<std::string>{"Acme/Sub/report.docx"}));
    // "Linked account" points to a real account folder and still is not counted. None of the four
    // links produces a note either.
    EXPECT_EQ(listing.account_folders, 1u);
    EXPECT_TRUE(listing.notes.empty());

    std::vector<std::string> names;
    for (const auto& s : list_subfolders(box / "drive")) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Acme"}));

    // A link inside a OneDrive root to a copy of TaxDome Drive is not offered.
    box.dir("elsewhere/TaxDome Drive/Epsilon/Private");
    box.dir("OneDrive");
    // The target holds a marked client, so it would be offered if the link were followed.
    fs::create_directory_symlink(box / "elsewhere/TaxDome Drive", box / "OneDrive/Linked copy");
    // Only OneDrive is set, and the function for volumes is left empty, so the search must do
    // without it.
    const DriveSearchInputs inputs{[&](const char* name) -> std::optional<fs::path> {
                                       // Compared as string_view, since == on two char pointers
                                       // would compare addresses.
                                       if (std::string_view(name) == "OneDrive") return box / "OneDrive";
                                       return std::nullopt;
                                   },
                                   {}};
    EXPECT_TRUE(locate_taxdome_drive(inputs).empty());
}

TEST(ListDrive, NamesThatAreNotTextAreListedWithReplacements) {
    Sandbox box;
    // The byte FF never occurs in valid UTF-8, so this name has no exact form as text.
    const auto bad = box.file("drive/Acme/bad\xFF name.pdf");
    box.file("drive/Acme/folder \xFE/inner.txt");  // walked by its own name, shown replaced
    const auto good = box.file("drive/Acme/good.txt");

    const auto listing = list(box / "drive");
    // Each invalid byte is shown as U+FFFD (EF BF BD), in folder names as well as in file names.
    ASSERT_EQ(paths_of(listing), (std::vector<std::string>{"Acme/bad\xEF\xBF\xBD name.pdf",
                                                           "Acme/folder \xEF\xBF\xBD/inner.txt", "Acme/good.txt"}));
    EXPECT_TRUE(listing.notes.empty());
    // The replaced name leads nowhere on disk; the file is found by the name the system
    // knows, below a folder of such a name too.
    EXPECT_FALSE(fs::exists(resolve_listed_path(box / "drive", listing.files[0].path)));
    EXPECT_EQ(path_on_disk(box / "drive", listing, listing.files[0]), bad);
    // This entry is built by hand and not taken from the listing, so the real name is found
    // through the path text.
    EXPECT_EQ(path_on_disk(box / "drive", listing, ListedFile{"Acme/folder \xEF\xBF\xBD/inner.txt", 1, {}}),
              box / "drive/Acme/folder \xFE/inner.txt");
    // One for the file and one for the folder. The file inside the folder has a valid name and
    // needs no entry of its own.
    EXPECT_EQ(listing.real_names.size(), 2u) << "only names that are not text are kept twice";
    EXPECT_EQ(path_on_disk(box / "drive", listing, listing.files[2]), good);
}

TEST(ListDrive, NamesThatReadAlikeAreListedNeitherAndNamed) {
    Sandbox box;
    // This name and the next two are different on disk but turn into the same text, so a listed
    // path could not tell which file is meant.
    box.file("drive/Acme/a\xFF.pdf", "one");
    box.file("drive/Acme/a\xFE.pdf", "two");
    box.file("drive/Acme/a\xEF\xBF\xBD.pdf", "a real U+FFFD in a valid name reads the same");
    // Replacement alone does not exclude a file; only a clash with another name does.
    box.file("drive/Acme/b\xFF.pdf", "alone, so listed");
    box.file("drive/Acme/c\xFF/x.pdf", "a folder");
    box.file("drive/Acme/c\xFE/x.pdf", "and another reading alike");
    box.file("drive/B\xFF/y.pdf", "account folders");
    box.file("drive/B\xFE/y.pdf", "reading alike");
    box.file("drive/Zed/z.pdf");

    const auto listing = list(box / "drive");
    EXPECT_EQ(paths_of(listing), (std::vector<std::string>{"Acme/b\xEF\xBF\xBD.pdf", "Zed/z.pdf"}));
    // Acme, both folders starting with B, and Zed. The two that read alike are left out of the
    // walk but still counted.
    EXPECT_EQ(listing.account_folders, 4u);
    const std::string tail =
        " entries whose names are not valid text, so none of them is brought over. Rename them in "
        "TaxDome Drive, then list the files again.";
    // One note for each shared name, with the number of entries behind it. The notes from inside
    // Acme come before the one about the account folders.
    EXPECT_EQ(listing.notes, (std::vector<std::string>{"\"Acme/a\xEF\xBF\xBD.pdf\" is the name of 3" + tail,
                                                       "\"Acme/c\xEF\xBF\xBD\" is the name of 2" + tail,
                                                       "\"B\xEF\xBF\xBD\" is the name of 2" + tail}));
}

TEST(ListDrive, PipesSocketsAndDevicesAreNotedNeverListed) {
    Sandbox box;
    box.file("drive/Acme/a.pdf");
    // Mode 0600 lets the owner read and write, so the pipe is left out for its kind and not for
    // lack of permission.
    ASSERT_EQ(::mkfifo((box / "drive/Acme/pipe").c_str(), 0600), 0);
    // At the top level a pipe is treated like any loose file, so it gets the note about account
    // folders and not the one about pipes.
    ASSERT_EQ(::mkfifo((box / "drive/top pipe").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (box / "drive/Acme/socket").native();
    // sun_path is a short fixed array. Strictly less leaves room for the closing zero, which the
    // zeroed address already holds.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    // Binding creates the entry on disk, and it remains after the descriptor is closed, so the
    // walk meets a socket.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(sock);

    const auto listing = list(box / "drive");
    EXPECT_EQ(paths_of(listing), (std::vector<std::string>{"Acme/a.pdf"}));
    const std::string tail = "\" is not a regular file (a pipe, socket or device), so it is not brought over.";
    // The note from the top level comes first, then those from inside Acme in name order.
    EXPECT_EQ(listing.notes,
              (std::vector<std::string>{"\"top pipe\" is not in an account folder, so it is not brought over.",
                                        "\"Acme/pipe" + tail, "\"Acme/socket" + tail}));
}

// Names Windows does not allow in a folder, or keeps as one: a carriage return, and two
// names that differ only in case.
TEST(ListDrive, NamesOnlyPosixAllows) {
    Sandbox box;
    // The carriage return is part of the name, which makes it one of the skipped names.
    box.file("drive/Acme/Icon\r");
    box.file("drive/Acme/report.pdf");
    box.file("drive/Acme/Report.pdf");
    // Names that differ only in case are two files here, and 'R' (0x52) sorts before 'r' (0x72).
    EXPECT_EQ(paths_of(list(box / "drive")), (std::vector<std::string>{"Acme/Report.pdf", "Acme/report.pdf"}));
}

TEST(ListDrive, UnreadableFolderByPermission) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root, which may open any folder";
    Sandbox box;
    box.file("drive/Acme/Private/secret.pdf");
    box.file("drive/Acme/a.pdf");
    // Without any permission the folder can still be seen from its parent but not opened.
    fs::permissions(box / "drive/Acme/Private", fs::perms::none);
    const auto listing = list(box / "drive");
    // Access is given back before the checks, because a folder closed to its owner cannot be
    // emptied when the sandbox is cleared away.
    fs::permissions(box / "drive/Acme/Private", fs::perms::owner_all);
    EXPECT_EQ(listing.notes,
              (std::vector<std::string>{"The folder \"Acme/Private\" could not be opened: Permission denied"}));
    // The file next to the closed folder is still listed.
    EXPECT_EQ(paths_of(listing), (std::vector<std::string>{"Acme/a.pdf"}));
}

TEST(ListDrive, TopFolderThatIsAFileGivesOneNote) {
    Sandbox box;
    box.file("a file");
    // Opening a file as a folder fails with the system's own message, which is passed on after the
    // full path.
    EXPECT_EQ(list(box / "a file").notes,
              (std::vector<std::string>{(box / "a file").native() + " could not be opened: Not a directory"}));
}

}  // namespace
