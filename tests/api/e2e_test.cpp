// Against the substitute ZARVO server: connecting with a code and adding the lists.
#include <gtest/gtest.h>

#include <filesystem>

#include <httplib.h>

#include "api/connect.h"
#include "api/connection_text.h"
#include "api/continue_offer.h"
#include "api/lists.h"
#include "loopback.h"
#include "platform/path_text.h"
#include "support/sandbox.h"
#include "support/server.h"

namespace api = shiftover::api;
namespace fs = std::filesystem;
using api::Json;

namespace {

// Drives the API client end to end against a server process that starts with the fixture and works
// on a data folder inside a sandbox. Codes are issued straight into that folder, connect trades
// one for a connection and the firm's shiftovers, and add_lists then uploads files over that
// connection. GoogleTest builds a new fixture per test, so drafts and used codes do not carry over
// from one to the next. The last test does without the fixture and puts a loopback site in the
// server's place.
class Zarvo : public ::testing::Test {
protected:
    Zarvo() : root_(sandbox_.root()) { server_ = std::make_unique<shiftover::testing::ServerProcess>(root_ / "data"); }
    // The server goes first, while sandbox_ and the data folder it works on still exist.
    ~Zarvo() override { server_.reset(); }

    // Issues the code in the data folder of the running server, so the server at address() knows
    // it. A code that cannot be normalised becomes an empty text here instead of an exception.
    std::string fresh_code() const {
        return api::normalise_code(shiftover::testing::issue_code(root_ / "data")).value_or("");
    }
    std::string address() const { return server_->address; }

    api::Connected connect_fresh() const {
        const auto outcome = api::connect(address(), fresh_code());
        // ASSERT_ macros cannot be used in a function that returns a value, so the message is
        // recorded with ADD_FAILURE. That does not stop the test; the std::get below then throws,
        // which does.
        if (const auto* failure = std::get_if<api::ConnectFailed>(&outcome)) ADD_FAILURE() << failure->message;
        return std::get<api::Connected>(outcome);
    }

    fs::path write(const std::string& name, const std::string& content) const {
        // The name is UTF-8 text and is converted explicitly, so that "Übersicht" does not depend
        // on the platform's narrow encoding.
        const auto path = root_ / shiftover::platform::path_from_utf8(name);
        shiftover::testing::write_file(path, content);
        return path;
    }

