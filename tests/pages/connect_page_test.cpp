// The Connect page and the offer to continue, against the substitute server.
#include <thread>

#include <httplib.h>

#include <gtest/gtest.h>

#include <imgui.h>

#include "api/connection_text.h"
#include "demo_server.h"
#include "page_harness.h"
#include "platform/path_text.h"

using namespace shiftover;
using namespace shiftover::app;
using shiftover::platform::path_display;
using shiftover::testing::DemoServer;
using shiftover::testing::PageHarness;
using shiftover::testing::Sandbox;
using ui::Drawn;

namespace {

// A second app needs a code of its own, since a code that was used once is refused. It is issued
// in the data folder that the tests give to their DemoServer, so the running server accepts it.
std::string fresh_code(const Sandbox& sandbox) { return shiftover::testing::issue_code(sandbox.root() / "server"); }

}  // namespace

TEST(ConnectPage, PastingCopyBothFillsBothFieldsAndConnectingShowsTheFirm) {
    Sandbox sandbox;
    DemoServer server(sandbox.root() / "server");
    AppState state = construct_with({});
    PageHarness h(state);
    h.frame();
    EXPECT_FALSE(h.find("Connect", Drawn::Kind::button)->enabled);

    // The copied text is made untidy: labels, a no-break space, a page path after the address, and
    // quotes and a semicolon around the code. Only the bare address and the 16 characters of the
    // code may reach the fields.
    h.set_clipboard("ZARVO address:\u00A0" + server.address + "/settings/shiftover\nConnection code: \"" + server.code +
                    "\";");
    ASSERT_TRUE(h.click("Paste from ZARVO"));
    EXPECT_EQ(state.connect.address_text, server.address);
    EXPECT_EQ(state.connect.code_text.size(), 16u);
    EXPECT_TRUE(h.find("Connect", Drawn::Kind::button)->enabled);

    ASSERT_TRUE(h.click("Connect"));
    // The click returns while the task still runs, so the waiting text can be checked before
    // run_until lets it finish.
    EXPECT_TRUE(h.shows("Connecting… This can take up to a minute"));
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    ASSERT_EQ(state.step, Step::Lists) << state.page_message.value_or("");
    h.frame();
    EXPECT_TRUE(h.find("Demo Accounting LLC"));
    EXPECT_TRUE(h.find("as Ann Demo"));
    const Drawn* done = h.find("\u2714");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->colour, palette::success);
}

TEST(ConnectPage, PastingSomethingElseSaysSoAndChangesNothing) {
    AppState state = construct_with({});
    state.connect.address_text = "https://kept.example.com";
    PageHarness h(state);
    h.frame();
    // The text contains something shaped like a host name, firm.example.com, but as part of an
    // e-mail address it must not be taken for the server's address.
    h.set_clipboard("hello ann@firm.example.com");
    ASSERT_TRUE(h.click("Paste from ZARVO"));
    ASSERT_TRUE(state.page_message);
    EXPECT_EQ(*state.page_message,
              "What was copied is not a ZARVO address or connection code. In ZARVO, click \"Copy both\" "
              "next to the connection code, then click \"Paste from ZARVO\" again.");
    // A paste that is not understood must leave a field the user filled earlier as it was.
    EXPECT_EQ(state.connect.address_text, "https://kept.example.com");
}

TEST(ConnectPage, TheWholeCopiedTextTypedIntoOneFieldFillsBoth) {
    AppState state = construct_with({});
    PageHarness h(state);
    h.frame();
    // The address moves to its own field, and the code is stored in capitals without dashes:
    // abcd-efgh-2345-wxyz becomes ABCDEFGH2345WXYZ.
    ASSERT_TRUE(h.type("##code", "https://zarvo.firm.example.com abcd-efgh-2345-wxyz"));
    EXPECT_EQ(state.connect.address_text, "https://zarvo.firm.example.com");
    EXPECT_EQ(state.connect.code_text, "ABCDEFGH2345WXYZ");
}

