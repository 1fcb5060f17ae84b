#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace voxlane::bench {

// A smoke run (VOXLANE_BENCH_SMOKE=1, as CTest runs every benchmark program): each benchmark runs
// with the fewest iterations, so that a program that crashes or fails is caught, not timed.
inline bool isSmokeRun()
{
    const char *value = std::getenv("VOXLANE_BENCH_SMOKE");
    return value && *value && std::strcmp(value, "0") != 0;
}

// A fixed number of iterations: one in a smoke run.
inline benchmark::IterationCount iterations(benchmark::IterationCount count)
{
    return isSmokeRun() ? 1 : count;
}

// benchmark::Initialize with repetitions interleaved at random unless the command line says
// otherwise: with --benchmark_repetitions the runs of the benchmarks being compared then alternate,
// so a change of load on the machine moves both sides of a ratio alike.
inline void initialize(int *argc, char **argv)
{
    static std::vector<char *> arguments;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.assign(argv, argv + *argc);
    const bool chosen = std::any_of(arguments.begin(), arguments.end(), [](const char *argument) {
        return std::strncmp(argument, "--benchmark_enable_random_interleaving", 38) == 0;
    });
    if (!chosen)
        arguments.insert(arguments.begin() + std::min<std::ptrdiff_t>(1, std::ptrdiff_t(arguments.size())), interleave);
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    benchmark::ReportUnrecognizedArguments(count, arguments.data());
}

// main() of a benchmark program without ratios.
#define VOXLANE_BENCHMARK_MAIN()                                                                                       \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        voxlane::bench::initialize(&argc, argv);                                                                       \
        benchmark::RunSpecifiedBenchmarks();                                                                           \
        benchmark::Shutdown();                                                                                         \
        return 0;                                                                                                      \
    }

// Prints the usual table and remembers each benchmark's real time per iteration and its counters;
// with --benchmark_repetitions the ratios use the median of the repetitions.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0)
                continue;
            // Each run counts under its function's name and, for a benchmark with arguments, also
            // under "function/arguments" (e.g. "BM_Open/1000").
            std::vector<std::string> keys = {run.run_name.function_name};
            if (!run.run_name.args.empty())
                keys.push_back(run.run_name.function_name + "/" + run.run_name.args);
            for (const std::string &key : keys) {
                m_millisecondsPerIteration[key].push_back(run.real_accumulated_time * 1000.0 / double(run.iterations));
                for (const auto &[name, counter] : run.counters)
                    m_counters[key + "/" + name].push_back(counter.value);
            }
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

    // The same for a counter both benchmarks report (the median of its values).
    void printCounterRatio(const char *what, const std::string &counter, const std::string &ours,
                           const std::string &bare) const
    {
        const double a = median(m_counters, ours + "/" + counter);
        const double b = median(m_counters, bare + "/" + counter);
        if (a <= 0 || b <= 0)
            return;
        std::printf("%s: %.3g vs %.3g = %.2fx\n", what, a, b, a / b);
    }

private:
    double median(const std::string &name) const { return median(m_millisecondsPerIteration, name); }
    static double median(const std::map<std::string, std::vector<double>> &values, const std::string &name)
    {
        const auto found = values.find(name);
        if (found == values.end() || found->second.empty())
            return 0;
        std::vector<double> sorted = found->second;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }

    std::map<std::string, std::vector<double>> m_millisecondsPerIteration;
    std::map<std::string, std::vector<double>> m_counters; // "function/counter"
};

} // namespace voxlane::bench
