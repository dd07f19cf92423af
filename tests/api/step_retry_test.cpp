// Trying a step's request again: which failures wait, how long, how a wait ends, and what is
// asked before a request that may have taken effect is made again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "api/step_retry.h"
#include "support/step_waits.h"

namespace api = shiftover::api;
using api::ApiError;
using api::ErrorKind;
using api::Json;
using std::chrono::seconds;

namespace {

// An error for a server that did answer: the kind is `answer`, and the status decides whether it
// is waited out. `retry_after` stands for the time the server asked for.
ApiError answer(std::uint16_t status, std::optional<seconds> retry_after = std::nullopt) {
    return ApiError{"answered " + std::to_string(status), status, ErrorKind::answer, {}, retry_after};
}
ApiError of_kind(ErrorKind kind, std::string proxy = {}) {
    // A proxy asking for a login carries status 407; the other kinds have no answer behind them
    // and carry 0.
    return ApiError{"failed", kind == ErrorKind::proxy_login ? std::uint16_t{407} : std::uint16_t{0}, kind,
                    std::move(proxy), std::nullopt};
}

// A request that answers as scripted, one result per attempt, and counts its attempts.
struct Script {
    std::deque<api::ApiResult<Json>> results;
    int attempts = 0;
    api::ApiResult<Json> operator()() {
        ++attempts;
        // Once the script is used up the request succeeds. A script of n failures that are all
        // waited out therefore ends after n + 1 attempts.
        if (results.empty()) return Json{{"done", true}};
        auto next = std::move(results.front());
        results.pop_front();
        return next;
    }
};

api::StepRetry waiting_out(const shiftover::testing::StepWaits& waits, std::vector<api::StepWait>* told = nullptr) {
    api::StepRetry retry;
    retry.wait_out = true;
    retry.time = waits.time();
    // The callback keeps the pointer, so the vector must outlive the returned StepRetry. Without
    // one, `tell` stays unset and the step runs untold.
    if (told) retry.tell = [told](const api::StepWait& wait) { told->push_back(wait); };
    return retry;
}

}  // namespace