TEST(ConnectPage, CtrlVOfTheCopiedTextOnSeveralLinesFillsBothFields) {
    struct Case {
        const char* what;
        std::string clipboard;
        const char* field;
    };
    // A single-line ImGui field drops line breaks and tabs from pasted text, which would run the
    // address and the code together. These cases need the clipboard to be split before that
    // happens, whichever field has the keyboard.
    const std::vector<Case> cases = {
        {"two lines, into the address", "zarvo.firm.example.com\nABCD-EFGH-2345-WXYZ", "##address"},
        {"two lines, into the code", "zarvo.firm.example.com\nABCD-EFGH-2345-WXYZ", "##code"},
        {"Windows line ends from an e-mail", "https://zarvo.firm.example.com\r\nabcd-efgh-2345-wxyz\r\n", "##code"},
        {"a tab between them", "zarvo.firm.example.com\tABCDEFGH2345WXYZ", "##address"},
        {"labels on lines of their own",
         "ZARVO address:\nzarvo.firm.example.com\n\nConnection code:\nABCD-EFGH-2345-WXYZ", "##address"},
    };
    for (const auto& c : cases) {
        AppState state = construct_with({});
        PageHarness h(state);
        h.frame();
        h.set_clipboard(c.clipboard);
        // The click gives the field the keyboard, so that Ctrl+V goes to it.
        ASSERT_TRUE(h.click(c.field, Drawn::Kind::input)) << c.what;
        h.key(ImGuiKey_V, true);
        EXPECT_EQ(state.connect.address_text, "https://zarvo.firm.example.com") << c.what;
        EXPECT_EQ(state.connect.code_text, "ABCDEFGH2345WXYZ") << c.what;
        EXPECT_TRUE(h.find("Connect", Drawn::Kind::button)->enabled) << c.what;
        // The field being typed into holds its own part now, not the whole pasted text.
        h.key(ImGuiKey_Backspace);
        // An ImGui field keeps its own copy of the text while it is being edited. If that copy
        // still held the whole paste, the next key would write it back over the part sorted into
        // the state.
        const std::string& typed_into = std::string(c.field) == "##code" ? state.connect.code_text
                                                                         : state.connect.address_text;
        // Backspace must take just the last character: ...WXYZ becomes ...WXY in the code, and
        // .com becomes .co in the address.
        EXPECT_EQ(typed_into, std::string(c.field) == "##code" ? "ABCDEFGH2345WXY" : "https://zarvo.firm.example.co")
            << c.what;
    }
}

