// process() under a DAW's scheduling: SCHED_FIFO audio threads, one per
// CPU, each rendering its share of the instances once per period, with all
// kernel entries of the process behind the one kernel gate. Beside each
// case, a control runs the same work in separate processes (one per
// thread), where no gate is shared. A second case re-activates other
// instances on the main thread, pinned to the audio threads' CPUs, and
// records the worst process().
//
// Each case runs once (a fixed number of periods) and reports counters:
// p50_us, p99_us, max_us of single process() calls, ns per instance-block
// and late_pct, the share of thread-periods whose work ended past the
// period (late_pct from the period's start, work_late_pct from the
// thread's wake-up, so a late wake-up is told apart). CPUs come from TEVLO_BENCH_CPUS (a comma list, default
// 10,11,12,13,14,9,8,7); without SCHED_FIFO the cases are skipped.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "processor_bench_support.h"
#include "support/realtime_threads.h"

namespace
{

using namespace tevlo_bench;
using tevlo::test::PinnedForScope;
using tevlo::test::pinTo;

constexpr int kFifoPriority = 70;
constexpr int kPoints = 1; // one change of each of the 31 parameters per block

std::vector<int> benchCpus ()
{
    std::vector<int> cpus;
    const char* text = std::getenv ("TEVLO_BENCH_CPUS");
    std::string list = text && *text ? text : "10,11,12,13,14,9,8,7";
    std::size_t at = 0;
    while (at < list.size ())
    {
        const std::size_t comma = list.find (',', at);
        cpus.push_back (std::atoi (list.substr (at, comma - at).c_str ()));
        at = comma == std::string::npos ? list.size () : comma + 1;
    }
    return cpus;
}

// Cases run only where this process may use SCHED_FIFO; true when skipped.
bool skippedWithoutFifo (benchmark::State& state)
{
    if (tevlo::test::fifoAllowed (kFifoPriority))
        return false;
    state.SkipWithError ("SCHED_FIFO is not permitted for this process");
    return true;
}

std::int64_t nowNs ()
{
    timespec ts{};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t> (ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleepUntilNs (std::int64_t t)
{
    timespec ts{};
    ts.tv_sec = t / 1000000000;
    ts.tv_nsec = t % 1000000000;
    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0)
    {
    }
}

// What one audio thread measured; lives in shared memory for the control.
struct ThreadFigures
{
    std::atomic<int> ready;
    std::int64_t lateCycles;
    std::int64_t lateWorkCycles; // the work alone, from wake-up, took longer than a period
    std::int64_t calls;
    std::int64_t worstWakeNs;   // how late the thread woke for a period
    std::uint32_t durations[1]; // `calls` entries follow
};

std::size_t figuresBytes (std::int64_t calls)
{
    return sizeof (ThreadFigures) + sizeof (std::uint32_t) * static_cast<std::size_t> (calls);
}

// One audio thread's work: from `start`, once per period, every instance
// renders one block; each call is timed.
void renderPeriods (std::vector<std::unique_ptr<Instance>>& instances, std::int64_t start,
                    std::int64_t period, int cycles, int points, ThreadFigures& f)
{
    std::int64_t n = 0;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        const std::int64_t due = start + cycle * period;
        sleepUntilNs (due);
        const std::int64_t woke = nowNs ();
        f.worstWakeNs = std::max (f.worstWakeNs, woke - due);
        for (auto& instance : instances)
        {
            const std::int64_t t0 = nowNs ();
            instance->process (points);
            f.durations[n++] =
                static_cast<std::uint32_t> (std::min<std::int64_t> (nowNs () - t0, UINT32_MAX));
        }
        const std::int64_t end = nowNs ();
        if (end - due > period)
            ++f.lateCycles;
        if (end - woke > period)
            ++f.lateWorkCycles;
    }
    f.calls = n;
}

struct Totals
{
    std::vector<std::uint32_t> durations;
    std::int64_t lateCycles = 0;
    std::int64_t lateWorkCycles = 0;
    std::int64_t threadCycles = 0;
    std::int64_t worstWakeNs = 0;

