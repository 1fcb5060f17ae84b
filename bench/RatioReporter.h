#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace voxlane::bench {

// Prints the usual table and remembers each benchmark's real time per iteration; with
// --benchmark_repetitions the ratios use the median of the repetitions.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_millisecondsPerIteration[run.run_name.function_name].push_back(
                    run.real_accumulated_time * 1000.0 / double(run.iterations));
        }
    }

    void printRatio(const char *what, const std::string &ours, const std::string &bare) const
    {
        const double a = median(ours);
        const double b = median(bare);
        if (a <= 0 || b <= 0)
            return;
        std::printf("%s: %.1f ms vs %.1f ms = %.2fx\n", what, a, b, a / b);
    }

private:
    double median(const std::string &name) const
    {
        const auto found = m_millisecondsPerIteration.find(name);
        if (found == m_millisecondsPerIteration.end() || found->second.empty())
            return 0;
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    std::map<std::string, std::vector<double>> m_millisecondsPerIteration;
};

} // namespace voxlane::bench
