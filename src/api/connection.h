#pragma once
#include <memory>
#include <string>

#include "net/http.h"

namespace shiftover::api {

// The live connection to ZARVO: made once per successful connect, then shared
// read-only by every request of the run.
struct Connection {
    std::string address;  // "{scheme}://{host}", no path, no trailing "/"
    std::string key;      // sent as "Bearer {key}"
    std::shared_ptr<const net::HttpClient> client;  // the Working client of the way found
    std::string firm;
    std::string person;
};

}  // namespace shiftover::api
