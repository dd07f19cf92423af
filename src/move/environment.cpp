#include "move/environment.h"

namespace shiftover::app {

api::StepTime Environment::step_time() const {
    api::StepTime time = steps;
    if (!time.now && clock) time.now = clock;
    return time;
}

api::SendEnvironment Environment::for_run(std::shared_ptr<api::UploadPace> pace) const {
    api::SendEnvironment env = run;
    env.sleep = sleep;
    env.local_time = local_time;
    if (!env.pace) env.pace = std::move(pace);
    return env;
}

api::PaceEnvironment Environment::for_pace() const {
    api::PaceEnvironment env;
    if (clock) env.now = clock;
    if (local_time) {
        // A computer that cannot say its local time is taken to be in office hours, as the
        // pace does by itself.
        env.local_time = [read = local_time]() -> api::LocalTime {
            if (const auto now = read()) return {now->weekday, now->hour, now->minute};
            return {1, 12, 0};
        };
    }
    return env;
}

}  // namespace shiftover::app
