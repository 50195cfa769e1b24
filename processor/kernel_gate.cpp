// The kernel gate: a word that says who holds it (free, an audio thread, the
// main thread), plus a PTHREAD_PRIO_INHERIT mutex that a main-thread holder
// keeps locked for as long as it holds or waits for the word.
//
// Audio threads take the word with one compare-and-exchange and, when it is
// taken by a thread on another CPU, spin on it for a bounded time: that
// holder is running and holds it for one entry or chunk. A waiter whose
// holder shares its CPU (it cannot run while the waiter spins), or that is
// still spinning after the bound, blocks, and never in a yield or sleep loop:
// - when the main thread holds the word, on the priority-inheriting mutex:
//   the main thread then runs at the waiter's priority until it lets go, so
//   the waiter never depends on a lower-priority thread being scheduled (a
//   spin-and-yield loop hands the CPU only to other real-time threads and
//   waits for the kernel's real-time throttling);
// - when an audio thread holds it, on a futex of the word, which lets a
//   holder that shares the waiter's CPU run and wakes the waiter when the
//   word is let go.
// Neither blocking path hands the gate to a sleeping thread: a woken waiter
// competes again, so a slow wake-up delays only itself. The main thread
// never blocks where an audio thread could wait behind it: it tries the word
// and sleeps briefly in between.
#include "kernel_gate.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

namespace tevlo
{

namespace
{

constexpr std::uint32_t kFree = 0;
constexpr std::uint32_t kAudioHolds = 1;
constexpr std::uint32_t kMainHolds = 2;
constexpr std::uint32_t kHolderMask = 3;
// Set by an audio waiter that sleeps on the word's futex.
constexpr std::uint32_t kSleepers = 4;

// How long an audio waiter spins for a holder on another CPU before it
// blocks all the same (that holder is running, or the CPU it was seen on is
// stale); a holder on the waiter's own CPU cannot run while it spins.
constexpr auto kAudioSpin = std::chrono::microseconds (100);
// The main thread tries this often between short sleeps, then, after its
// patience, competes by spinning like an audio thread, so it cannot starve.
constexpr int kMainSpins = 64;
constexpr auto kMainPause = std::chrono::microseconds (20);
constexpr auto kMainPatience = std::chrono::milliseconds (2);

// Never destroyed: an entry made while the process exits still finds it.
struct MainMutex
{
    pthread_mutex_t mutex;

    MainMutex () noexcept
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init (&attributes);
        pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init (&mutex, &attributes);
        pthread_mutexattr_destroy (&attributes);
    }
};

pthread_mutex_t& mainMutex () noexcept
{
    static MainMutex gate;
    return gate.mutex;
}

std::atomic<std::uint32_t> word{kFree};
static_assert (std::atomic<std::uint32_t>::is_always_lock_free && sizeof (word) == sizeof (std::uint32_t));
// The CPU the holder ran on when it took the word (-1: unknown).
std::atomic<int> holderCpu{-1};
std::atomic<std::uint64_t> worstAudioWait{0};
std::atomic<std::uint64_t> audioHolds{0};

inline void cpuRelax () noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause ();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

std::uint32_t* wordAddress () noexcept
{
    return reinterpret_cast<std::uint32_t*> (&word);
}

// Takes the word for `holder` when it is free; keeps the sleepers flag off,
// since a new holder's release wakes nobody it does not know of.
inline bool tryTake (std::uint32_t holder) noexcept
{
    std::uint32_t seen = word.load (std::memory_order_relaxed);
    if ((seen & kHolderMask) != kFree ||
        !word.compare_exchange_strong (seen, holder, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    holderCpu.store (sched_getcpu (), std::memory_order_relaxed);
    return true;
}

// The holder shares this CPU, so it cannot run while this thread spins.
inline bool holderIsHere () noexcept
{
    const int cpu = holderCpu.load (std::memory_order_relaxed);
    return cpu >= 0 && cpu == sched_getcpu ();
}

void sleepWhileAudioHolds (std::uint32_t seen) noexcept
{
    const std::uint32_t flagged = seen | kSleepers;
    if (seen != flagged &&
        !word.compare_exchange_strong (seen, flagged, std::memory_order_relaxed, std::memory_order_relaxed))
        return; // it changed: try again at once
    syscall (SYS_futex, wordAddress (), FUTEX_WAIT_PRIVATE, flagged, nullptr, nullptr, 0);
}

void waitForMainHolder () noexcept
{
    // Lends this thread's priority to the main thread until it lets go.
    pthread_mutex_t& mutex = mainMutex ();
    (void)pthread_mutex_lock (&mutex);
    (void)pthread_mutex_unlock (&mutex);
}

void acquireForAudio () noexcept
{
    for (;;)
    {
        const auto until = std::chrono::steady_clock::now () + kAudioSpin;
        for (int spin = 1;; ++spin)
        {
            cpuRelax ();
            if (tryTake (kAudioHolds))
                return;
            if (spin % 32 == 0 && (holderIsHere () || std::chrono::steady_clock::now () >= until))
                break;
        }
        const std::uint32_t seen = word.load (std::memory_order_relaxed);
        if ((seen & kHolderMask) == kMainHolds)
            waitForMainHolder ();
        else if ((seen & kHolderMask) == kAudioHolds)
            sleepWhileAudioHolds (seen);
    }
}

void acquireForMain () noexcept
{
    const auto until = std::chrono::steady_clock::now () + kMainPatience;
    while (std::chrono::steady_clock::now () < until)
    {
        for (int spin = 0; spin < kMainSpins; ++spin)
        {
            if (tryTake (kMainHolds))
                return;
            cpuRelax ();
        }
        std::this_thread::sleep_for (kMainPause);
    }
    while (!tryTake (kMainHolds))
        cpuRelax ();
}

void noteAudioWait (std::uint64_t ns) noexcept
{
    std::uint64_t seen = worstAudioWait.load (std::memory_order_relaxed);
    while (ns > seen && !worstAudioWait.compare_exchange_weak (seen, ns, std::memory_order_relaxed))
    {
    }
}

} // namespace

KernelGate::Hold::Hold (Waiter waiter) noexcept : waiter_ (waiter)
{
    acquire (waiter);
}

KernelGate::Hold::~Hold ()
{
    release (waiter_);
}

void KernelGate::acquire (Waiter waiter) noexcept
{
    if (waiter == Waiter::main)
    {
        // Main threads queue here, where only they wait; the holder keeps it
        // so that an audio waiter can lend it priority.
        (void)pthread_mutex_lock (&mainMutex ());
        if (!tryTake (kMainHolds))
            acquireForMain ();
        return;
    }
    if (!tryTake (kAudioHolds))
    {
        const auto start = std::chrono::steady_clock::now ();
        acquireForAudio ();
        const auto waited = std::chrono::steady_clock::now () - start;
        noteAudioWait (static_cast<std::uint64_t> (
            std::chrono::duration_cast<std::chrono::nanoseconds> (waited).count ()));
    }
    // Under the gate, so a plain load and store suffice.
    audioHolds.store (audioHolds.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void KernelGate::release (Waiter waiter) noexcept
{
    if (word.exchange (kFree, std::memory_order_release) & kSleepers)
        syscall (SYS_futex, wordAddress (), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    if (waiter == Waiter::main)
        (void)pthread_mutex_unlock (&mainMutex ());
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
    return &mainMutex ();
}

} // namespace tevlo