TEST(ConnectPage, KeyboardTabGoesThroughFieldsAndButtonsAndEnterConnects) {
    AppState state = construct_with({});
    PageHarness h(state);
    h.frame();
    // From the start, Tab goes from control to control in page order, and Shift+Tab back.
    std::vector<std::string> order;
    // "(none)" stands in when no control has the keyboard, so a failure shows at which Tab it was
    // lost.
    for (int i = 0; i < 3; ++i) {
        h.key(ImGuiKey_Tab);
        order.push_back(h.keyboard_on().value_or("(none)"));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Paste from ZARVO", "##address", "##code"}));
    // Presses that come one frame after the other, as from a key held down or typed fast.
    h.key(ImGuiKey_Tab, false, true);
    // The last argument is Shift. Two steps back from "##code" lead to "Paste from ZARVO", so the
    // two quick Tabs below must end on "##code" again.
    h.key(ImGuiKey_Tab, false, true);
    ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < 2; ++i) {
        // The key state is set directly, one frame down and one frame up, so each press follows
        // the release before it without an idle frame. A Tab lost at that speed would leave the
        // keyboard short of "##code".
        io.KeysDown[io.KeyMap[ImGuiKey_Tab]] = true;
        h.frame();
        io.KeysDown[io.KeyMap[ImGuiKey_Tab]] = false;
        h.frame();
    }
    h.frame();
    EXPECT_EQ(h.keyboard_on(), "##code");
    h.key(ImGuiKey_Tab, false, true);
    EXPECT_EQ(h.keyboard_on(), "##address");
    h.key(ImGuiKey_Tab, false, true);
    EXPECT_EQ(h.keyboard_on(), "Paste from ZARVO");
    // Space presses the button the keyboard is on.
    h.set_clipboard("zarvo.firm.example.com ABCD-EFGH-2345-WXYZ");
    // The paste also fills the code, which is what lets Enter press "Connect" further down once
    // the address has been replaced.
    h.key(ImGuiKey_Space);
    EXPECT_EQ(state.connect.address_text, "https://zarvo.firm.example.com");
    // Enter in the code field presses "Connect" (the address answers nothing: the task fails).
    state.connect.address_text = "http://127.0.0.1:1";
    ASSERT_TRUE(h.click("##code", Drawn::Kind::input));
    h.key(ImGuiKey_Enter);
    ASSERT_TRUE(state.busy);
    EXPECT_EQ(state.busy->text, std::string(api::connect_busy_text));
    // The page says that connecting can take up to a minute, so the wait is given twice that.
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }, std::chrono::seconds(120)));
}

TEST(ConnectPage, EnterInTheCodeFieldDoesNothingWhileConnectCannotBePressed) {
    AppState state = construct_with({});
    // The address is complete, so it is the half code, 8 of 16 characters, that keeps "Connect"
    // from being pressed.
    state.connect.address_text = "https://zarvo.firm.example.com";
    PageHarness h(state);
    h.frame();
    ASSERT_TRUE(h.type("##code", "ABCD-EFGH"));
    h.key(ImGuiKey_Enter);
    EXPECT_FALSE(state.busy);
}

TEST(ConnectPage, TheFieldsMenuPastesEvenWhileATaskRuns) {
    AppState state = construct_with({});
    PageHarness h(state);
    h.frame();
    // A task set by hand whose slot nothing fills: the page stays busy until the test resets it at
    // the end.
    state.busy = BusyTask{"Working…", std::make_shared<OutcomeSlot>()};
    h.frame();
    EXPECT_FALSE(h.find("Paste from ZARVO", Drawn::Kind::button)->enabled);
    h.set_clipboard("zarvo.firm.example.com");
    ASSERT_TRUE(h.right_click("##address", Drawn::Kind::input));
    ASSERT_TRUE(h.click("Paste"));
    EXPECT_EQ(state.connect.address_text, "https://zarvo.firm.example.com");
    state.busy.reset();
}