TEST(StepRetry, OnlyOutagesAndTheRequestsOwnServerErrorWait) {
    struct Case {
        const char* name;
        ApiError error;
        // Empty means the error is not waited on and fails the step at once.
        std::optional<seconds> first_wait;
    };
    // Outages start at 1 s and a 500 at 2 s. A time the server asks for replaces the first wait
    // but is capped: 45 s stays 45 s, 3600 s becomes 300 s. Being a 5xx is not enough to wait, as
    // 501 shows.
    const Case cases[] = {
        {"no answer", of_kind(ErrorKind::unreachable), seconds(1)},
        {"no network", of_kind(ErrorKind::network), seconds(1)},
        {"the proxy's own failure", of_kind(ErrorKind::proxy, "10.0.0.1:3128"), seconds(1)},
        {"no secure connection", of_kind(ErrorKind::tls), seconds(1)},
        {"408", answer(408), seconds(1)},
        {"429", answer(429), seconds(1)},
        {"502", answer(502), seconds(1)},
        {"503", answer(503), seconds(1)},
        {"504", answer(504), seconds(1)},
        {"503 asking for 45 s", answer(503, seconds(45)), seconds(45)},
        {"503 asking for an hour gets five minutes", answer(503, seconds(3600)), seconds(300)},
        {"500, the request's own", answer(500), seconds(2)},
        {"401", answer(401), std::nullopt},
        {"403", answer(403), std::nullopt},
        {"404", answer(404), std::nullopt},
        {"409", answer(409), std::nullopt},
        {"501", answer(501), std::nullopt},
        {"a proxy that wants a login", of_kind(ErrorKind::proxy_login), std::nullopt},
        {"a file of this computer", of_kind(ErrorKind::local), std::nullopt},
        {"an answer too large", of_kind(ErrorKind::too_large), std::nullopt},
        {"a pause", of_kind(ErrorKind::paused), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, because the wait depends on the tries made so far; this checks the
        // first one.
        api::StepTries tries;
        EXPECT_EQ(api::step_wait_after(c.error, tries), c.first_wait);

        // Through a whole step: a failure that does not wait fails it at once, untried again.
        shiftover::testing::StepWaits waits;
        // One failure, then success: a waited error gives two attempts, one wait and no error, and
        // any other gives one attempt, no wait and the error itself.
        Script script{{c.error}};
        const auto result = api::retry_step<Json>(waiting_out(waits), script);
        EXPECT_EQ(script.attempts, c.first_wait ? 2 : 1);
        EXPECT_EQ(api::error_of(result) != nullptr, !c.first_wait);
        EXPECT_EQ(waits.waits().size(), c.first_wait ? 1u : 0u);
    }
}

TEST(StepRetry, AnOutageIsWaitedOutHoweverLongItLastsAtWaitsOfAtMostHalfAMinute) {
    shiftover::testing::StepWaits waits;
    Script script;
    // Two kinds of outage alternate, so the waits below also show that a change of kind does not
    // start the sequence over at 1 s.
    for (int i = 0; i < 200; ++i) script.results.push_back(i % 2 ? answer(503) : of_kind(ErrorKind::unreachable));
    const auto result = api::retry_step<Json>(waiting_out(waits), script);
    ASSERT_FALSE(api::error_of(result)) << api::error_of(result)->message;
    EXPECT_EQ(script.attempts, 201);
    const auto recorded = waits.waits();
    // Must be an ASSERT, because the next statement reads the first six elements.
    ASSERT_EQ(recorded.size(), 200u);
    const std::vector<seconds> first(recorded.begin(), recorded.begin() + 6);
    // The wait doubles from 1 s to 16 s; the next step would be 32 s and is cut to 30 s, where it
    // stays for the rest.
    EXPECT_EQ(first, (std::vector<seconds>{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(30)}));
    for (std::size_t i = 5; i < recorded.size(); ++i) EXPECT_EQ(recorded[i], seconds(30)) << "wait " << i;
}

TEST(StepRetry, AServerErrorIsTriedAgainFiveTimesAsSendingTriesIt) {
    shiftover::testing::StepWaits waits;
    // Seven errors are scripted but six attempts are made: the first and five repeats. The seventh
    // stays unused, which shows that the step gave up and did not run out of failures.
    Script script{{answer(500), answer(500), answer(500), answer(500), answer(500), answer(500), answer(500)}};
    const auto result = api::retry_step<Json>(waiting_out(waits), script);
    ASSERT_TRUE(api::error_of(result));
    EXPECT_EQ(api::error_of(result)->status, 500);
    EXPECT_EQ(script.attempts, 6);
    EXPECT_EQ(waits.waits(), (std::vector<seconds>{seconds(2), seconds(5), seconds(15), seconds(30), seconds(60)}));

    // An outage between them takes none of the five tries.
    shiftover::testing::StepWaits mixed;
    // Five 500s and two 503s make seven failures, so the eighth attempt succeeds. If the 503s used
    // up tries as well, the step would fail at its sixth attempt.
    Script between{{answer(500), answer(503), answer(503), answer(500), answer(500), answer(500), answer(500)}};
    ASSERT_FALSE(api::error_of(api::retry_step<Json>(waiting_out(mixed), between)));
    EXPECT_EQ(between.attempts, 8);
}

TEST(StepRetry, EachWaitIsToldWithItsEndAndTheAttemptAfterIt) {
    shiftover::testing::StepWaits waits;
    std::vector<api::StepWait> told;
    Script script{{answer(503), answer(503)}};
    ASSERT_FALSE(api::error_of(api::retry_step<Json>(waiting_out(waits, &told), script)));
    const auto now = shiftover::testing::StepWaits::now();
    // Each wait is told twice: with its end when it begins, and without one when the next attempt
    // starts. The second end is now + 2 s and not now + 3 s, because the clock of StepWaits stands
    // still while waits are recorded.
    const std::vector<api::StepWait> expected{{answer(503), now + seconds(1)},
                                              {answer(503), std::nullopt},
                                              {answer(503), now + seconds(2)},
                                              {answer(503), std::nullopt}};
    EXPECT_EQ(told, expected);
}

TEST(StepRetry, StoppingEndsTheWaitAndTheStepWithTheFailureItWaitedOut) {
    shiftover::testing::StepWaits waits(1);  // the second wait lasts until the step is stopped
    std::atomic<bool> stop{false};
    api::StepRetry retry = waiting_out(waits);
    retry.stopped = [&stop] { return stop.load(); };
    Script script;
    for (int i = 0; i < 10; ++i) script.results.push_back(of_kind(ErrorKind::unreachable));
    // Written by the step's thread and read after join(), so it needs no lock of its own.
    std::optional<api::ApiResult<Json>> result;
    std::thread step([&] { result = api::retry_step<Json>(retry, script); });
    // A limit in real time: if the step never reaches its second wait, the test fails after 30 s
    // and does not loop for good.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!waits.holding() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // An EXPECT on purpose: an ASSERT would return here, and destroying a thread that was not
    // joined ends the whole program.
    EXPECT_TRUE(waits.holding());
    // The flag must be set before join(), since the held wait ends through it.
    stop = true;
    step.join();
    ASSERT_TRUE(result && api::error_of(*result));
    // The caller gets the failure that was being waited out, not an error of kind `paused`.
    EXPECT_EQ(api::error_of(*result)->kind, ErrorKind::unreachable);
    EXPECT_EQ(script.attempts, 2) << "nothing is tried once stopped";

    // Stopped before a failure: it is not waited on at all.
    shiftover::testing::StepWaits none;
    api::StepRetry stopped = waiting_out(none);
    // Being stopped does not prevent the first attempt; it prevents the wait after it and so any
    // repeat.
    stopped.stopped = [] { return true; };
    Script once{{answer(503)}};
    EXPECT_TRUE(api::error_of(api::retry_step<Json>(stopped, once)));
    EXPECT_EQ(once.attempts, 1);
    EXPECT_TRUE(none.waits().empty());
}

TEST(StepRetry, WithoutWaitingOutEveryRequestIsMadeOnce) {
    Script script{{answer(503)}};
    EXPECT_TRUE(api::error_of(api::retry_step<Json>(api::StepRetry{}, script)));
    EXPECT_EQ(script.attempts, 1);
}

// A request that may have taken effect is asked about before it is made again: what the
// server says decides, and a failure of the asking is waited out like the request's own.
TEST(StepRetry, ARequestThatMayHaveTakenEffectIsAskedAboutFirst) {
    struct Case {
        const char* name;
        // Each asking has three possible results: a value means the request took effect and is its
        // result, an empty optional means it did not, and an error is the asking's own failure.
        std::vector<api::ApiResult<std::optional<Json>>> answers;  // of the asking, in turn
        int attempts;                                              // of the request itself
        bool succeeds;
    };
    const Json done{{"took", "effect"}};
    const Case cases[] = {
        {"it took effect: not made again", {std::optional<Json>(done)}, 1, true},
        {"it did not: made again", {std::optional<Json>()}, 2, true},
        {"the asking waits out its own outage",
         {answer(503), of_kind(ErrorKind::unreachable), std::optional<Json>(done)},
         1,
         true},
        {"the asking refused: the step fails", {answer(401)}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shiftover::testing::StepWaits waits;
        // The request fails once and would then succeed with {"done": true}. That differs from
        // `done`, so the result shows whether it came from the asking or from a second attempt.
        Script script{{of_kind(ErrorKind::unreachable)}};
        std::deque<api::ApiResult<std::optional<Json>>> answers(c.answers.begin(), c.answers.end());
        int asked = 0;
        const auto result = api::retry_step_asking<Json>(waiting_out(waits), script, [&] {
            ++asked;
            auto next = std::move(answers.front());
            answers.pop_front();
            return next;
        });
        EXPECT_EQ(script.attempts, c.attempts);
        // All scripted answers are used. In the third case that is three askings for one request:
        // the asking's own outages repeat the asking, not the request.
        EXPECT_EQ(asked, static_cast<int>(c.answers.size()));
        EXPECT_EQ(!api::error_of(result), c.succeeds);
        // With one attempt and success, the value can come from the asking alone, so it must be
        // `done`.
        if (c.succeeds && c.attempts == 1) {
            EXPECT_EQ(std::get<Json>(result), done);
        }
    }

    // A failure that does not wait is not asked about.
    shiftover::testing::StepWaits waits;
    // A 403 is a clear refusal: the request did not take effect, so there is nothing to ask and
    // the error goes straight back.
    Script refused{{answer(403)}};
    int asked = 0;
    const auto result = api::retry_step_asking<Json>(waiting_out(waits), refused, [&] {
        ++asked;
        return api::ApiResult<std::optional<Json>>(std::optional<Json>());
    });
    EXPECT_EQ(api::error_of(result)->status, 403);
    EXPECT_EQ(asked, 0);
}

TEST(StepRetry, TheWaitLineSaysWhoIsAwayAndWhenItIsTriedAgain) {
    struct Case {
        ApiError error;
        std::optional<std::int64_t> seconds_left;
        const char* line;
    };
    // Without a number of seconds, or with 0 left, the line drops the countdown. A failed secure
    // connection reads the same as no answer, and a proxy is named when its address is known.
    const Case cases[] = {
        {of_kind(ErrorKind::unreachable), 12, "ZARVO did not answer. Trying again in 12 s…"},
        {of_kind(ErrorKind::tls), 1, "ZARVO did not answer. Trying again in 1 s…"},
        {of_kind(ErrorKind::unreachable), std::nullopt, "ZARVO did not answer. Trying again…"},
        {of_kind(ErrorKind::unreachable), 0, "ZARVO did not answer. Trying again…"},
        {answer(503), 30, "ZARVO is not available just now (503). Trying again in 30 s…"},
        {answer(429), 5, "ZARVO is busy. Trying again in 5 s…"},
        {answer(500), 15, "ZARVO answered with an error (500). Trying again in 15 s…"},
        {of_kind(ErrorKind::proxy, "10.0.0.1:3128"), 4,
         "The proxy 10.0.0.1:3128 did not pass the request on to ZARVO. Trying again in 4 s…"},
        {of_kind(ErrorKind::proxy), 4, "The office's proxy did not pass the request on to ZARVO. Trying again in 4 s…"},
        {of_kind(ErrorKind::network), 2,
         "ZARVO cannot be found from this computer: its network may be down. Trying again in 2 s…"},
    };
    for (const Case& c : cases) EXPECT_EQ(api::step_wait_line(c.error, c.seconds_left), c.line);
}
