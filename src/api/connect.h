#pragma once
// Connecting with a connection code: finding a way, exchanging the code for a key, and
// reading the shiftovers the server holds. Runs on the connect task's thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/connection.h"
#include "api/continue_offer.h"
#include "api/step_retry.h"
#include "net/http.h"
#include "net/reach_types.h"

namespace shiftover::api {

struct Connected {
    std::shared_ptr<const Connection> connection;
    std::string firm;
    std::string person;
    std::vector<ShiftoverSummary> shiftovers;  // read from the answer of GET "/api/admin/shiftover"
};

// Why connecting failed: the text to show as the page message and, when no way to the server
// was found, the search's report, which the support e-mail is made from.
struct ConnectFailed {
    std::string message;
    std::optional<net::ReachReport> report{};
};

using ConnectOutcome = std::variant<Connected, ConnectFailed>;

inline constexpr std::string_view not_zarvo_message =
    "This address did not answer as ZARVO does. Check the address on the Shiftover page.";

struct ConnectAnswer {
    std::string key;
    std::string firm;
    std::string person;
};

// POST {address}/api/shiftover-app/connect {"code", "computer"} without the authorization
// header, through `client`. The key, firm and person, or the failure text.
std::variant<ConnectAnswer, std::string> request_key(const net::HttpClient& client, const std::string& address,
                                                     const std::string& code, const std::string& computer);

// The network steps of connecting, so that tests can stand in for them.
struct Reach {
    std::function<std::variant<net::ReachWay, net::ReachReport>(const std::string& address)> find_way;
    std::function<std::variant<std::shared_ptr<net::HttpClient>, std::string>(const net::ReachWay&)> working_client;
    std::function<std::string(const net::ReachReport&)> diagnosis_text;
};

// The real ones: find_way, client_for_way(…, Working) and diagnosis_text of the network layer.
Reach system_reach();

// `address` and `code` are already normalised. The code works once, so the request that
// hands it over is never made again; the shiftovers read with the key it gave wait out a
// failure as `retry` says.
ConnectOutcome connect(const std::string& address, const std::string& code, const Reach& reach,
                       const std::string& computer, const StepRetry& retry = {});

// The whole connect task with the real network and this computer's name.
ConnectOutcome connect(const std::string& address, const std::string& code, const StepRetry& retry = {});

}  // namespace shiftover::api
