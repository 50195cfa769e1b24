// The kernel gate: a PTHREAD_PRIO_INHERIT mutex tried with a bounded spin
// before the blocking lock. With priority inheritance a SCHED_FIFO waiter
// lends its priority to the holder, so a main thread holding the gate on the
// waiter's own CPU still runs and releases it; a spin-and-yield loop instead
// hands the CPU only to other real-time threads and waits for the kernel's
// real-time throttling. The fast paths of lock and unlock are one
// compare-and-exchange in user space; only a contended hold enters the kernel.
#include "kernel_gate.h"

#include <pthread.h>

#include <atomic>
#include <chrono>

namespace tevlo
{

namespace
{

// Never destroyed: an entry made while the process exits still finds it.
struct GateMutex
{
    pthread_mutex_t mutex;

    GateMutex () noexcept
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init (&attributes);
        pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init (&mutex, &attributes);
        pthread_mutexattr_destroy (&attributes);
    }
};

pthread_mutex_t& gateMutex () noexcept
{
    static GateMutex gate;
    return gate.mutex;
}

std::atomic<std::uint64_t> worstAudioWait{0};
std::atomic<std::uint64_t> audioHolds{0};

// About the length of a short kernel entry: a holder on another CPU is
// usually done by then, and a holder that shares the waiter's CPU cannot run
// until the waiter blocks, so spinning longer only delays it.
constexpr int kSpins = 200;

inline void cpuRelax () noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause ();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

void noteAudioWait (std::uint64_t ns) noexcept
{
    std::uint64_t seen = worstAudioWait.load (std::memory_order_relaxed);
    while (ns > seen && !worstAudioWait.compare_exchange_weak (seen, ns, std::memory_order_relaxed))
    {
    }
}

// Called with the gate held, so a plain load and store suffice.
inline void countHold (KernelGate::Waiter waiter) noexcept
{
    if (waiter == KernelGate::Waiter::audio)
        audioHolds.store (audioHolds.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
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
    pthread_mutex_t& mutex = gateMutex ();
    if (pthread_mutex_trylock (&mutex) == 0)
    {
        countHold (waiter);
        return;
    }
    const auto start = std::chrono::steady_clock::now ();
    bool taken = false;
    for (int spin = 0; spin < kSpins && !taken; ++spin)
    {
        cpuRelax ();
        taken = pthread_mutex_trylock (&mutex) == 0;
    }
    if (!taken)
        (void)pthread_mutex_lock (&mutex);
    countHold (waiter);
    if (waiter == Waiter::audio)
    {
        const auto waited = std::chrono::steady_clock::now () - start;
        noteAudioWait (static_cast<std::uint64_t> (
            std::chrono::duration_cast<std::chrono::nanoseconds> (waited).count ()));
    }
}

void KernelGate::release () noexcept
{
    (void)pthread_mutex_unlock (&gateMutex ());
}

std::uint64_t KernelGate::worstAudioWaitNanoseconds () noexcept
{
    return worstAudioWait.load (std::memory_order_relaxed);
}

std::uint64_t KernelGate::audioHoldCount () noexcept
{
    return audioHolds.load (std::memory_order_relaxed);
}

void KernelGate::resetWaitStatistics () noexcept
{
    worstAudioWait.store (0, std::memory_order_relaxed);
}

const void* KernelGate::mutexIdentity () noexcept
{
    return &gateMutex ();
}

} // namespace tevlo