// Keys and characters that arrive together, as a password manager, a remote desktop or a
// loaded computer delivers them, are applied in the order they came.
TEST(ConnectPage, KeysAndCharactersOfABurstKeepTheirOrder) {
    using Action = KeyEvent::Action;
    const auto down = [](int key) { return KeyEvent{key, 0, Action::press, 0, 0}; };
    const auto up = [](int key) { return KeyEvent{key, 0, Action::release, 0, 0}; };
    // Characters are events of their own, without a key press. The cast keeps a char above 127
    // from turning into a negative code.
    const auto text = [](std::string_view chars) {
        std::vector<KeyEvent> events;
        for (const char c : chars) events.push_back(typed(static_cast<unsigned char>(c)));
        return events;
    };
    // The release comes straight after the press in the same burst, so a key read only by its
    // state at the next frame would be missed.
    const auto tap = [&](int key) { return std::vector<KeyEvent>{down(key), up(key)}; };
    // Joins the parts end to end without reordering, since the order of the events is what is
    // being tested.
    const auto join = [](std::vector<std::vector<KeyEvent>> parts) {
        std::vector<KeyEvent> all;
        for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const int backspace = ImGuiKey_Backspace, tab = ImGuiKey_Tab;
    struct Case {
        const char* what;
        std::vector<KeyEvent> burst;  // typed into the address field, all at once
        std::string address;
        std::string code;
    };
    // In the last case the first 20 characters go into the address, two are rubbed out and "xy" is
    // added, giving 18 + 2. After Tab the other 29 go into the code and Backspace leaves 28. Typed
    // dashes stay, unlike those of a pasted code.
    const std::string fifty = "ABCD-EFGH-2345-WXYZ-ABCD-EFGH-2345-WXYZ-ABCD-EFGH";
    const Case cases[] = {
        {"a character rubbed out in the middle", join({text("ab"), tap(backspace), text("cd")}), "acd", ""},
        {"Tab between two fields' texts", join({text("abc"), tap(tab), text("def")}), "abc", "def"},
        {"fifty characters with Tab and Backspace among them",
         join({text(fifty.substr(0, 20)), tap(backspace), tap(backspace), text("xy"), tap(tab), text(fifty.substr(20)),
               tap(backspace)}),
         fifty.substr(0, 18) + "xy", fifty.substr(20, fifty.size() - 21)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppState state = construct_with({});
        PageHarness h(state);
        h.frame();
        ASSERT_TRUE(h.click("##address", Drawn::Kind::input));
        h.keys_together(c.burst);
        // The burst needs several frames, because Tab has to move the keyboard before the
        // characters after it can go into the next field.
        h.settle();
        EXPECT_EQ(state.connect.address_text, c.address);
        EXPECT_EQ(state.connect.code_text, c.code);
    }
}

// A right-click opens the fields' menu, which is shown without any further input: the window
// draws on by itself until the menu that the toolkit hides for its first frame is there.
TEST(ConnectPage, TheFieldsMenuShowsAtOnceAfterARightClick) {
    AppState state = construct_with({});
    PageHarness h(state);
    h.frame();
    h.settle();
    const Drawn* field = h.find("##address", Drawn::Kind::input);
    ASSERT_TRUE(field);
    const float x = (field->x0 + field->x1) / 2, y = (field->y0 + field->y1) / 2;
    // Only moves the pointer over the field; the right button, 1, is pressed in the next event.
    h.mouse_event(x, y, 0, false);
    h.settle();
    // The press and the release as two events, then as one.
    h.mouse_event(x, y, 1, true);
    h.settle();
    h.mouse_event(x, y, 1, false);
    h.settle();
    // No input is given between the release and this check, so the menu can only be there if the
    // page asked for the extra frame itself.
    EXPECT_TRUE(h.find("Paste", Drawn::Kind::button)) << "the menu waited for more input";
    h.key(ImGuiKey_Escape);
    h.settle();
    // The first menu must be gone, or the check after the quick click would pass without a new one
    // opening.
    ASSERT_FALSE(h.find("Paste", Drawn::Kind::button));
    h.click_together(x, y, 1);
    h.settle();
    EXPECT_TRUE(h.find("Paste", Drawn::Kind::button)) << "the menu of a quick click waited for more input";
}

TEST(ConnectPage, AUsedCodeShowsTheServersOwnWords) {
    Sandbox sandbox;
    DemoServer server(sandbox.root() / "server");
    AppState first = construct_with({});
    {
        // The inner block ends the first harness before the second app starts, while the state it
        // worked on remains.
        PageHarness h(first);
        ASSERT_TRUE(h.connect(server.address, server.code));
        ASSERT_EQ(first.step, Step::Lists);
    }
    AppState again = construct_with({});
    PageHarness h(again);
    // connect returns true when the attempt has ended, even if it was refused; the step and the
    // message below tell how it went.
    ASSERT_TRUE(h.connect(server.address, server.code));
    EXPECT_EQ(again.step, Step::Connect);
    ASSERT_TRUE(again.page_message);
    EXPECT_FALSE(again.page_message->empty());
    EXPECT_EQ(again.page_message->find("ZARVO answered with an error"), std::string::npos)
        << "the server's detail is shown, not a general text: " << *again.page_message;
    EXPECT_EQ(again.connect.code_text, server.code) << "the fields keep their texts";
    h.frame();
    EXPECT_TRUE(h.find("Connect", Drawn::Kind::button)->enabled);
}

TEST(ConnectPage, NoWayFoundOffersTheSupportEmailAndAWebServerThatIsNotZarvoIsToldApart) {
    // Answers /api/version as ZARVO does, but the connect request with a web page.
    httplib::Server web;
    // The version answer is enough for this server to count as a way found, so the failure comes
    // only with the connect request, where a web page arrives instead of JSON.
    web.Get("/api/version", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version":"9"})", "application/json");
    });
    web.Post("/api/shiftover-app/connect", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><title>Welcome</title></html>", "text/html");
    });
    // Binding before the thread starts lets the system pick a free port and gives the test its
    // number.
    const int port = web.bind_to_any_port("127.0.0.1");
    // listen_after_bind returns only once the server is stopped, so it needs a thread of its own.
    std::thread serving([&] { web.listen_after_bind(); });
    AppState state = construct_with({});
    {
        PageHarness h(state);
        // Nothing listens here: no way is found, and its report comes with the failure.
        ASSERT_TRUE(h.connect("http://127.0.0.1:1", "ABCD-EFGH-2345-WXYZ"));
        // The support button depends on this report, so it must be there after a failed search and
        // gone after the next attempt finds a way.
        ASSERT_TRUE(state.connect.reach_report);
        EXPECT_EQ(state.connect.reach_report->address, "http://127.0.0.1:1");
        h.frame();
        EXPECT_TRUE(h.find("Email Tallowick Support", Drawn::Kind::button));

        ASSERT_TRUE(h.connect("http://127.0.0.1:" + std::to_string(port), "ABCD-EFGH-2345-WXYZ"));
        EXPECT_FALSE(state.connect.reach_report) << "a way was found: the report of the search before is gone";
        h.frame();
        EXPECT_FALSE(h.find("Email Tallowick Support", Drawn::Kind::button));
    }
    // stop must come before join, because the thread is still inside listen_after_bind until then.
    web.stop();
    serving.join();
    EXPECT_EQ(state.page_message,
              "This address did not answer as ZARVO does. Check the address on the Shiftover page.");
    EXPECT_EQ(state.step, Step::Connect);
}

