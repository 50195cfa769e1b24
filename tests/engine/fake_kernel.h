// A stand-in for the equaliser kernel with the same exported entries. It
// records every call, keeps slots and handles the way the kernel does, and
// lets a test choose what create, the views, push_event and process answer.
// Its process writes output = 2 x input, so copies in and out can be checked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kernel_abi.h"

namespace tevlo::test::engine::fake
{

enum class Entry
{
    setPanicSink,
    runtimeInit,
    collect,
    abiVersion,
    create,
    inputView,
    outputView,
    pushEvent,
    process,
    reset,
    destroy
};

struct Call
{
    Entry entry;
    std::uint32_t handle = 0;
    std::uint32_t kind = 0;
    std::uint32_t frame = 0; // push_event frame; process frame count
    std::uint32_t parameter = 0;
    double value = 0.0;  // push_event value; create sample rate
    double status = 0.0; // what the entry answered
};

struct Kernel
{
    std::mutex mutex;
    std::vector<Call> calls;

    // Behaviour switches; the defaults behave like the real kernel.
    std::function<bool (double)> acceptsRate = [] (double r) { return r >= 8000.0 && r <= 384000.0; };
    std::size_t viewCount = 256;
    bool nullViews = false;
    // Forced statuses; a negative value means "decide as the kernel does".
    double pushStatus = -1.0;
    std::vector<double> processStatuses; // consumed one per process call
    int pushRefusals = 0;                // the next n pushes answer 3
    std::atomic<bool> recordCalls{true};
    // Spin inside every entry this long, to widen overlap windows.
    std::uint32_t entryDelayNanoseconds = 0;

    kvr_panic_sink sink = nullptr;
    void* sinkContext = nullptr;

    // Process-wide, never cleared.
    std::atomic<int> sinkInstalls{0};
    std::atomic<int> runtimeInits{0};
    bool initBeforeSink = false;

    std::atomic<int> inside{0};
    std::atomic<std::uint64_t> overlaps{0};

    // Calls since the last clear (not the slots or the process-wide start).
    void clearCalls ();
    void resetBehaviour ();
    std::vector<Call> callsOf (Entry entry);
    std::vector<Call> snapshot ();
};

Kernel& kernel ();

} // namespace tevlo::test::engine::fake
