// ns per stereo frame of the equaliser kernel at 48 kHz in 128-frame chunks,
// through its exported entries, beside a plain scalar six-band cascade of
// transposed-direct-form-II biquads in doubles (the yardstick: read the
// kernel's figures as ratios to it). The kernel runs once on each steady-band
// path the CPU offers. After the table the ratios are printed per path, in
// CPU time (a run preempted on a shared machine counts less) and from the
// medians when run with --benchmark_repetitions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "figure_reporter.h"
#include "kernel_abi.h"
#include "lane_block.h"

namespace
{

// The 256-float buffers below hold two channels of this length back to back, so their size has to
// change with it.
constexpr uint32_t kFrames = 128;

// Repeatable noise of about -0.5 to 0.5: the seed wraps modulo 2^32 and is read as a signed
// number, so the same seed gives every run the same input.
void fill (float* data, size_t n, uint32_t seed)
{
    for (size_t i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        data[i] = static_cast<float> (static_cast<int32_t> (seed) / 2147483648.0) * 0.5f;
    }
}

void perFrame (benchmark::State& state)
{
    // The rate counts 128 frames per iteration and kInvert turns it into time per frame: a block
    // of 1280 ns shows as 10 ns.
    state.counters["ns_per_frame"] = benchmark::Counter (
        kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- the yardstick -------------------------------------------------------

struct Biquad
{
    double b0, b1, b2, a1, a2;
};

struct Cascade
{
    Biquad band[6];
    // Filter memory per channel and band. It carries over from one run to the next, so successive
    // blocks are filtered as one continuous signal.
    double z1[2][6] = {};
    double z2[2][6] = {};

    Cascade ()
    {
        const double freqs[6] = {30, 120, 500, 2000, 8000, 16000};
        for (int b = 0; b < 6; ++b)
        { // peaking bands, +3 dB, Q 1
            // A is the square root of the linear gain, hence 40 and not 20: 10^(3/40) is about
            // 1.189, and its square, the gain at the centre frequency, about 1.413 or +3 dB.
            // Dividing by a0 spares the loop a sixth coefficient.
            const double A = std::pow (10.0, 3.0 / 40), w0 = 2 * M_PI * freqs[b] / 48000;
            const double alpha = std::sin (w0) / 2, c = std::cos (w0), a0 = 1 + alpha / A;
            band[b] = {(1 + alpha * A) / a0, -2 * c / a0, (1 - alpha * A) / a0, -2 * c / a0,
                       (1 - alpha / A) / a0};
        }
    }

    void run (const float* in, float* out)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            for (uint32_t v = 0; v < kFrames; ++v)
            {
                double x = in[ch * kFrames + v];
                for (int b = 0; b < 6; ++b)
                {
                    const Biquad& q = band[b];
                    const double y = q.b0 * x + z1[ch][b];
                    // Order matters: y needs the old z1, and z1 needs the old z2, before each is
                    // overwritten.
                    z1[ch][b] = q.b1 * x - q.a1 * y + z2[ch][b];
                    z2[ch][b] = q.b2 * x - q.a2 * y;
                    x = y;
                }
                out[ch * kFrames + v] = static_cast<float> (x);
            }
        }
    }
};

void BM_ScalarCascade (benchmark::State& state)
{
    Cascade cascade;
    float in[256], out[256];
    fill (in, 256, 7);
    for (auto _ : state)
    {
        cascade.run (in, out);
        // Together these two calls make the compiler treat the output as read, so it cannot drop
        // the filtering.
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory ();
    }
    perFrame (state);
}
// Registered under the function's name, which RatioReporter looks up; without that figure no
// ratios are printed.
BENCHMARK (BM_ScalarCascade);

// ---- the kernel ----------------------------------------------------------

enum class Setup
{
    Defaults,
    AllSixOn,
    AllOffZeroDb,
    // This setup and the next push parameter events before each process call, so their figures
    // include that cost; the others push only while being constructed.
    SwitchingEveryBlock,
    TypeChangingEveryBlock
};

void panicToStderr (void*, const uint8_t* record, uint64_t length, uint64_t)
{
    std::fwrite (record, 1, length, stderr);
    std::fputc ('\n', stderr);
}

// Owns one kernel handle from create to destroy, so an instance is to be used in place and not
// copied.
class KernelInstance
{
  public:
    explicit KernelInstance (Setup setup) : setup_ (setup)
    {
        // The first instance does the set-up for the whole process, with the panic sink in place
        // before the runtime starts.
        static bool initialised = false;
        if (!initialised)
        {
            kvpr_tevlo_parametric_eq_e7710c60c2d2_set_panic_sink (&panicToStderr, nullptr);
            kvpr_tevlo_parametric_eq_e7710c60c2d2_runtime_init ();
            initialised = true;
        }
        handle_ = static_cast<uint32_t> (kvpr_tevlo_parametric_eq_e7710c60c2d2_create (kFrames, 2, 2, 48000));
        size_t count = 0;
        // Both pointers are taken once and kept for the life of the handle. The input is filled
        // once too, so each block processes the same noise.
        kvpr_tevlo_parametric_eq_e7710c60c2d2_input_view (handle_, &in_, &count);
        kvpr_tevlo_parametric_eq_e7710c60c2d2_output_view (handle_, &out_, &count);
        fill (in_, 256, 11);
        if (setup == Setup::AllSixOn)
        {
            // Parameters are numbered five to a band: counting bands from 0, b * 5 is the on
            // switch and b * 5 + 1 the type. So 20 and 25 switch on the last two bands.
            push (20, 1);
            push (25, 1);
            for (uint32_t b = 0; b < 6; ++b)
                push (b * 5 + 4, 3); // every band does something
        }
        else if (setup == Setup::AllOffZeroDb)
        {
            // Only four bands are switched off, so this setup relies on the last two starting off,
            // just as AllSixOn relies on the first four starting on.
            for (uint32_t b = 0; b < 4; ++b)
                push (b * 5, 0);
        }
        for (int i = 0; i < 4; ++i)
            block (); // ramps over, steady state
    }
    ~KernelInstance () { kvpr_tevlo_parametric_eq_e7710c60c2d2_destroy (handle_); }