    // The order of these members matters: root_ is initialised from sandbox_, and server_ is
    // started in a folder under root_.
    shiftover::testing::Sandbox sandbox_;
    fs::path root_;
    std::unique_ptr<shiftover::testing::ServerProcess> server_;
};

TEST_F(Zarvo, AFreshCodeConnectsAndTheSameCodeAgainShowsTheServersDetail) {
    const std::string code = fresh_code();
    // A normalised code has 16 characters; the empty text of a failed fresh_code stops here.
    ASSERT_EQ(code.size(), 16u);

    const auto first = api::connect(address(), code);
    const auto* connected = std::get_if<api::Connected>(&first);
    // The streamed text is evaluated only when the check fails, so std::get does not throw after a
    // successful connect.
    ASSERT_NE(connected, nullptr) << std::get<api::ConnectFailed>(first).message;
    EXPECT_FALSE(connected->firm.empty());
    EXPECT_FALSE(connected->person.empty());
    EXPECT_FALSE(api::choose_shiftover_to_continue(connected->shiftovers).has_value()) << "a new firm has none";

    // What the server says of a used code, asked directly.
    httplib::Client raw(address());
    // The connect above has spent the code, so this is already its second use. Going round
    // api::connect gives the server's own wording to compare with.
    const auto direct = raw.Post("/api/shiftover-app/connect", Json{{"code", code}, {"computer", "x"}}.dump(),
                                 "application/json");
    ASSERT_TRUE(direct);
    const std::string detail = Json::parse(direct->body).value("detail", "");
    // Without this check, two empty texts would count as a match below.
    ASSERT_FALSE(detail.empty());

    const auto again = api::connect(address(), code);
    ASSERT_TRUE(std::holds_alternative<api::ConnectFailed>(again));
    EXPECT_EQ(std::get<api::ConnectFailed>(again).message, detail);
}

TEST_F(Zarvo, ListsArriveAndAFileThatCannotBeReadIsReported) {
    const auto connected = connect_fresh();
    const auto& connection = *connected.connection;
    const auto accounts = write("Accounts (archived) Übersicht.csv", "Account name,Email\nAnn Smith,ann@example.com\n");
    // Never written, and placed between two readable files: jobs.csv must still arrive after the
    // failure.
    const auto missing = root_ / "Contacts.csv";
    const auto jobs = write("jobs.csv", "Job name,Account\nYear end,Ann Smith\n");

    const auto outcome = api::add_lists(connection, std::nullopt, {accounts, missing, jobs});
    const auto* failed = std::get_if<api::ListsFailed>(&outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, "Contacts.csv: Contacts.csv could not be read: No such file or directory");
    ASSERT_TRUE(failed->id.has_value());
    ASSERT_TRUE(failed->record.has_value());

    const auto record = api::get_shiftover(connection, *failed->id);
    ASSERT_FALSE(api::error_of(record)) << api::error_of(record)->message;
    const auto files = api::read_list_files(std::get<Json>(record));
    // Three paths were given and two files arrived; the missing one leaves no entry in the record.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "Accounts (archived) Übersicht.csv") << "the encoded name arrives as it was";
    EXPECT_EQ(files[0].kind, "clients");
    // The heading line is not counted: two lines in the file make one row.
    EXPECT_EQ(files[0].rows, 1);
    EXPECT_EQ(files[1].name, "jobs.csv");
    EXPECT_EQ(api::read_list_files(*failed->record), files) << "the latest record comes back with the failure";

    // The next add goes to the same shiftover; nothing creates a second one.
    const auto more = api::add_lists(connection, failed->id, {write("notes.csv", "Note,Account\nCalled,Ann Smith\n")});
    const auto* added = std::get_if<api::ListsAdded>(&more);
    ASSERT_NE(added, nullptr) << std::get<api::ListsFailed>(more).message;
    EXPECT_EQ(added->id, *failed->id);
    // The two files from before and notes.csv make three.
    EXPECT_EQ(api::read_list_files(added->record).size(), 3u);

    // Removing a file answers the record without it.
    const auto removed = api::remove_list_file(connection, added->id, files[1].id);
    ASSERT_FALSE(api::error_of(removed));
    EXPECT_EQ(api::read_list_files(std::get<Json>(removed)).size(), 2u);
}

TEST_F(Zarvo, AnUnfinishedDraftIsOfferedAndStartingAgainLeavesIt) {
    const auto first = connect_fresh();
    const auto added = api::add_lists(*first.connection, std::nullopt, {write("a.csv", "Account name\nAnn\n")});
    ASSERT_TRUE(std::holds_alternative<api::ListsAdded>(added));
    const auto draft_id = std::get<api::ListsAdded>(added).id;

    // A used code is refused, so connecting again takes a new one. The server is the same, so the
    // draft left by the first connection shows up in this one's list.
    const auto second = connect_fresh();
    const auto offered = api::choose_shiftover_to_continue(second.shiftovers);
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(offered->id, draft_id);
    EXPECT_TRUE(api::offers_start_again(*offered));
    // The start date is that of the test run, so the check stops after the century.
    EXPECT_TRUE(api::continue_offer_text(*offered).starts_with("A shiftover from this app, started 20"));

    // Starting again: the first list added creates a second shiftover; the draft stays.
    const auto again = api::add_lists(*second.connection, std::nullopt, {write("b.csv", "Account name\nBob\n")});
    ASSERT_TRUE(std::holds_alternative<api::ListsAdded>(again));
    EXPECT_NE(std::get<api::ListsAdded>(again).id, draft_id);
    const auto old = api::get_shiftover(*second.connection, draft_id);
    ASSERT_FALSE(api::error_of(old));
    // Still just a.csv: passing no id sent b.csv to a new shiftover and left the draft's files
    // alone.
    EXPECT_EQ(api::read_list_files(std::get<Json>(old)).size(), 1u);
}

TEST(ZarvoLookalike, APageThatIsNotZarvoAtThatAddress) {
    // A web application that answers JSON errors (so it passes for a server) but a page for the connect request.
    test::LoopbackServer site;
    site.http().Get("/api/version", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(R"({"detail":"Not Found"})", "application/json");
    });
    site.http().Post("/api/shiftover-app/connect", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><html><title>Sign in</title></html>", "text/html");
    });
    site.start();
    // The code has the usual 16 characters, so the answer of the site is what decides. The page
    // comes with status 200, which must not be enough to count as connected.
    const auto outcome = api::connect(site.address(), "ABCDEFGHJKLMNP23");
    ASSERT_TRUE(std::holds_alternative<api::ConnectFailed>(outcome));
    EXPECT_EQ(std::get<api::ConnectFailed>(outcome).message,
              "This address did not answer as ZARVO does. Check the address on the Shiftover page.");
}

}  // namespace
