#pragma once

// The stall benches' measure of one user operation: the longest gap between two ticks of a 5 ms
// timer on the GUI thread, the GUI thread's own processor time in its busiest gap, and the longest
// gap a plain sleeping thread of the process sees meanwhile (the machine's own stalls).

#include "BenchLiveApp.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace voxlane::bench {

// With VOXLANE_BENCH_PERF_CONTROL naming the control fifo of `perf record --control fifo:… -D -1`,
// the profile is taken only while an operation is measured.
inline void tellProfiler(const char *command)
{
    const QByteArray fifo = qgetenv("VOXLANE_BENCH_PERF_CONTROL");
    if (fifo.isEmpty())
        return;
    QFile control(QString::fromLocal8Bit(fifo));
    if (control.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        control.write(QByteArray(command) + '\n');
}

// The longest gap between two ticks of a 5 ms timer on the GUI thread (as EventLoopStallDetector
// measures it), and beside it the GUI thread's own processor time in its busiest gap: on a loaded
// machine a gap also holds the time the thread waited for a processor, which its processor time
// leaves out.
class GuiThreadStalls final : public QObject
{
public:
    GuiThreadStalls()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start()
    {
        m_sinceLastTick.start();
        m_lastCpu = threadCpuMilliseconds();
        m_timer.start();
    }
    void stop()
    {
        tick();
        m_timer.stop();
    }
    qint64 longestGapMilliseconds() const { return m_longestGap; }
    double busiestGapCpuMilliseconds() const { return m_busiestCpu; }

private:
    void tick()
    {
        const double cpu = threadCpuMilliseconds();
        m_longestGap = std::max(m_longestGap, m_sinceLastTick.restart());
        m_busiestCpu = std::max(m_busiestCpu, cpu - m_lastCpu);
        m_lastCpu = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_sinceLastTick;
    double m_lastCpu = 0;
    qint64 m_longestGap = 0;
    double m_busiestCpu = 0;
};

// The machine's own stalls over the same time: a thread of its own that only sleeps 5 ms at a
// time, and the longest gap between its wake-ups. On a loaded machine (or a virtual one whose
// processors are taken away now and then) it sees gaps of 100 ms and more that no code of the
// program causes; the window's figures are read beside it.
class MachineStalls
{
public:
    MachineStalls()
        : m_thread([this] {
              auto last = std::chrono::steady_clock::now();
              while (!m_stop.load()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  const auto now = std::chrono::steady_clock::now();
                  m_longest = std::max<qint64>(
                      m_longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
                  last = now;
              }
          })
    {
    }
    ~MachineStalls() { stop(); }
    qint64 stop()
    {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
        }
        return m_longest;
    }

private:
    std::atomic<bool> m_stop{false};
    qint64 m_longest = 0;
    std::thread m_thread;
};

// Runs `operation` with the measure on and reports its longest stall (and the GUI thread's
// processor time in its busiest gap, and the machine's longest stall meanwhile), or the error.
inline void measure(benchmark::State &state, const std::function<bool()> &operation)
{
    MachineStalls machine;
    GuiThreadStalls stalls;
    stalls.start();
    tellProfiler("enable");
    const bool done = operation();
    tellProfiler("disable");
    stalls.stop();
    const qint64 machineStall = machine.stop();
    if (!done) {
        state.SkipWithError("the operation did not end as it should");
        return;
    }
    state.counters["longestStallMs"] = double(stalls.longestGapMilliseconds());
    state.counters["busiestGuiCpuMs"] = stalls.busiestGapCpuMilliseconds();
    state.counters["machineStallMs"] = double(machineStall);
}

} // namespace voxlane::bench
