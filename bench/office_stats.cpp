/*
 * Reduces lists of round trips to count, median and 95th percentile, with the idle median as the
 * baseline taken off each busy sample.
 */
#include "office_stats.h"

#include <algorithm>
#include <cmath>

namespace bench {

double quantile(std::vector<double> samples, double share) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    // For 10, 20, 30, 40 and share 0.95 the place is 2.85, giving 30 + 0.85 * 10 = 38.5.
    const double place = std::clamp(share, 0.0, 1.0) * static_cast<double>(samples.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(place));
    const std::size_t above = std::min(below + 1, samples.size() - 1);
    return samples[below] + (place - static_cast<double>(below)) * (samples[above] - samples[below]);
}

DelaySummary summarise(const std::vector<double>& samples) {
    return {samples.size(), quantile(samples, 0.5), quantile(samples, 0.95)};
}

AddedDelay added_delay(const std::vector<double>& idle, const std::vector<double>& busy) {
    AddedDelay result{summarise(idle), summarise(busy), {}};
    std::vector<double> added;
    added.reserve(busy.size());
    // Can be negative, when a request beat the idle median.
    for (const double round_trip : busy) added.push_back(round_trip - result.idle.median);
    result.added = summarise(added);
    return result;
}

}  // namespace bench