TEST(ContinueOffer, AnImportingShiftoverIsOfferedWithContinueOnly) {
    Sandbox sandbox;
    DemoServer server(sandbox.root() / "server");
    AppState state = construct_with({});
    PageHarness h(state);
    ASSERT_TRUE(h.connect(server.address, server.code));
    ASSERT_EQ(state.step, Step::Lists);

    // A shiftover this app started and imported, then the app was closed.
    httplib::Client api(server.address);
    // The requests below use the key the app received on connecting, so they act for the same firm
    // as the app would.
    const httplib::Headers auth{{"authorization", "Bearer " + state.connect.connection->key}};
    auto created = api.Post("/api/admin/shiftover", auth, R"({"source":"taxdome"})", "application/json");
    ASSERT_TRUE(created && created->status == 200) << (created ? created->body : "no answer");
    const auto id = nlohmann::json::parse(created->body)["id"].get<std::int64_t>();
    // One account is enough: the import needs a list, not documents, and leaving the documents
    // unsent is what makes the shiftover one to continue.
    const std::string csv = "Account name,Email\nAcme Ltd,acme@example.com\n";
    auto list = api.Post(
        ("/api/admin/shiftover/" + std::to_string(id) + "/files?name=Accounts.csv&size=" + std::to_string(csv.size()))
            .c_str(),
        auth, csv, "application/octet-stream");
    ASSERT_TRUE(list && list->status == 200) << (list ? list->body : "no answer");
    auto imported = api.Post(("/api/admin/shiftover/" + std::to_string(id) + "/import").c_str(), auth, "{}",
                             "application/json");
    ASSERT_TRUE(imported && imported->status == 200) << (imported ? imported->body : "no answer");

    // A new state stands for the app opened again: it knows nothing of the id above and can learn
    // of the shiftover only from the server.
    AppState next = construct_with({});
    PageHarness h2(next);
    ASSERT_TRUE(h2.connect(server.address, fresh_code(sandbox)));
    // Connecting succeeded, yet the step stays on Connect, because the offer takes the place of
    // the fields until it is answered.
    ASSERT_EQ(next.step, Step::Connect) << next.page_message.value_or("");
    ASSERT_TRUE(next.move.pending_shiftover);
    h2.frame();
    EXPECT_TRUE(h2.shows("imported its clients but has not finished sending documents"));
    EXPECT_TRUE(h2.find("Continue it", Drawn::Kind::button));
    // Once the clients are imported there is no starting over; the next test has a draft that was
    // not imported, and there both buttons are offered.
    EXPECT_FALSE(h2.find("Start again", Drawn::Kind::button));
    EXPECT_FALSE(h2.find("Paste from ZARVO", Drawn::Kind::button));

    ASSERT_TRUE(h2.click("Continue it"));
    // Continuing goes past the lists and the check, which were done before the import, straight to
    // the drive.
    EXPECT_EQ(next.step, Step::Drive);
    EXPECT_TRUE(next.move.continuing);
    EXPECT_EQ(next.move.shiftover_id, id);
    ASSERT_TRUE(h2.run_until([&] { return !next.busy; }));
    h2.frame();
    EXPECT_TRUE(h2.shows("List TaxDome Drive again."));
    // The button is not merely disabled but absent, since "Next" leads to the check of an import
    // that has already been made.
    EXPECT_FALSE(h2.find("Next", Drawn::Kind::button));
}

