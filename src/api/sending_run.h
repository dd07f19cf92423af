#pragma once
// What the files of a sending run share: the context its threads hold, and what the run's
// engine (sending.cpp: the coordinator, its workers and their flow) takes from its retries
// (sending_retry.cpp: what follows a failure, the outage hold's use) and from its temporary
// copies (sending_copies.cpp: reading a file into its copy while hashing it). Only those
// files include it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "api/copy_room.h"
#include "api/flight_gate.h"
#include "api/outage_hold.h"
#include "api/read_ahead.h"
#include "api/sending.h"
#include "drive/copy.h"
#include "drive/listing.h"
#include "platform/disk_space.h"

namespace shiftover::api::detail {

struct RunContext {
    const SendRun& run;
    SendProgress& progress;
    Sleeper sleep;
    // Where the copies go, or why no such folder could be had.
    std::variant<std::filesystem::path, std::string> temp_folder;
    std::string disk;  // the disk of the copies, as its user knows it
    // The files to read, filled by the coordinator and handed to the workers with room for
    // their copies.
    std::unique_ptr<CopyRoom> room;
    // How many of the upload workers hold a file at once.
    std::unique_ptr<FlightGate> gate;
    // Where the run's requests wait while ZARVO, or the way to it, is away.
    std::unique_ptr<OutageHold> hold{};
    // The connection the run's requests go through: the run's own, until a search made while
    // holding found another way.
    mutable std::mutex connection_lock{};
    std::shared_ptr<const Connection> connection_now{};
    // The copies read whole, from the reading threads to the upload workers.
    std::unique_ptr<ReadAhead> read_ahead{};

    UploadPace* pace() const { return run.env.pace.get(); }

    std::shared_ptr<const Connection> connection() const {
        std::lock_guard lock(connection_lock);
        return connection_now;
    }

    std::optional<platform::DiskSpace> measure() const {
        const auto* folder = std::get_if<std::filesystem::path>(&temp_folder);
        if (folder == nullptr) return std::nullopt;
        return run.env.disk ? run.env.disk(*folder) : platform::disk_space(*folder);
    }
};

// The copy of a file was dropped for want of room: it grew past the room it was given, or the
// disk filled up under it.
struct CopyDropped {
    bool disk_full = false;
    std::string error;
};

inline FileResult failed_result(std::string path, std::string why) {
    FileResult result;
    result.path = std::move(path);
    result.why = std::move(why);
    result.state = FileState::failed;
    return result;
}

// --- retries (sending_retry.cpp) --------------------------------------------------------

// One request of the run, watched for the pace: a small request's round trip (from its first
// byte on a connection already made to its answer, or its whole time where the client cannot
// tell) goes to the pace, and a refusal for too many requests lowers the files in flight.
// A success whose answer is not a JSON object comes back as no answer (`ErrorKind::unreachable`).
using WatchedRequest = std::function<ApiResult<Json>(std::shared_ptr<net::RequestWatch>)>;
ApiResult<Json> paced_request(UploadPace* pace, bool round_trip, const WatchedRequest& request);

inline constexpr std::string_view cut_short_message = "ZARVO's answer was cut short on its way to this computer.";

// One light request whose round trip goes to the pace; a failure tells nothing and is let be
// (the run's own requests meet it). Not while the run holds for an outage or is stopping.
void ask_for_pace(const RunContext& context);

ApiError paused_error();

// What follows a request of the run that ended with `error` (none: it was answered).
enum class Next { done, again, paused };
// An outage is waited out for as long as it lasts (it counts as none of the request's tries);
// the request's own transient failure waits the retry policy's next wait, `repetition` counting
// them; anything else, or the tries used up, is the request's answer.
Next after_request(const RunContext& context, const ApiError* error, std::size_t& repetition);

// One request of the run, made once the run does not hold and again as `after_request` says.
// An error comes back only for the request's own reasons, or as a pause.
ApiResult<Json> run_request(const RunContext& context,
                            const std::function<ApiResult<Json>(const Connection&)>& attempt);

// What the run's outage hold asks, waits and shows through, from the run's environment.
HoldWorld hold_world(RunContext& context);

// --- temporary copies (sending_copies.cpp) ----------------------------------------------

// The bytes a listed file holds now: a file that grew since the listing needs the room of
// what it has become.
std::uint64_t size_now(const SendRun& run, const drive::ListedFile& file);

// Reads the file into its copy, trying again while the failure may pass. A file that is no
// longer there, or is no document, is not waited on; a copy that needs more room than it was
// given is dropped, to be made again when there is room.
std::variant<drive::FileCopy, FileResult, ApiError, CopyDropped> read_file(const RunContext& context,
                                                                           const drive::ListedFile& file,
                                                                           const std::filesystem::path* copy,
                                                                           std::uint64_t limit);

// Where the copy of a file goes; nothing while the run has no folder for copies.
std::optional<std::filesystem::path> copy_path(const RunContext& context, const drive::ListedFile& file);

// The run's folder for copies: the one the environment names (made if missing), else this
// user's private folder in the system's temporary folder, or why none could be had.
std::variant<std::filesystem::path, std::string> make_temp_folder(const SendEnvironment& env);

}  // namespace shiftover::api::detail
