// SPDX-License-Identifier: LGPL-2.1-or-later
// The clock and the figures the benchmark programs report their times in.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace zorvex::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The upper median; 0 for none.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace zorvex::bench
