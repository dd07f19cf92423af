// The connect task over the real network layer, kept apart so that the rest of the
// API layer builds and is tested without it.
#include "api/computer_name.h"
#include "api/connect.h"
#include "net/diagnosis.h"
#include "net/reach.h"

namespace shiftover::api {

Reach system_reach() {
    Reach reach;
    reach.find_way = [](const std::string& address) { return net::find_way(address); };
    reach.working_client = [](const net::ReachWay& way) {
        return net::client_for_way(way, net::ClientProfile::Working);
    };
    reach.diagnosis_text = [](const net::ReachReport& report) { return net::diagnosis_text(report); };
    return reach;
}

ConnectOutcome connect(const std::string& address, const std::string& code, const StepRetry& retry) {
    const std::string name = computer_name();
    return connect(address, code, system_reach(), name, retry);
}

}  // namespace shiftover::api
