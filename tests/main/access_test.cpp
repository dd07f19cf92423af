// What is told to assistive technology beside the tree: field values with their passwords
// masked, names of unlabelled controls, and announcements of live regions.
#include <gtest/gtest.h>

// Nodes are written with designated initializers, the members left out keeping their defaults;
// this compiler warns about those members all the same.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "main/access_text.h"
#include "main/announcer.h"

using namespace shiftover;
using namespace shiftover::app;
using platform::access::Node;
using platform::access::Role;
using platform::access::Tree;

TEST(AccessText, PasswordsInAddressesAreMaskedAndIdsMadeReadable) {
    const std::pair<const char*, const char*> values[] = {
        {"https://zarvo.example.com", "https://zarvo.example.com"},
        {"http://ann:pw@proxy:8080", "http://ann:**@proxy:8080"},
        {"http://ann@proxy:8080/x", "http://ann@proxy:8080/x"},
        {"socks5://a:b:c@h x http://u:\u00e9\u00e9@h/p?q=a@b", "socks5://a:***@h x http://u:**@h/p?q=a@b"},
        {"mail ann@firm.example.com", "mail ann@firm.example.com"},
        {"", ""},
    };
    for (const auto& [in, out] : values) EXPECT_EQ(field_value_for_others(in), out) << in;
    EXPECT_EQ(readable_id("##drive_folder"), "drive folder");
    EXPECT_EQ(readable_id("###"), "");
}

TEST(Announcer, ChangedLiveTextsAreToldAtMostOnceEveryFewSecondsWhileARunGoesOn) {
    using namespace std::chrono_literals;
    const auto tree = [](std::vector<std::pair<std::uint64_t, std::string>> live) {
        Tree t;
        t.nodes.push_back(Node{.id = 1, .role = Role::window});
        t.nodes.push_back(
            Node{.id = 2, .role = Role::heading, .name = "Moving the documents", .level = 1, .parent = 0});
        // Figures carry their words as their value; messages (ids from 12 on) none.
        for (auto& [id, text] : live)
            t.nodes.push_back(Node{.id = id, .name = text, .value = id < 12 ? text : "", .live = true, .parent = 0});
        return t;
    };
    Announcer a(5s);
    const Announcer::Clock::time_point t0{};
    EXPECT_EQ(a.next(tree({{10, "0 brought over"}, {11, "0 to try again"}}), true, t0), std::nullopt)
        << "what a page shows when it opens is read by going through it";
    EXPECT_EQ(a.next(tree({{10, "1 brought over"}, {11, "0 to try again"}}), true, t0 + 1s), "1 brought over");
    EXPECT_EQ(a.next(tree({{10, "2 brought over"}, {11, "0 to try again"}}), true, t0 + 2s), std::nullopt);
    EXPECT_EQ(a.next(tree({{10, "3 brought over"}, {11, "1 to try again"}}), true, t0 + 4s), std::nullopt);
    EXPECT_EQ(a.next(tree({{10, "3 brought over"}, {11, "1 to try again"}}), true, t0 + 6s),
              "3 brought over. 1 to try again")
        << "what changed meanwhile, as it stands now";
    EXPECT_EQ(a.next(tree({{10, "3 brought over"}, {11, "1 to try again"}}), true, t0 + 20s), std::nullopt);
    // An error that appears on the same page is told; without a run, at once.
    EXPECT_EQ(a.next(tree({{10, "3 brought over"}, {12, "The key was refused."}}), false, t0 + 20s),
              "The key was refused.");
    EXPECT_EQ(a.next(tree({{10, "4 brought over"}}), false, t0 + 20s), "4 brought over");

    // A burst while a run goes on: an error is told at once, before the figures and without
    // them, and the figures wait a whole gap after it.
    EXPECT_EQ(a.next(tree({{10, "5 brought over"}}), true, t0 + 30s), "5 brought over");
    EXPECT_EQ(a.next(tree({{10, "6 brought over"}, {12, "ZARVO did not answer."}}), true, t0 + 31s),
              "ZARVO did not answer.");
    EXPECT_EQ(a.next(tree({{10, "7 brought over"}, {12, "ZARVO did not answer."}}), true, t0 + 35s), std::nullopt);
    EXPECT_EQ(a.next(tree({{10, "7 brought over"}, {12, "ZARVO did not answer."}}), true, t0 + 36s), "7 brought over");
    EXPECT_EQ(a.next(tree({{10, "8 brought over"}, {13, "Saved to /tmp/r.csv"}, {12, "ZARVO did not answer."}}), true,
                     t0 + 50s),
              "Saved to /tmp/r.csv. 8 brought over")
        << "messages first";
}
