// The measuring loop the benchmark programs share.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace hkbench {

// One measured operation: its latencies in `Unit` and its total time.
template <typename Unit>
struct Samples {
    std::vector<double> latency;
    double seconds = 0;
};

// Runs `count` calls of every row's `op`, interleaved in rounds so that each
// sees the same machine load, after `warm_up` calls of each.  A failed call
// ends the program: a benchmark of failures measures nothing.
template <typename Unit, typename Row>
void Measure(std::vector<Row>& rows, int count, int warm_up = 0) {
    using Clock = std::chrono::steady_clock;
    constexpr int kRounds = 10;
    for (Row& r : rows)
        for (int i = 0; i < warm_up; ++i)
            r.op();
    for (int round = 0; round < kRounds; ++round) {
        for (Row& r : rows) {
            const auto start = Clock::now();
            for (int i = 0; i < count / kRounds; ++i) {
                const auto t = Clock::now();
                if (!r.op()) {
                    std::fprintf(stderr, "%s failed\n", r.name.c_str());
                    std::exit(1);
                }
                r.samples.latency.push_back(std::chrono::duration<double, Unit>(Clock::now() - t).count());
            }
            r.samples.seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
}

}  // namespace hkbench
