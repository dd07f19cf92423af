// The Check and import page: the preview as drawn, the choices and the import.
#include <gtest/gtest.h>
#include <imgui.h>

#include "api/preview.h"
#include "demo_server.h"
#include "page_harness.h"
#include "platform/path_text.h"

using namespace shiftover;
using namespace shiftover::app;
using nlohmann::json;
using shiftover::platform::path_display;
using shiftover::testing::DemoServer;
using shiftover::testing::PageHarness;
using shiftover::testing::Sandbox;
using ui::Drawn;
namespace fs = std::filesystem;

namespace {

json client(const std::string& key, const std::string& name, const std::string& action) {
    return {{"key", key},
            {"name", name},
            {"fate", {{"action", action}}},
            {"candidates", json::array({{{"id", "c-" + key}, {"name", name}, {"why", "Same Email"}}})},
            {"emails", json::array({key + "@example.com"})},
            {"phones", json::array()},
            {"city", "Austin"},
            {"state", "TX"}};
}

// The counts and the client list are filled separately: newc and into change only the counts,
// while the list ends with one "new" and one "into" client whatever they say. So preview_with(0,
// 0, 0, 1, 2) counts two clients to add to but lists only Bob Smit.
json preview_with(int deciding, int skipped, int open_folders, std::int64_t newc = 3, std::int64_t into = 2) {
    json clients = json::array();
    // Keys run d0, d1 and so on; the "s" keys below and n1 and n2 keep apart from them, so no two
    // clients share a key.
    for (int i = 0; i < deciding; ++i)
        clients.push_back(client('d' + std::to_string(i), "Decide " + std::to_string(i), "decide"));
    for (int i = 0; i < skipped; ++i)
        clients.push_back(client('s' + std::to_string(i), "Jane Smithers " + std::to_string(i), "skip"));
    // These two have names that hold "smi" and are not left out, which the search test relies on.
    clients.push_back(client("n1", "Jane Smith", "new"));
    clients.push_back(client("n2", "Bob Smit", "into"));
    json folders = json::array();
    // Each open folder holds one document of 999999 bytes, which the page writes as "999.999 KB",
    // counting 1000 bytes to the KB.
    for (int i = 0; i < open_folders; ++i)
        folders.push_back({{"id", 'f' + std::to_string(i)},
                           {"name", "Folder " + std::to_string(i)},
                           {"count", 1},
                           {"bytes", 999999},
                           {"open", true}});
    return {{"counts",
             {{"new", newc},
              {"into", into},
              {"decide", deciding},
              {"foldersOpen", open_folders},
              {"documents", 1200},
              {"documentBytes", 1000000}}},
            {"clients", clients},
            {"folders", folders},
            {"decisions", json::object()}};
}

// Builds the state the page expects after the earlier steps: connected, with a shiftover id and a
// preview already read. Requests made from it fail with "cable unplugged", so a test can see that
// one was started without needing a server.
AppState state_with(const json& preview) {
    AppState state = construct_with({});
    state.step = Step::CheckImport;
    state.connect.connection = shiftover::testing::offline_connection("cable unplugged");
    // Without a network a request waits to be tried again until the user stops it.
    state.env.steps = shiftover::testing::StepWaits(0).time();
    state.move.shiftover_id = 5;
    // std::get throws if read_preview returns anything but a preview, so a mistake in the JSON
    // above ends the test here and not in a later check.
    state.move.import.preview = std::get<api::Preview>(api::read_preview(preview));
    return state;
}

}  // namespace

TEST(CheckImportPage, ShowsTheFirstTwoHundredClientsToDecide) {
    // One client more than the 200 the page lists at a time.
    AppState state = state_with(preview_with(201, 0, 0));
    PageHarness h(state);
    h.frame();
    EXPECT_TRUE(h.shows("201 clients may already be in ZARVO — is each the same client?"));
    // Each listed client has one such button, so exactly 200 means that the 201st is counted in
    // the heading and the total but not drawn.
    EXPECT_EQ(h.count("A different client: add as new"), 200u);
    EXPECT_TRUE(h.find("Choose the first ones; the rest appear as these are done."));
    const Drawn* to_choose = h.find("201");
    ASSERT_TRUE(to_choose);
    EXPECT_EQ(to_choose->colour, palette::notice);
    EXPECT_FALSE(h.find("Import", Drawn::Kind::button)->enabled);
    EXPECT_TRUE(h.shows("201 things are still to choose before importing"));
}

