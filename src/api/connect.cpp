/*
 * Connecting runs as a chain: find a way to the address, make a client for it, exchange the code
 * for a key, then read the shiftovers with that key. A step that fails ends the chain with a text
 * for the page. The client that carried the exchange is kept in the connection, so later requests
 * go the same way.
 */
#include "api/connect.h"

#include <exception>

#include "api/endpoints.h"
#include "api/json_read.h"

namespace shiftover::api {

std::variant<ConnectAnswer, std::string> request_key(const net::HttpClient& client, const std::string& address,
                                                     const std::string& code, const std::string& computer) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = endpoints::connect(address);
    request.headers.emplace_back("content-type", std::string(json_content_type));
    request.body = json_body(Json{{"code", code}, {"computer", computer}});
    request.max_reply_bytes = max_reply_bytes;

    net::HttpOutcome outcome;
    try {
        outcome = client.perform(request);
    } catch (const std::exception& e) {
        // A thrown failure takes the shape of an outcome without a reply, so read_reply handles it
        // like one the client reports itself.
        outcome = net::HttpOutcome{std::nullopt, e.what()};
    } catch (...) {
        outcome = net::HttpOutcome{std::nullopt, "the request failed"};
    }
    auto reply = read_reply(outcome);
    if (const ApiError* error = error_of(reply)) return error->message;
    const Json& value = std::get<Json>(reply);
    auto key = text_if(value, "key");
    // An answer can be readable JSON and still come from some other server; a text under "key" is
    // what tells them apart.
    if (!key) return std::string(not_zarvo_message);
    return ConnectAnswer{std::move(*key), text_member(value, "firm"), text_member(value, "person")};
}

ConnectOutcome connect(const std::string& address, const std::string& code, const Reach& reach,
                       const std::string& computer, const StepRetry& retry) {
    try {
        auto found = reach.find_way(address);
        // The braces are evaluated left to right, so the diagnosis is written from the report
        // before the report is moved out.
        if (auto* report = std::get_if<net::ReachReport>(&found))
            return ConnectFailed{reach.diagnosis_text(*report), std::move(*report)};
        const auto& way = std::get<net::ReachWay>(found);

        auto made = reach.working_client(way);
        if (auto* failure = std::get_if<std::string>(&made)) return ConnectFailed{unreachable_message(*failure)};
        std::shared_ptr<const net::HttpClient> client = std::get<std::shared_ptr<net::HttpClient>>(made);
        // The variant can hold a null pointer as its success value, and the client is dereferenced
        // just below.
        if (!client) return ConnectFailed{unreachable_message("no HTTP client could be made")};

        auto answer = request_key(*client, address, code, computer);
        if (auto* failure = std::get_if<std::string>(&answer)) return ConnectFailed{std::move(*failure)};
        auto& granted = std::get<ConnectAnswer>(answer);

        // The key is moved, but firm and person are copied, because Connected takes them from
        // `granted` at the end. The empty braces leave `answered` unset.
        auto connection = std::make_shared<Connection>(
            Connection{address, std::move(granted.key), client, granted.firm, granted.person, {}});
        auto shiftovers = retry_step<Json>(retry, [&] { return get(*connection, endpoints::shiftovers()); });
        if (const ApiError* error = error_of(shiftovers)) return ConnectFailed{error->message};
        return Connected{std::move(connection), std::move(granted.firm), std::move(granted.person),
                         read_shiftovers(std::get<Json>(shiftovers))};
    } catch (const std::exception& e) {
        return ConnectFailed{unreachable_message(e.what())};
    }
}

}  // namespace shiftover::api
