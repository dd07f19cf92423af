#pragma once
// Comparing TaxDome Drive with what ZARVO holds, and finishing the shiftover.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/connection.h"
#include "api/send_progress.h"
#include "api/step_retry.h"

namespace shiftover::api {

inline constexpr std::string_view comparing_busy_text = "Comparing TaxDome Drive with ZARVO, file by file…";
inline constexpr std::string_view finishing_busy_text = "Finishing…";

struct RefusedFile {
    std::string path;
    std::string why;
    friend bool operator==(const RefusedFile&, const RefusedFile&) = default;
};

struct CheckAnswer {
    std::int64_t here = 0;
    std::int64_t missing_count = 0;
    std::int64_t refused_count = 0;
    std::int64_t left_out_files = 0;
    std::vector<std::string> missing{};  // text elements only
    std::vector<RefusedFile> refused{};
    friend bool operator==(const CheckAnswer&, const CheckAnswer&) = default;
};

struct FinishAnswer {
    std::int64_t here = 0;
    std::int64_t total = 0;
    std::int64_t left_out_files = 0;
    std::int64_t refused_count = 0;
    friend bool operator==(const FinishAnswer&, const FinishAnswer&) = default;
};

// The answers read once, where they arrive. Members are read leniently (json_read.h); an
// answer that is not an object is an error, never an empty answer: read as one, a check
// would say that every file is there.
ApiResult<CheckAnswer> read_check_answer(const nlohmann::json& answer);
ApiResult<FinishAnswer> read_finish_answer(const nlohmann::json& answer);

// `retry`: how a failure is waited out (see step_retry.h); by default each request is made once.
ApiResult<CheckAnswer> get_report(const Connection& connection, std::int64_t id, const StepRetry& retry = {});
// POST {"acceptRefused": accept_refused}. Made again as it is after a failure waited out: it
// only marks the shiftover finished, and a finished shiftover is answered with its counts.
ApiResult<FinishAnswer> finish_shiftover(const Connection& connection, std::int64_t id, bool accept_refused,
                                         const StepRetry& retry = {});

// Texts of the last step.
std::string this_time_text(std::uint64_t sent, std::uint64_t have);
std::string missing_notice(std::int64_t missing_count);
std::string refused_notice(std::int64_t refused_count);
std::string finished_notice(const FinishAnswer& answer);
inline constexpr std::string_view everything_there_notice = "Every file in TaxDome Drive is in ZARVO.";
// The run found listed files that are no longer in TaxDome Drive.
std::string gone_notice(std::uint64_t gone);
// The same, in a line of the Move page.
std::string gone_line(std::uint64_t gone);
// Goes back to the TaxDome Drive step: its listing replaces ZARVO's, then sending goes on.
inline constexpr std::string_view list_again_label = "List TaxDome Drive again";

// The lines of the check page's "Show them": the first 500 paths of "missing", each followed
// by two spaces and the note of the run's last outcome for that path (empty when none).
std::vector<std::string> missing_lines(const CheckAnswer& answer, const RunResults::Snapshot& results);

}  // namespace shiftover::api