    void block ()
    {
        ++count_;
        if (setup_ == Setup::SwitchingEveryBlock)
        {
            // Bands 5 and 6 alternate, so one of them is on in each block. At count 5 the three
            // values are 1, 0, 0; at count 6 they are 0, 1, 1.
            push (20, count_ % 2);       // band 5
            push (25, (count_ + 1) % 2); // band 6
            push (0, (count_ / 2) % 2);  // band 1 every other block
        }
        else if (setup_ == Setup::TypeChangingEveryBlock)
        {
            // The types step through 0 to 5 and stay three apart, so the two bands never share
            // one: count 4 gives 4 and 1.
            push (11, count_ % 6);       // band 3 type
            push (16, (count_ + 3) % 6); // band 4 type
        }
        kvpr_tevlo_parametric_eq_e7710c60c2d2_process (handle_, kFrames);
    }

    float* output () const { return out_; }

  private:
    void push (uint32_t parameter, double value)
    {
        kvpr_tevlo_parametric_eq_e7710c60c2d2_push_event (handle_, TEVLO_KERNEL_EVENT_PARAMETER, 0, parameter,
                                                          value);
    }

    Setup setup_;
    uint32_t handle_ = 0;
    uint32_t count_ = 0;
    float* in_ = nullptr;
    float* out_ = nullptr;
};

void runKernel (benchmark::State& state, Setup setup)
{
    // Built before the timed loop, which keeps creation and the warm-up blocks out of the figure.
    KernelInstance k (setup);
    for (auto _ : state)
    {
        k.block ();
        benchmark::DoNotOptimize (k.output ());
        benchmark::ClobberMemory ();
    }
    perFrame (state);
}

struct KernelCase
{
    const char* name;
    Setup setup;
};
// RatioReporter finds its figures by these names, so a renamed case has to be renamed in its rows
// as well.
constexpr KernelCase kKernelCases[] = {
    {"BM_KernelDefaults", Setup::Defaults},
    {"BM_KernelAllSixOn", Setup::AllSixOn},
    {"BM_KernelAllOffZeroDb", Setup::AllOffZeroDb},
    {"BM_KernelSwitchingEveryBlock", Setup::SwitchingEveryBlock},
    {"BM_KernelTypeChangingEveryBlock", Setup::TypeChangingEveryBlock},
};

struct PathCase
{
    const char* name;
    tevlo::kernel::SteadyPath path;
};
constexpr PathCase kPaths[] = {
    {"sse2", tevlo::kernel::SteadyPath::sse2},
    {"avx", tevlo::kernel::SteadyPath::avx},
    {"avx512", tevlo::kernel::SteadyPath::avx512},
    {"avx512x8", tevlo::kernel::SteadyPath::avx512x8},
};

// Every kernel case on every steady path this CPU offers, as NAME/PATH.
void registerKernelCases ()
{
    for (const PathCase& p : kPaths)
    {
        if (!tevlo::kernel::steadyPathOffered (p.path))
            continue;
        for (const KernelCase& c : kKernelCases)
        {
            benchmark::RegisterBenchmark ((std::string (c.name) + "/" + p.name).c_str (),
                                          [c, p] (benchmark::State& state)
                                          {
                                              // Forced before runKernel builds its instance, so
                                              // the warm-up blocks run under the same setting as
                                              // the timed ones.
                                              tevlo::kernel::forceSteadyPath (p.path);
                                              runKernel (state, c.setup);
                                              // Undone after each case, because Finalize later
                                              // asks steadyPathInUse for the path chosen on this
                                              // CPU, not the one forced last.
                                              tevlo::kernel::useWidestSteadyPath ();
                                          });
        }
    }
}

// After the table, each kernel figure as a ratio to the cascade.
class RatioReporter : public tevlo_bench::FigureReporter
{
  public:
    void Finalize () override
    {
        ConsoleReporter::Finalize ();
        const Figure* cascade = figure ("BM_ScalarCascade");
        // A benchmark filter can leave the cascade out, and then there is nothing to divide by.
        if (!cascade)
            return;
        struct Row
        {
            const char* name;
            const char* label;
            double target; // 0: none
        };
        const Row rows[] = {
            {"BM_KernelDefaults", "(a) default bands", 0.25},
            {"BM_KernelAllSixOn", "(b) all six bands on", 0.30},
            {"BM_KernelAllOffZeroDb", "(c) all off, 0 dB", 0.05},
            {"BM_KernelSwitchingEveryBlock", "(d) switching every block", 0},
            {"BM_KernelTypeChangingEveryBlock", "    type changes every block", 0},
        };
        std::printf ("\nkernel / scalar cascade, CPU time (%s, cascade %.1f ns per block):\n",
                     cascade->fromMedian ? "medians" : "single runs", cascade->time);
        for (const PathCase& p : kPaths)
        {
            bool header = false;
            for (const Row& row : rows)
            {
                // Builds the same NAME/PATH key as registerKernelCases, for instance
                // BM_KernelDefaults/avx. Cases that were filtered out, failed or not offered by
                // the CPU give no figure and are skipped.
                const Figure* f = figure (std::string (row.name) + "/" + p.name);
                if (!f)
                    continue;
                // The targets are the chosen path's; the others are its fallbacks.
                const bool chosen = p.path == tevlo::kernel::steadyPathInUse ();
                // Printed with the first figure found, so a path without figures gets no heading.
                if (!header)
                    std::printf (" steady path %s%s:\n", p.name, chosen ? " (chosen on this CPU)" : "");
                header = true;
                // Both times are for one 128-frame stereo block, so the ratio also holds per
                // frame. With a cascade of 2000 ns, a kernel block of 400 ns gives 0.200, which
                // meets a target of 0.25. A missed target is only printed and leaves the exit code
                // alone.
                const double ratio = f->time / cascade->time;
                if (chosen && row.target > 0)
                    std::printf ("  %-30s %6.3f  (target <= %.2f: %s)\n", row.label, ratio, row.target,
                                 ratio <= row.target ? "met" : "MISSED");
                else
                    std::printf ("  %-30s %6.3f\n", row.label, ratio);
            }
        }
        std::fflush (stdout);
    }
};

} // namespace

int main (int argc, char** argv)
{
    // Which cases exist depends on the CPU, so they are registered at run time, ahead of the call
    // that runs them.
    registerKernelCases ();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    RatioReporter reporter;
    // Passing a reporter replaces the library's default console one; its Finalize prints the
    // ratios once the runs are over.
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown ();
    return 0;
}
