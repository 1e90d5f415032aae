// Interleaved rounds: every contender runs once per round, the order
// turning from round to round, so that a busy moment of the shared machine
// falls on all of them alike and each gets the same number of passes.
// Figures are then given as the minimum, median and maximum over the rounds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace bench {

struct Spread {
    double min = 0, median = 0, max = 0;
};

inline Spread spreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    return s;
}

// Runs rounds x contenders; contender k's figure of round r is
// figures[k][r]. Round r starts with contender r % count.
inline std::vector<std::vector<double>> interleavedRounds(int rounds,
                                                          const std::vector<std::function<double()>>& contenders) {
    const size_t count = contenders.size();
    std::vector<std::vector<double>> figures(count);
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < count; ++i) {
            const size_t k = (static_cast<size_t>(r) + i) % count;
            figures[k].push_back(contenders[k]());
        }
    return figures;
}

// Per-round ratios a[r] / b[r].
inline std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> q;
    for (size_t r = 0; r < a.size() && r < b.size(); ++r) q.push_back(a[r] / b[r]);
    return q;
}

}  // namespace bench