    void add (const ThreadFigures& f, int cycles)
    {
        durations.insert (durations.end (), f.durations, f.durations + f.calls);
        lateCycles += f.lateCycles;
        lateWorkCycles += f.lateWorkCycles;
        threadCycles += cycles;
        worstWakeNs = std::max (worstWakeNs, f.worstWakeNs);
    }
};

void report (benchmark::State& state, Totals& t, double seconds)
{
    std::sort (t.durations.begin (), t.durations.end ());
    const auto at = [&] (double q)
    {
        if (t.durations.empty ())
            return 0.0;
        const std::size_t i =
            std::min (t.durations.size () - 1, static_cast<std::size_t> (q * t.durations.size ()));
        return t.durations[i] / 1000.0;
    };
    double sum = 0.0;
    for (std::uint32_t d : t.durations)
        sum += d;
    state.counters["p50_us"] = at (0.50);
    state.counters["p99_us"] = at (0.99);
    state.counters["max_us"] = t.durations.empty () ? 0.0 : t.durations.back () / 1000.0;
    state.counters["ns_per_inst_block"] = t.durations.empty () ? 0.0 : sum / t.durations.size ();
    const auto percent = [&] (std::int64_t n)
    { return t.threadCycles ? 100.0 * static_cast<double> (n) / static_cast<double> (t.threadCycles) : 0.0; };
    state.counters["late_pct"] = percent (t.lateCycles);
    state.counters["work_late_pct"] = percent (t.lateWorkCycles);
    // The machine's own wake-up latency, beside which the figures are read.
    state.counters["wake_max_us"] = static_cast<double> (t.worstWakeNs) / 1000.0;
    state.SetIterationTime (seconds);
}

int cyclesFor (std::int64_t period)
{
    // About two seconds of periods.
    return static_cast<int> (2'000'000'000 / period);
}

// Arguments: instances, threads, rate in Hz, frames, points (0: no automation).
struct GateCase
{
    explicit GateCase (const benchmark::State& state)
        : instances (static_cast<int> (state.range (0))), threads (static_cast<int> (state.range (1))),
          rate (static_cast<double> (state.range (2))), frames (static_cast<int32> (state.range (3))),
          points (static_cast<int> (state.range (4))),
          period (static_cast<std::int64_t> (1e9 * frames / rate)), cycles (cyclesFor (period))
    {
    }
    int instances;
    int threads;
    double rate;
    int32 frames;
    int points;
    std::int64_t period;
    int cycles;
};

// Each in-process audio thread's figures, in memory of its own.
class ThreadFigureBlocks
{
  public:
    // Room for a thread that times `calls` process() calls.
    ThreadFigures* add (std::int64_t calls)
    {
        memory_.emplace_back (figuresBytes (calls), 0);
        return reinterpret_cast<ThreadFigures*> (memory_.back ().data ());
    }
    Totals totals (int cycles) const
    {
        Totals t;
        for (const auto& m : memory_)
            t.add (*reinterpret_cast<const ThreadFigures*> (m.data ()), cycles);
        return t;
    }

  private:
    std::vector<std::vector<std::uint8_t>> memory_;
};

// An audio thread on `cpu`: pinned there, under SCHED_FIFO, rendering its
// share; then it counts `running` down, when given.
std::thread audioThread (int cpu, std::vector<std::unique_ptr<Instance>>& share, std::int64_t start,
                         std::int64_t period, int cycles, int points, ThreadFigures* f,
                         std::atomic<int>* running = nullptr)
{
    return std::thread (
        [=, &share]
        {
            pinTo ({cpu});
            tevlo::test::becomeFifo (kFifoPriority);
            renderPeriods (share, start, period, cycles, points, *f);
            if (running)
                running->fetch_sub (1);
        });
}

void BM_GateUnderFifo (benchmark::State& state)
{
    if (skippedWithoutFifo (state))
        return;
    const GateCase c (state);
    const std::vector<int> cpus = benchCpus ();

    for (auto _ : state)
    {
        std::vector<std::vector<std::unique_ptr<Instance>>> shares (static_cast<std::size_t> (c.threads));
        for (int i = 0; i < c.instances; ++i)
            shares[static_cast<std::size_t> (i % c.threads)].push_back (
                std::make_unique<Instance> (c.rate, c.frames, 11 + static_cast<std::uint32_t> (i)));
        ThreadFigureBlocks figures;
        std::vector<std::thread> audio;
        const std::int64_t start = nowNs () + 50'000'000;
        for (int t = 0; t < c.threads; ++t)
        {
            auto& share = shares[static_cast<std::size_t> (t)];
            ThreadFigures* f = figures.add (static_cast<std::int64_t> (share.size ()) * c.cycles);
            audio.push_back (audioThread (cpus[static_cast<std::size_t> (t) % cpus.size ()], share, start,
                                          c.period, c.cycles, c.points, f));
        }
        for (auto& th : audio)
            th.join ();
        Totals totals = figures.totals (c.cycles);
        report (state, totals, static_cast<double> (c.cycles * c.period) / 1e9);
    }
}

// The same work with one process per thread: nothing is shared, so this is
// what the machine gives without the gate.
void BM_SeparateProcessesControl (benchmark::State& state)
{
    if (skippedWithoutFifo (state))
        return;
    const GateCase c (state);
    const std::vector<int> cpus = benchCpus ();

    for (auto _ : state)
    {
        std::vector<ThreadFigures*> figures;
        std::vector<std::size_t> sizes;
        auto* go = static_cast<std::atomic<std::int64_t>*> (mmap (nullptr, sizeof (std::atomic<std::int64_t>),
                                                                  PROT_READ | PROT_WRITE,
                                                                  MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        new (go) std::atomic<std::int64_t>{0};
        std::vector<pid_t> children;
        for (int t = 0; t < c.threads; ++t)
        {
            const int mine = c.instances / c.threads + (t < c.instances % c.threads ? 1 : 0);
            const std::size_t bytes = figuresBytes (static_cast<std::int64_t> (mine) * c.cycles);
            auto* f = static_cast<ThreadFigures*> (
                mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
            std::memset (static_cast<void*> (f), 0, bytes);
            figures.push_back (f);
            sizes.push_back (bytes);
            const pid_t child = fork ();
            if (child == 0)
            {
                pinTo ({cpus[static_cast<std::size_t> (t) % cpus.size ()]});
                std::vector<std::unique_ptr<Instance>> share;
                for (int i = 0; i < mine; ++i)
                    share.push_back (
                        std::make_unique<Instance> (c.rate, c.frames, 11 + static_cast<std::uint32_t> (i)));
                tevlo::test::becomeFifo (kFifoPriority);
                f->ready.store (1);
                std::int64_t start = 0;
                while ((start = go->load ()) == 0)
                    usleep (100);
                renderPeriods (share, start, c.period, c.cycles, c.points, *f);
                _exit (0);
            }
            children.push_back (child);
        }
        for (ThreadFigures* f : figures)
            while (f->ready.load () == 0)
                usleep (1000);
        go->store (nowNs () + 20'000'000);
        for (pid_t child : children)
            waitpid (child, nullptr, 0);
        Totals totals;
        for (std::size_t t = 0; t < figures.size (); ++t)
        {
            totals.add (*figures[t], c.cycles);
            munmap (figures[t], sizes[t]);
        }
        munmap (go, sizeof (std::atomic<std::int64_t>));
        report (state, totals, static_cast<double> (c.cycles * c.period) / 1e9);
    }
}

void gateCases (benchmark::internal::Benchmark* b)
{
    for (const auto& format : {std::pair<int, int>{48000, 128}, std::pair<int, int>{96000, 64}})
        for (int points : {0, kPoints})
            for (const auto& shape :
                 {std::pair<int, int>{1, 1}, std::pair<int, int>{8, 1}, std::pair<int, int>{8, 4},
                  std::pair<int, int>{8, 8}, std::pair<int, int>{32, 1}, std::pair<int, int>{32, 4},
                  std::pair<int, int>{32, 8}})
                b->Args ({shape.first, shape.second, format.first, format.second, points});
    b->ArgNames ({"inst", "threads", "rate", "frames", "changes"});
    b->Iterations (1)->UseManualTime ()->Unit (benchmark::kMillisecond);
}
BENCHMARK (BM_GateUnderFifo)->Apply (gateCases);
BENCHMARK (BM_SeparateProcessesControl)->Apply (gateCases);

// Two FIFO audio threads, one instance each at 48 kHz/128, share two CPUs
// with the main thread, which re-activates two other instances in a loop.
void BM_ReactivationBesideFifoThreads (benchmark::State& state)
{
    if (skippedWithoutFifo (state))
        return;
    const std::vector<int> all = benchCpus ();
    const std::vector<int> cpus = {all[0], all.size () > 1 ? all[1] : all[0]};
    constexpr double kRate = 48000.0;
    constexpr int32 kFrames = 128;
    const std::int64_t period = static_cast<std::int64_t> (1e9 * kFrames / kRate);
    const int cycles = cyclesFor (period);

    for (auto _ : state)
    {
        std::vector<std::vector<std::unique_ptr<Instance>>> shares (2);
        for (int t = 0; t < 2; ++t)
            shares[static_cast<std::size_t> (t)].push_back (std::make_unique<Instance> (kRate, kFrames));
        Instance other1 (kRate, kFrames), other2 (kRate, kFrames);
        ThreadFigureBlocks figures;
        std::atomic<int> running{2};
        std::vector<std::thread> audio;
        const std::int64_t start = nowNs () + 20'000'000;
        for (int t = 0; t < 2; ++t)
            audio.push_back (audioThread (cpus[static_cast<std::size_t> (t)],
                                          shares[static_cast<std::size_t> (t)], start, period, cycles,
                                          kPoints, figures.add (cycles), &running));
        long reactivations = 0;
        {
            // The audio threads' CPUs, until they are done.
            const PinnedForScope pinned (cpus);
            while (running.load () > 0)
            {
                Instance& other = reactivations % 2 ? other2 : other1;
                other.deactivate ();
                other.activate (kRate);
                ++reactivations;
            }
            for (auto& th : audio)
                th.join ();
        }
        Totals totals = figures.totals (cycles);
        state.counters["reactivations"] = static_cast<double> (reactivations);
        report (state, totals, static_cast<double> (cycles * period) / 1e9);
    }
}
BENCHMARK (BM_ReactivationBesideFifoThreads)
    ->Iterations (1)
    ->UseManualTime ()
    ->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN ();
