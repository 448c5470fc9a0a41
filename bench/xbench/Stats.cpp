/*
 * Order statistics of measured samples, and a bootstrap interval built on them: median() reduces
 * each resample and percentile() cuts the tails; empty input gives NAN.
 */
#include "Stats.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace xbench {

double median(std::vector<double> values)
{
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An even count has no middle value, so 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    // Nearest rank, without interpolation: 117 values at p = 0.95 give ceil(111.15) - 1 = 111, the
    // 112th smallest.
    const auto index =
        static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

Interval ratioOfMediansInterval(const std::vector<double>& over, const std::vector<double>& under)
{
    // Trials past the shorter list have no partner and are left out.
    const std::size_t n = std::min(over.size(), under.size());
    if (n == 0) {
        return {NAN, NAN};
    }
    // A fixed seed: the same figures give the same interval.
    std::mt19937 random(16);
    std::uniform_int_distribution<std::size_t> pick(0, n - 1);
    std::vector<double> ratios;
    std::vector<double> a(n);
    std::vector<double> b(n);
    for (int draw = 0; draw < 2000; ++draw) {
        for (std::size_t i = 0; i < n; ++i) {
            // Drawn with replacement, so a trial can appear several times in one resample or not
            // at all.
            const std::size_t j = pick(random);
            a[i] = over[j];
            b[i] = under[j];
        }
        ratios.push_back(median(a) / median(b));
    }
    return {percentile(ratios, 0.025), percentile(ratios, 0.975)};
}

} // namespace xbench
