#pragma once
// Keeping the computer awake while the program does long work: the system does not go to
// sleep while a request is held (the screen may still turn off). Where the system offers
// no way to ask, nothing is held and the work goes on as it would anyway.
#include <memory>
#include <string_view>

namespace shiftover::platform {

// Held from construction to destruction, on one thread. The process ending releases it
// too: the system drops a request with the handle or descriptor that holds it.
class PowerRequest {
public:
    // `who` names the program and `why` the work, where the system lists the requests
    // (powercfg /requests on Windows, systemd-inhibit --list on Linux). Never fails and
    // never waits long: a system service that does not answer within seconds is given up.
    PowerRequest(std::string_view who, std::string_view why);
    ~PowerRequest();
    PowerRequest(const PowerRequest&) = delete;
    PowerRequest& operator=(const PowerRequest&) = delete;

    // What holds it: "logind", "portal" or "windows"; empty when nothing does.
    std::string_view way() const;

    struct Held;

private:
    std::unique_ptr<Held> held_;
};

}  // namespace shiftover::platform
