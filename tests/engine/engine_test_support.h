// Fixture and helpers shared by the engine tests: a fresh engine per test on
// the recording fake kernel, audio buffers, and the kernel's view of a block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_kernel.h"
#include "processor/kernel_engine.h"

namespace tevlo::test::engine
{

constexpr std::uint32_t kParam = TEVLO_KERNEL_EVENT_PARAMETER;
constexpr std::uint32_t kOutputGain = 30;

// Output gain runs -24..24 dB: normalized 0.25 is -12 dB, 0.625 is 6 dB.
inline double gainAt (double normalized)
{
    return tevlo_param_to_plain (TEVLO_PARAMS[kOutputGain], normalized);
}

// One push_event as the kernel saw it, with the chunk (count of process
// calls before it) it belongs to.
struct Delivered
{
    int chunk;
    std::uint32_t kind;
    std::uint32_t frame;
    std::uint32_t parameter;
    double value;

    bool operator== (const Delivered&) const = default;
};

inline std::ostream& operator<< (std::ostream& os, const Delivered& d)
{
    return os << "{chunk " << d.chunk << " kind " << d.kind << " frame " << d.frame << " param "
              << d.parameter << " value " << d.value << "}";
}

inline std::vector<Delivered> deliveredEvents ()
{
    std::vector<Delivered> out;
    int chunk = 0;
    for (const fake::Call& c : fake::kernel ().snapshot ())
        if (c.entry == fake::Entry::process)
            ++chunk;
        else if (c.entry == fake::Entry::pushEvent)
            out.push_back (Delivered{chunk, c.kind, c.frame, c.parameter, c.value});
    return out;
}

inline std::vector<std::uint32_t> processedFrameCounts ()
{
    std::vector<std::uint32_t> out;
    for (const fake::Call& c : fake::kernel ().callsOf (fake::Entry::process))
        out.push_back (c.frame);
    return out;
}

class EngineTest : public ::testing::Test
{
  protected:
    void SetUp () override
    {
        fake::kernel ().resetBehaviour ();
        fake::kernel ().clearCalls ();
        engine = std::make_unique<KernelEngine> ();
    }

    void TearDown () override { engine.reset (); }

    // Sets up and forgets the calls set-up made, so a test sees only its block.
    bool setupAt (double rate = 48000.0, int maxBlock = 512)
    {
        const bool ok = engine->setup (rate, maxBlock);
        fake::kernel ().clearCalls ();
        return ok;
    }

    // Input channel c frame i = (c + 1) * 0.001 * (i + 1); outputs prefilled
    // with 7 so cleared and untouched frames can be told apart.
    void makeBuffers (int frames, int inCount, int outCount)
    {
        in.assign (static_cast<std::size_t> (inCount),
                   std::vector<float> (static_cast<std::size_t> (frames)));
        for (int c = 0; c < inCount; ++c)
            for (int i = 0; i < frames; ++i)
                in[c][i] = static_cast<float> ((c + 1) * 0.001 * (i + 1));
        out.assign (static_cast<std::size_t> (outCount),
                    std::vector<float> (static_cast<std::size_t> (frames), 7.0f));
        inPtrs.clear ();
        outPtrs.clear ();
        for (auto& ch : in)
            inPtrs.push_back (ch.data ());
        for (auto& ch : out)
            outPtrs.push_back (ch.data ());
    }

    void run (int frames, int inCount = 2, int outCount = 2)
    {
        makeBuffers (frames, inCount, outCount);
        runBuffers (frames);
    }

    // One block of the buffers as they stand (after makeBuffers and edits).
    void runBuffers (int frames)
    {
        const int inCount = static_cast<int> (inPtrs.size ());
        const int outCount = static_cast<int> (outPtrs.size ());
        engine->processBlock (inCount ? inPtrs.data () : nullptr, inCount,
                              outCount ? outPtrs.data () : nullptr, outCount, frames);
    }

    // The log after draining the realtime ring.
    const tevlo_runtime_diagnostic_ring& drained ()
    {
        engine->drainRuntimeDiagnostics ();
        return engine->diagnosticLog ();
    }

    std::unique_ptr<KernelEngine> engine;
    std::vector<std::vector<float>> in;
    std::vector<std::vector<float>> out;
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
};

} // namespace tevlo::test::engine
