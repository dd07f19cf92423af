#pragma once
// The steps of a move the benchmarks share: a shiftover whose Accounts list names every
// account folder of a listing, and what the server and this process use meanwhile.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/connection.h"
#include "api/send_progress.h"
#include "drive/types.h"

namespace bench {

// The top-level folders of a listing, as the Accounts list names them.
std::vector<std::string> account_names(const shiftover::drive::DriveListing& listing);

// The folders directly in `folder`, by name, as TaxDome's Accounts list would name them.
std::vector<std::string> account_folders(const std::filesystem::path& folder);

// An Accounts list naming each of `names`, with an e-mail address made from the name (so that
// a later shiftover of the same firm finds each client already there), written in `scratch`:
// a stand-in for the export a user adds. Its path, or why not.
std::variant<std::filesystem::path, std::string> write_accounts_list(const std::vector<std::string>& names,
                                                                     const std::filesystem::path& scratch);

// A new shiftover with one Accounts list naming each account folder of `listing`, with an
// e-mail address made from the name (so that a later shiftover of the same firm finds
// each client already there), or that list added to the draft `existing`. `scratch` holds
// the list while it is sent. Its id, or why not.
std::variant<std::int64_t, std::string> start_shiftover_with_accounts(
    const shiftover::api::Connection& connection, const shiftover::drive::DriveListing& listing,
    const std::filesystem::path& scratch, std::optional<std::int64_t> existing = std::nullopt);

// Every file of the listing checked in batches, one request after another, as a no-op
// run's reference; its wall time, or why it failed.
std::variant<double, std::string> batch_checks_alone(const shiftover::api::Connection& connection, std::int64_t id,
                                                     const shiftover::drive::DriveListing& listing);

// "total 5 done 5 have … in 1.234 s"
std::string run_summary(const shiftover::api::SendProgress& progress, double seconds);

}  // namespace bench
