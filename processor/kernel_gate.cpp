// The kernel gate: a test-and-test-and-set lock with bounded spinning. Waiters
// do not queue behind each other, so a waiter that the system deschedules
// holds up nobody; only the holder itself can. The wait is measured only when
// the gate was not free at once, so an uncontended entry costs one exchange.
#include "kernel_gate.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tevlo
{

namespace
{

std::atomic<bool> held{false};
std::atomic<std::uint64_t> worstAudioWait{0};

// About the length of a few kernel entries before a waiter gives its time
// slice away: spinning longer only burns a core that the holder may need.
constexpr int kSpinsBeforeYield = 512;

inline void cpuRelax () noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause ();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

inline bool tryTake () noexcept
{
    return !held.load (std::memory_order_relaxed) && !held.exchange (true, std::memory_order_acquire);
}

// The main thread steps aside while audio threads are busy with the gate: it
// tries at quiet moments and sleeps in between, for about a millisecond, and
// only then competes like everyone else, so it cannot starve.
bool tryAcquireWhenQuiet () noexcept
{
    constexpr int kQuietAttempts = 50; // about a millisecond of 20 us sleeps
    for (int attempt = 0; attempt < kQuietAttempts; ++attempt)
    {
        for (int spin = 0; spin < kSpinsBeforeYield; ++spin)
        {
            if (tryTake ())
                return true;
            cpuRelax ();
        }
        std::this_thread::sleep_for (std::chrono::microseconds (20));
    }
    return false;
}

void noteAudioWait (std::uint64_t ns) noexcept
{
    std::uint64_t seen = worstAudioWait.load (std::memory_order_relaxed);
    while (ns > seen && !worstAudioWait.compare_exchange_weak (seen, ns, std::memory_order_relaxed))
    {
    }
}

} // namespace

KernelGate::Hold::Hold (Waiter waiter) noexcept
{
    acquire (waiter);
}

KernelGate::Hold::~Hold ()
{
    release ();
}

void KernelGate::acquire (Waiter waiter) noexcept
{
    if (!held.exchange (true, std::memory_order_acquire))
        return;
    if (waiter == Waiter::main && tryAcquireWhenQuiet ())
        return;
    const auto start = std::chrono::steady_clock::now ();
    for (;;)
    {
        for (int spin = 0; spin < kSpinsBeforeYield; ++spin)
        {
            cpuRelax ();
            if (tryTake ())
            {
                if (waiter == Waiter::audio)
                {
                    const auto waited = std::chrono::steady_clock::now () - start;
                    noteAudioWait (static_cast<std::uint64_t> (
                        std::chrono::duration_cast<std::chrono::nanoseconds> (waited).count ()));
                }
                return;
            }
        }
        std::this_thread::yield ();
    }
}

void KernelGate::release () noexcept
{
    held.store (false, std::memory_order_release);
}

std::uint64_t KernelGate::worstAudioWaitNanoseconds () noexcept
{
    return worstAudioWait.load (std::memory_order_relaxed);
}

void KernelGate::resetWaitStatistics () noexcept
{
    worstAudioWait.store (0, std::memory_order_relaxed);
}

} // namespace tevlo
