#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "net/http.h"

namespace shiftover::api {

// The live connection to ZARVO: made once per successful connect, then shared
// read-only by every request of the run.
struct Connection {
    std::string address;                            // "{scheme}://{host}", no path, no trailing "/"
    std::string key;                                // sent as "Bearer {key}"
    std::shared_ptr<const net::HttpClient> client;  // the Working client of the way found
    std::string firm;
    std::string person;
    // Where set, every small request answered on this connection tells it its round trip (from
    // its first byte to the answer's), so that the pace of a later sending run knows the line
    // as it was before the run began.
    std::function<void(std::chrono::microseconds)> answered;
};

}  // namespace shiftover::api
