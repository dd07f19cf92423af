// What only a POSIX system lets a test make: symbolic links, names that are not valid UTF-8,
// folders closed by permission. The Windows tests (tests/windows) show the same rules with
// junctions and names that are not valid UTF-16.
#include <gtest/gtest.h>

#include <unistd.h>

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

DriveListing list(const fs::path& folder) {
    std::atomic<bool> stop{false};
    return list_drive(folder, stop, {});
}

TEST(Links, NeitherFollowedNorListedNorOffered) {
    Sandbox box;
    box.file("drive/Acme/Sub/report.docx");
    box.dir("drive/Acme/Private");
    // One to the parent folder would loop.
    fs::create_directory_symlink(box / "drive", box / "drive/Acme/Sub/loop");
    fs::create_symlink(box / "drive/Acme/Sub/report.docx", box / "drive/Acme/Sub/link.docx");
    fs::create_directory_symlink(box / "drive/Acme", box / "drive/Linked account");
    fs::create_symlink(box / "nowhere", box / "drive/dangling");

    const auto listing = list(box / "drive");
    EXPECT_EQ(paths_of(listing), (std::vector<std::string>{"Acme/Sub/report.docx"}));
    EXPECT_EQ(listing.account_folders, 1u);
    EXPECT_TRUE(listing.notes.empty());

    std::vector<std::string> names;
    for (const auto& s : list_subfolders(box / "drive")) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Acme"}));

    // A link inside a OneDrive root to a copy of TaxDome Drive is not offered.
    box.dir("elsewhere/TaxDome Drive/Epsilon/Private");
    box.dir("OneDrive");
    fs::create_directory_symlink(box / "elsewhere/TaxDome Drive", box / "OneDrive/Linked copy");
    const DriveSearchInputs inputs{[&](const char* name) -> std::optional<fs::path> {
                                       if (std::string_view(name) == "OneDrive") return box / "OneDrive";
                                       return std::nullopt;
                                   },
                                   {}};
    EXPECT_TRUE(locate_taxdome_drive(inputs).empty());
}

TEST(ListDrive, NamesThatAreNotTextAreListedWithReplacements) {
    Sandbox box;
    box.file("drive/Acme/bad\xFF name.pdf");
    box.file("drive/Acme/folder \xFE/inner.txt");  // walked by its own name, shown replaced
    box.file("drive/Acme/good.txt");

    const auto listing = list(box / "drive");
    ASSERT_EQ(paths_of(listing), (std::vector<std::string>{"Acme/bad\xEF\xBF\xBD name.pdf",
                                                           "Acme/folder \xEF\xBF\xBD/inner.txt", "Acme/good.txt"}));
    EXPECT_TRUE(listing.notes.empty());
    // The replaced name leads nowhere on disk, so reading it fails later.
    EXPECT_FALSE(fs::exists(resolve_listed_path(box / "drive", listing.files[0].path)));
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

TEST(ListDrive, TopFolderThatIsAFileGivesOneNote) {
    Sandbox box;
    box.file("a file");
    EXPECT_EQ(list(box / "a file").notes,
              (std::vector<std::string>{(box / "a file").native() + " could not be opened: Not a directory"}));
}

}  // namespace