TEST(CheckImportPage, TheSearchFindsClientsAnywhereInTheNameButNeverLeftOutOnes) {
    // Nobody needs a decision here, so the one open folder is the single thing still to choose,
    // which also brings out the singular wording.
    AppState state = state_with(preview_with(0, 2, 1));
    PageHarness h(state);
    h.frame();
    EXPECT_TRUE(h.shows("1 folder in TaxDome Drive names no client in your lists"));
    EXPECT_TRUE(h.find("1 document · 999.999 KB"));
    // Capitals are typed on purpose: "SMI" has to match "Jane Smith" and "Bob Smit" regardless of
    // case, and in the second word of the name.
    ASSERT_TRUE(h.type("##client_search", "SMI"));
    EXPECT_EQ(state.move.import.client_search, "SMI");
    EXPECT_TRUE(h.find("Jane Smith", Drawn::Kind::button));
    EXPECT_TRUE(h.find("Bob Smit", Drawn::Kind::button));
    // "Jane Smithers 0" holds "Smi" too, so it is the "skip" action that keeps it out, not the
    // search text.
    EXPECT_FALSE(h.find("Jane Smithers 0", Drawn::Kind::button)) << "left out clients are never offered";
    EXPECT_TRUE(h.shows("1 thing is still to choose"));
}

TEST(CheckImportPage, TheConfirmationSpeaksOfOneAndMany) {
    // One new client and two to add to give the singular and the plural in the same sentence; with
    // nothing to decide, "Import" can be pressed at once.
    AppState state = state_with(preview_with(0, 0, 0, 1, 2));
    PageHarness h(state);
    h.frame();
    ASSERT_TRUE(h.find("Import", Drawn::Kind::button)->enabled);
    ASSERT_TRUE(h.click("Import"));
    h.frame();
    EXPECT_TRUE(h.shows("1 new client will be added, and 2 clients you already have will be added to."));
    EXPECT_TRUE(h.find("You can undo the import from Shiftover in ZARVO for 30 days."));
    ASSERT_TRUE(h.click("Not yet"));
    // Closing the question must clear this flag, or the window would come back in the next frame.
    EXPECT_FALSE(state.move.import.confirming);
    // Escape closes it the same way: nothing is imported.
    ASSERT_TRUE(h.click("Import"));
    h.frame();
    ASSERT_TRUE(state.move.import.confirming);
    h.key(ImGuiKey_Escape);
    EXPECT_FALSE(state.move.import.confirming);
    // An empty busy shows that no request was started; the flag alone would not tell.
    EXPECT_FALSE(state.busy);
    EXPECT_FALSE(h.shows("You can undo the import"));
}

// From the keyboard alone: Enter on "Import" opens "Import now?", which is shown without any
// further input, and Enter there presses "Import" (not in the frame it opened in); with the
// keyboard on "Not yet", Enter presses that instead.
TEST(CheckImportPage, ImportNowFromTheKeyboard) {
    using Action = KeyEvent::Action;
    // Press and release are handed over together, as a quick tap that falls within a single frame.
    const std::vector<KeyEvent> enter{{ImGuiKey_Enter, 0, Action::press, 0, 0},
                                      {ImGuiKey_Enter, 0, Action::release, 0, 0}};
    // Both runs press the same keys; only the control that has the keyboard in the window differs.
    for (const bool on_not_yet : {false, true}) {
        SCOPED_TRACE(on_not_yet ? "keyboard on Not yet" : "keyboard on Import");
        AppState state = state_with(preview_with(0, 0, 0, 1, 2));
        // The import's request waits until the test has looked.
        const auto gate = std::make_shared<shiftover::testing::Gate>();
        // Replaces the connection from state_with by one that the gate holds back, so that the
        // task is still running when busy is checked.
        state.connect.connection = shiftover::testing::offline_connection("cable unplugged", gate);
        PageHarness h(state);
        h.frame();
        // The guard bounds the loop: if Tab never reaches the button, the assertion below fails
        // instead of the test hanging.
        for (int guard = 0; guard < 40 && h.keyboard_on() != "Import"; ++guard) h.key(ImGuiKey_Tab);
        ASSERT_EQ(h.keyboard_on(), "Import");
        h.settle();
        h.keys_together(enter);
        h.settle();
        ASSERT_TRUE(state.move.import.confirming);
        EXPECT_TRUE(h.find("You can undo the import from Shiftover in ZARVO for 30 days.")) << "shown at once";
        EXPECT_FALSE(state.busy) << "the Enter that opened the window imports nothing";
        if (on_not_yet) {
            for (int guard = 0; guard < 10 && h.keyboard_on() != "Not yet"; ++guard) h.key(ImGuiKey_Tab);
            ASSERT_EQ(h.keyboard_on(), "Not yet");
        }
        h.keys_together(enter);
        h.settle();
        if (on_not_yet) {
            EXPECT_FALSE(state.move.import.confirming);
            EXPECT_FALSE(state.busy) << "nothing imported";
        } else {
            EXPECT_TRUE(state.busy) << "the import started";
            // The gate opens first so that the held request can go on and fail; stop_waiting then
            // ends the waiting for another try.
            gate->open();
            ASSERT_TRUE(h.stop_waiting());
        }
    }
}

