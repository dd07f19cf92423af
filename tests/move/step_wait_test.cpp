// A step's task waiting out a failure: what the window shows while it waits, stopping it,
// and a task started in its place.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "move/check_import.h"
#include "move/core.h"
#include "move/state.h"
#include "support/step_waits.h"

using namespace shiftover;
using namespace shiftover::app;
using nlohmann::json;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using Waits = shiftover::testing::StepWaits;

namespace {

// Answers as scripted, in turn (a reply, or no reply with a description), and then the last
// answer for ever; counts the requests.
class ScriptedClient : public net::HttpClient {
public:
    struct Answer {
        int status = 0;  // 0: no reply
        std::string body;
    };
    explicit ScriptedClient(std::deque<Answer> answers) : answers_(std::move(answers)) {}

    net::HttpOutcome perform(const net::HttpRequest&) const override {
        std::lock_guard lock(lock_);
        ++requests_;
        const Answer answer = answers_.size() > 1 ? answers_.front() : answers_.back();
        if (answers_.size() > 1) answers_.pop_front();
        if (answer.status == 0) return {std::nullopt, "connection refused in this test"};
        return {net::HttpReply{answer.status, answer.body, std::nullopt}, {}};
    }
    int requests() const {
        std::lock_guard lock(lock_);
        return requests_;
    }

private:
    mutable std::mutex lock_;
    mutable std::deque<Answer> answers_;
    mutable int requests_ = 0;
};

const std::string preview_body = R"({"counts":{"new":2,"into":1,"decide":0,"foldersOpen":0}})";

AppState on_check_import(const std::shared_ptr<ScriptedClient>& client, const Waits& waits) {
    AppState state = construct_with({});
    auto connection = std::make_shared<api::Connection>();
    connection->address = "https://zarvo.example.com";
    connection->key = "k";
    connection->client = client;
    state.connect.connection = connection;
    state.move.shiftover_id = 5;
    state.step = Step::CheckImport;
    state.env.steps = waits.time();
    return state;
}

bool poll_until(AppState& state, const std::function<bool()>& done) {
    const auto limit = Clock::now() + seconds(30);
    for (;;) {
        tick(state);
        if (done()) return true;
        if (Clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

// ZARVO away for 40 attempts: the step waits at 1, 2, 4, 8 and 16 s, then every 30 s, and goes
// on with the answer once it comes.
TEST(StepWaits, AnOutageOfAnyLengthIsWaitedOutAndTheStepGoesOn) {
    std::deque<ScriptedClient::Answer> answers(40, ScriptedClient::Answer{});
    answers.push_back({200, preview_body});
    auto client = std::make_shared<ScriptedClient>(answers);
    Waits waits;
    AppState state = on_check_import(client, waits);
    work_out_import(state);
    ASSERT_TRUE(poll_until(state, [&] { return !state.busy; }));
    ASSERT_TRUE(state.move.import.preview) << state.page_message.value_or("");
    EXPECT_FALSE(state.page_message);
    EXPECT_EQ(client->requests(), 41);
    const auto recorded = waits.waits();
    ASSERT_EQ(recorded.size(), 40u);
    EXPECT_EQ(std::vector<seconds>(recorded.begin(), recorded.begin() + 5),
              (std::vector<seconds>{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16)}));
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), seconds(30)), 35);
}

// While the step waits, the line under the busy row says why and when it tries again, and
// "Stop trying" ends it with the failure it waited out: no request is made after it.
TEST(StepWaits, StoppingAWaitEndsTheStepWithItsFailure) {
    auto client = std::make_shared<ScriptedClient>(std::deque<ScriptedClient::Answer>{{}});
    Waits waits(1);  // the second wait lasts until the step is stopped
    AppState state = on_check_import(client, waits);
    state.move.import.preview = api::Preview{};
    state.move.import.preview->counts.new_clients = 1;
    work_out_import(state);
    ASSERT_TRUE(poll_until(state, [&] { return waits.holding(); }));
    ASSERT_TRUE(state.busy);
    EXPECT_EQ(busy_wait_line(state), "ZARVO did not answer. Trying again in 2 s…");
    EXPECT_TRUE(offers_stop_waiting(state));

    stop_waiting(state);
    EXPECT_FALSE(offers_stop_waiting(state));
    ASSERT_TRUE(poll_until(state, [&] { return !state.busy; }));
    ASSERT_TRUE(state.page_message);
    EXPECT_NE(state.page_message->find("connection refused in this test"), std::string::npos) << *state.page_message;
    ASSERT_TRUE(state.move.import.preview);
    EXPECT_EQ(state.move.import.preview->counts.new_clients, 1) << "the preview shown before stays";
    EXPECT_EQ(client->requests(), 2);
    EXPECT_FALSE(busy_wait_line(state));
}

// A refused key fails the step at once, with the way back to Connect; a 503 twice does not.
TEST(StepWaits, ARefusedKeyFailsAtOnceAndABusyZarvoIsWaitedFor) {
    struct Case {
        const char* name;
        std::deque<ScriptedClient::Answer> answers;
        bool succeeds;
        std::size_t waits;
    };
    const Case cases[] = {
        {"401", {{401, ""}}, false, 0},
        {"403 with its detail", {{403, R"({"detail":"Access was taken back."})"}}, false, 0},
        {"503 twice", {{503, ""}, {503, ""}, {200, preview_body}}, true, 2},
        {"429", {{429, ""}, {200, preview_body}}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = std::make_shared<ScriptedClient>(c.answers);
        Waits waits;
        AppState state = on_check_import(client, waits);
        work_out_import(state);
        ASSERT_TRUE(poll_until(state, [&] { return !state.busy; }));
        EXPECT_EQ(state.move.import.preview.has_value(), c.succeeds);
        EXPECT_EQ(state.key_refused, !c.succeeds);
        EXPECT_EQ(waits.waits().size(), c.waits);
    }
}

// A choice made while the preview waits takes its place: the preview's task stops waiting and
// ends, unseen.
TEST(StepWaits, ATaskStartedInItsPlaceEndsTheWaitsOfTheOneBefore) {
    auto client = std::make_shared<ScriptedClient>(std::deque<ScriptedClient::Answer>{{}});
    Waits waits(0);
    AppState state = on_check_import(client, waits);
    state.move.import.preview = api::Preview{};
    state.move.import.preview->counts.decide = 1;
    work_out_import(state);
    ASSERT_TRUE(poll_until(state, [&] { return waits.holding(); }));
    const auto first = state.busy->slot;
    decide_client(state, "c1", "new");
    ASSERT_TRUE(state.busy);
    EXPECT_NE(state.busy->slot, first);
    EXPECT_TRUE(poll_until(state, [&] { return first->ended.load(); })) << "the first task ended by itself";
    stop_waiting(state);
    ASSERT_TRUE(poll_until(state, [&] { return !state.busy; }));
}