TEST(ContinueOffer, StartAgainLeavesTheOldDraftAndTheFirstListMakesANewOne) {
    Sandbox sandbox;
    DemoServer server(sandbox.root() / "server");
    const std::filesystem::path accounts = sandbox.root() / "Accounts.csv";
    shiftover::testing::write_file(accounts, "Account name,Email\nAcme Ltd,acme@example.com\n");

    AppState first = construct_with({});
    PageHarness h(first);
    ASSERT_TRUE(h.connect(server.address, server.code));
    ASSERT_TRUE(h.add_lists({path_display(accounts)}));
    ASSERT_TRUE(first.move.shiftover_id);
    // Kept as a plain number to compare with the id the second app gets.
    const std::int64_t old_id = *first.move.shiftover_id;

    AppState next = construct_with({});
    PageHarness h2(next);
    ASSERT_TRUE(h2.connect(server.address, fresh_code(sandbox)));
    ASSERT_TRUE(next.move.pending_shiftover);
    h2.frame();
    EXPECT_TRUE(h2.shows("was not imported yet. Continue it, or start again."));
    ASSERT_TRUE(h2.click("Start again"));
    EXPECT_EQ(next.step, Step::Lists);
    // "Start again" only went to the lists; adding the first list is what gives this app a
    // shiftover id.
    ASSERT_TRUE(h2.add_lists({path_display(accounts)}));
    ASSERT_TRUE(next.move.shiftover_id);
    EXPECT_NE(*next.move.shiftover_id, old_id);

    // Neither app shows the old draft any more, so the server is asked for it directly, with the
    // key of the second app.
    httplib::Client api(server.address);
    auto old = api.Get(("/api/admin/shiftover/" + std::to_string(old_id)).c_str(),
                       httplib::Headers{{"authorization", "Bearer " + next.connect.connection->key}});
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 200) << "the old draft is still on the server";
}
