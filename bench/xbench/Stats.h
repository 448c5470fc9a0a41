#pragma once

#include <cstddef>
#include <vector>

namespace xbench {

double median(std::vector<double> values);
// The smallest value with at least a share `p` of the values at or below it.
double percentile(std::vector<double> values, double p);

struct Interval {
    double low = 0;
    double high = 0;
};

// A 95% interval for median(over) / median(under), where over[i] and under[i] were measured
// side by side: resampled in pairs, so that a moment of load that hit both stays together.
Interval ratioOfMediansInterval(const std::vector<double>& over, const std::vector<double>& under);

} // namespace xbench
