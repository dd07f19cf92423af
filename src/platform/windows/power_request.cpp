#include "platform/power_request.h"

#include <string>

#include "platform/windows/power_calls.h"
#include "platform/windows/win_text.h"

namespace shiftover::platform {

PowerCalls& power_calls() {
    static PowerCalls calls;
    return calls;
}

struct PowerRequest::Held {
    PowerCalls calls;  // the ones it was made with, to end it with
    HANDLE request = nullptr;
};

// The system keeps running (no sleep when idle) while the request is set; the display
// may still turn off. Windows names `why` for the process in powercfg /requests, so `who`
// is not needed.
PowerRequest::PowerRequest(std::string_view, std::string_view why) {
    const PowerCalls calls = power_calls();
    std::wstring reason = wide_from_utf8(why);
    REASON_CONTEXT context{};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    context.Reason.SimpleReasonString = reason.data();
    const HANDLE request = calls.create(&context);
    if (request == INVALID_HANDLE_VALUE || request == nullptr) return;
    if (!calls.set(request, PowerRequestSystemRequired)) {
        calls.close(request);
        return;
    }
    held_ = std::make_unique<Held>(Held{calls, request});
}

PowerRequest::~PowerRequest() {
    if (!held_) return;
    held_->calls.clear(held_->request, PowerRequestSystemRequired);
    held_->calls.close(held_->request);
}

std::string_view PowerRequest::way() const { return held_ ? "windows" : ""; }

}  // namespace shiftover::platform
