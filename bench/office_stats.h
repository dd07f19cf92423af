#pragma once
// Figures of the office's small requests: how long they took on the idle link, how long
// beside the move, and so the delay the move added to them. Pure.
#include <cstddef>
#include <vector>

namespace bench {

struct DelaySummary {
    std::size_t count = 0;
    double median = 0;  // the unit of the samples
    double p95 = 0;     // 95th percentile
};

// The share-th quantile (0 to 1) of `samples`, interpolated between the two nearest ranks;
// 0 for no samples.
double quantile(std::vector<double> samples, double share);

DelaySummary summarise(const std::vector<double>& samples);

// The delay the move adds to each request: its round trip beside the move less the idle
// link's median round trip.
struct AddedDelay {
    DelaySummary idle;
    DelaySummary busy;
    DelaySummary added;
};
AddedDelay added_delay(const std::vector<double>& idle, const std::vector<double>& busy);

}  // namespace bench
