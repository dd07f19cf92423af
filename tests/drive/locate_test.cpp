/*
 * Checks how a copy of TaxDome Drive is recognised and where one is searched for. Recognition
 * builds up in steps: a name is a client marker, a folder holding a marker is a client, and a
 * folder holding at least one client looks like a drive. The search takes its environment
 * variables and volumes from functions passed in, so the tests give it invented ones that point
 * into a sandbox and the real computer does not affect the result. Found places are compared by
 * path and by the label a user would see, including their order and the removal of repeats.
 */
#include <gtest/gtest.h>

#include <map>

#include "drive/locate.h"
#include "platform/path_text.h"
#include "sandbox.h"

namespace {

using namespace shiftover::drive;
namespace fs = std::filesystem;
using drive_test::Sandbox;

// A client's folder as TaxDome makes it.
void make_client(const Sandbox& box, const fs::path& folder, const char* marker = "Private") {
    box.dir(folder / marker);
    // A plain file next to the marker must not disturb the search for marker folders.
    box.file(folder / "notes.txt");
}

// Labels show paths in the platform's display form, so expected labels are built the same way.
std::string shown(const fs::path& path) { return shiftover::platform::path_display(path); }

std::vector<std::string> names_of(const std::vector<Subfolder>& list) {
    std::vector<std::string> names;
    for (const auto& s : list) names.push_back(s.name);
    return names;
}

TEST(ClientMarker, TrimsUnicodeWhiteSpaceAndIgnoresAsciiCaseOnly) {
    struct Case {
        const char* name;
        bool marker;
    };
    // White space is trimmed at both ends only: "Pri vate" stays unequal, and so does a name in
    // front of which a letter such as U+00DF stands. A name that trims to nothing is no marker.
    const Case cases[] = {
        {"Private", true},
        {"PRIVATE", true},
        {"private ", true},
        {"  Private\t", true},
        {"\xC2\xA0Private\xE3\x80\x80", true},  // no-break space and ideographic space
        {"Firm docs shared with client", true},
        {"client uploaded DOCUMENTS", true},
        {"Private files", false},
        {"Privat", false},
        {"Pri vate", false},
        {"\xC3\x9F"
         "Private",
         false},  // a letter that is not white space
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_client_marker(c.name), c.marker) << '"' << c.name << '"';
}

TEST(ListSubfolders, KeepsRealFoldersOnlyInByteOrder) {
    Sandbox box;
    // No two names differ only in case: Windows keeps such names as one.
    for (const char* name : {"b", "C", "a", "\xC3\x84rzte", "Z", "10", "9"})
        box.dir(fs::path("top") / shiftover::platform::path_from_utf8(name));
    box.file("top/file-not-folder");

    const auto list = list_subfolders(box / "top");
    // Text order, not numeric: "10" precedes "9" because '1' is less than '9'. Capitals come
    // before small letters, and the name starting with byte C3 comes last.
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"10", "9", "C", "Z", "a", "b", "\xC3\x84rzte"}));
    EXPECT_EQ(list[0].path, box / "top/10");
    // A folder that cannot be read gives an empty list instead of an error, and so does a path
    // that is a file.
    EXPECT_TRUE(list_subfolders(box / "missing").empty());
    EXPECT_TRUE(list_subfolders(box / "top/file-not-folder").empty());
}

TEST(LooksLikeDrive, OneMarkedClientFolderIsEnough) {
    Sandbox box;
    make_client(box, "one/Only client");
    // The first number counts subfolders, the second those with a marker.
    EXPECT_EQ(looks_like_drive(box / "one"), DriveLook(LooksLikeDrive{1, 1}));

    make_client(box, "three/Acme", "Client uploaded documents");
    make_client(box, "three/Beta", " private ");
    // Archive raises the first count only: its subfolder "2019" is no marker.
    box.dir("three/Archive/2019");
    EXPECT_EQ(looks_like_drive(box / "three"), DriveLook(LooksLikeDrive{3, 2}));

    // One client folder whose only subfolder merely begins like a marker leaves no marked client,
    // so this is not a drive.
    make_client(box, "nearly/Acme", "Private files");
    EXPECT_EQ(looks_like_drive(box / "nearly"), DriveLook(NotDrive{}));
    box.dir("empty");
    EXPECT_EQ(looks_like_drive(box / "empty"), DriveLook(NotDrive{}));
    EXPECT_EQ(looks_like_drive(box / "missing"), DriveLook(NotDrive{}));
    // The markers themselves are not client folders holding markers.
    EXPECT_EQ(looks_like_drive(box / "one/Only client"), DriveLook(NotDrive{}));
}

// An environment and volumes given by the test instead of the computer's.
struct FakeSystem {
    std::map<std::string, fs::path> env;
    std::vector<shiftover::platform::VolumeLabel> volumes;

    // The returned functions hold a pointer to this object and read it when called, so it must
    // outlive them.
    DriveSearchInputs inputs() const {
        return DriveSearchInputs{[this](const char* name) -> std::optional<fs::path> {
                                     const auto it = env.find(name);
                                     // Stands for a variable that is not set.
                                     if (it == env.end()) return std::nullopt;
                                     return it->second;
                                 },
                                 [this] { return volumes; }};
    }
};

std::vector<std::string> labels_of(const std::vector<DriveCandidate>& found) {
    std::vector<std::string> labels;
    for (const auto& c : found) labels.push_back(c.label);
    return labels;
}