TEST(CheckImportPage, NamesAreShownWholeWhateverTheyHold) {
    // The open folder is needed for the click at the end, which chooses a client for it.
    json preview = preview_with(1, 0, 1);
    // In ImGui labels "##" hides the text after it and "###" also changes how the id is made, so
    // names holding them would be cut short if passed on as plain labels.
    preview["clients"][0]["candidates"][0]["name"] = "Smith ## Partners";
    preview["clients"][0]["candidates"][0]["id"] = "#7";
    preview["clients"].push_back(client("n3", "Lee ###hidden", "new"));
    AppState state = state_with(preview);
    PageHarness h(state);
    h.frame();
    const std::vector<std::string> labels = {"Same as ##7 Smith ## Partners (same email)", "Lee ###hidden"};
    for (const auto& label : labels) {
        const Drawn* button = h.find(label, Drawn::Kind::button);
        ASSERT_TRUE(button) << label;
        // Compares where the drawn text ends with where the full label would end if it began at
        // the button's left edge; 2 pixels are allowed for differences in measuring.
        EXPECT_GE(h.drawn_text_right(*button), button->x0 + PageHarness::text_width(label) - 2.0f)
            << label << ": the label is drawn to its end";
    }
    // Pressing it chooses that client for the folder.
    ASSERT_TRUE(h.click("Lee ###hidden"));
    ASSERT_TRUE(h.stop_waiting());
    EXPECT_TRUE(state.page_message) << "the choice was sent (to a server that cannot be reached)";
}

TEST(CheckImportPage, AFailedRequestKeepsThePreview) {
    AppState state = state_with(preview_with(1, 0, 0));
    PageHarness h(state);
    h.frame();
    ASSERT_TRUE(h.click("Work out again"));
    ASSERT_TRUE(h.stop_waiting());
    ASSERT_TRUE(state.page_message);
    EXPECT_NE(state.page_message->find("cable unplugged"), std::string::npos);
    // The failure is reported beside the preview, which must stay, so that the choices can still
    // be seen and made.
    ASSERT_TRUE(state.move.import.preview);
    h.frame();
    EXPECT_TRUE(h.find("Decide 0"));
}

TEST(CheckImportPage, ADecisionSendsEveryChoiceAndTheNewPreviewReplacesTheOld) {
    Sandbox sandbox;
    const fs::path drive = sandbox.root() / "drive";
    const fs::path lists = sandbox.root() / "lists";
    shiftover::testing::make_demo(drive, lists, 40);
    DemoServer server(sandbox.root() / "server");
    AppState state = construct_with({{"demo", drive}});
    PageHarness h(state);
    ASSERT_TRUE(h.connect(server.address, server.code));
    ASSERT_TRUE(h.add_lists({path_display(lists / "Accounts.xlsx")}));
    state.step = Step::Drive;
    h.frame();
    ASSERT_TRUE(h.click("List the files"));
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    ASSERT_TRUE(h.click("Next"));
    // Waiting for the preview as well as for the end of the task makes a failed request fail here,
    // before the preview is read below.
    ASSERT_TRUE(h.run_until([&] { return !state.busy && state.move.import.preview; }));
    // A copy, because each decision replaces the preview these counts come from.
    const auto before = state.move.import.preview->counts;
    // The test settles two clients, so it needs at least two to decide.
    ASSERT_GE(before.decide, 2) << "the demo firm has doubtful matches";

    h.frame();
    ASSERT_TRUE(h.click_nth("A different client: add as new", 0));
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    // Index 0 now means another client: the one settled above has left the list of those to
    // decide.
    ASSERT_TRUE(h.click_nth("Leave out", 0));
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    ASSERT_FALSE(state.page_message) << *state.page_message;
    const auto after = state.move.import.preview->counts;
    EXPECT_EQ(after.decide, before.decide - 2);
    // The preview comes back from the server, so two entries show that the second request carried
    // the first choice too and did not overwrite it.
    EXPECT_EQ(state.move.import.preview->decisions.clients.size(), 2u) << "the second choice was sent with the first";
}