TEST(LocateTaxDomeDrive, VolumesWhoseLabelNamesTaxDomeInLetterOrder) {
    FakeSystem system;
    // The label has to contain "taxdome" in any case, so "Tax Dome" with its space does not match.
    system.volumes = {{'C', "Windows"}, {'E', "taxdome backup"}, {'F', "Tax Dome"}, {'Z', "My TAXDOME"}};
    const auto found = locate_taxdome_drive(system.inputs());
    // The label is the volume's own text with its drive letter added.
    EXPECT_EQ(labels_of(found), (std::vector<std::string>{"taxdome backup (E:)", "My TAXDOME (Z:)"}));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, fs::path("E:\\"));
}

TEST(LocateTaxDomeDrive, NothingFoundGivesAnEmptyList) {
    Sandbox box;
    FakeSystem system;
    EXPECT_TRUE(locate_taxdome_drive(system.inputs()).empty());
    // Now the variables are set but lead nowhere useful: a profile without a TaxDome folder, and
    // two folders that do not exist. None of these may raise an error.
    system.env = {{"USERPROFILE", box / "profile"}, {"HOME", box / "home"}, {"OneDrive", box / "missing"}};
    box.dir("profile/Documents");
    EXPECT_TRUE(locate_taxdome_drive(system.inputs()).empty());
}

TEST(LocateTaxDomeDrive, ProfileFoldersBothOfferedDriveFirst) {
    Sandbox box;
    // Both folders are empty, so a profile folder is offered by its name alone, without a client
    // marker.
    box.dir("profile/TaxDome");
    box.dir("profile/TaxDome Drive");
    FakeSystem system;
    system.env = {{"USERPROFILE", box / "profile"}};
    const auto found = locate_taxdome_drive(system.inputs());
    ASSERT_EQ(found.size(), 2u);
    // Plain byte order would put "TaxDome" first; here the longer name is preferred.
    EXPECT_EQ(found[0].path, box / "profile/TaxDome Drive");
    EXPECT_EQ(found[0].label, shown(box / "profile" / "TaxDome Drive"));
    EXPECT_EQ(found[1].path, box / "profile/TaxDome");

    // The same names as files, in a sandbox of their own, must not be offered.
    Sandbox files;
    files.file("profile/TaxDome Drive");
    files.file("profile/TaxDome");
    system.env = {{"USERPROFILE", files / "profile"}};
    EXPECT_TRUE(locate_taxdome_drive(system.inputs()).empty());
}

TEST(LocateTaxDomeDrive, CopiesInOneDriveAtDepthOneAndTwoEachOnce) {
    Sandbox box;
    make_client(box, "OneDrive/TaxDome Drive/Acme");                    // depth one
    make_client(box, "OneDrive/Backups/TaxDome 2023/Beta", "private");  // depth two
    // "Old" lies at depth two like the copy above it, so only the missing marker keeps it out.
    make_client(box, "OneDrive/Backups/Old/Gamma", "Private files");    // no marker
    // The folder that would qualify is "b", the parent of the marked client Delta, three levels
    // below the root.
    make_client(box, "OneDrive/Deep/a/b/Delta");                        // depth three: not looked at

    FakeSystem system;
    // The same root twice, and a second root that is a folder of the first.
    system.env = {{"OneDrive", box / "OneDrive"},
                  {"OneDriveCommercial", box / "OneDrive"},
                  {"OneDriveConsumer", box / "OneDrive/Backups"}};
    const auto found = locate_taxdome_drive(system.inputs());
    const std::string prefix = "A copy in OneDrive: ";
    // "TaxDome 2023" is reached at depth two from one root and at depth one from the other, yet it
    // appears once. The results are in path order, "Backups" before "TaxDome Drive", not in the
    // order of depth.
    EXPECT_EQ(labels_of(found), (std::vector<std::string>{prefix + shown(box / "OneDrive" / "Backups" / "TaxDome 2023"),
                                                          prefix + shown(box / "OneDrive" / "TaxDome Drive")}));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, box / "OneDrive/Backups/TaxDome 2023");
}

TEST(LocateTaxDomeDrive, CloudStorageRootsMustBeginWithOneDriveExactly) {
    Sandbox box;
    make_client(box, "home/Library/CloudStorage/OneDrive-Firm/TaxDome Drive/Acme");
    // Differs from the folder above only in case. Where the disk ignores case the two are one
    // folder, and the single result expected below still holds.
    make_client(box, "home/Library/CloudStorage/onedrive-firm/TaxDome Drive/Beta");
    make_client(box, "home/Library/CloudStorage/Dropbox/TaxDome Drive/Gamma");
    FakeSystem system;
    system.env = {{"HOME", box / "home"}};
    const auto found = locate_taxdome_drive(system.inputs());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, box / "home/Library/CloudStorage/OneDrive-Firm/TaxDome Drive");
}

TEST(LocateTaxDomeDrive, ProfileFolderIsNotOfferedAgainAsACopy) {
    Sandbox box;
    make_client(box, "profile/TaxDome Drive/Acme");
    FakeSystem system;
    // The profile doubles as a OneDrive root, so the same folder is reachable in both ways.
    system.env = {{"USERPROFILE", box / "profile"}, {"OneDrive", box / "profile"}};
    const auto found = locate_taxdome_drive(system.inputs());
    ASSERT_EQ(found.size(), 1u);
    // The label without the OneDrive prefix shows that the offer from the profile is the one kept.
    EXPECT_EQ(found[0].label, shown(box / "profile" / "TaxDome Drive"));
}

}  // namespace
