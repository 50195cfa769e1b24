// The one process-wide mutual exclusion around kernel entries.
//
// The kernel and its runtime hold no lock and every entry touches
// process-global state, so no two entries may overlap, from any instance or
// thread. A waiting audio thread never depends on a lower-priority thread
// being scheduled: when the main thread holds the gate, the waiter blocks on
// a priority-inheriting mutex that the main thread keeps while it holds the
// gate, which lends it the waiter's priority. Audio threads spin for a
// bounded time first and never yield or sleep in a loop; an uncontended hold
// is one atomic exchange each way, with no system call. Holds are short: the
// main thread holds the gate for one entry (the view entries of a set-up and
// the entry that releases their parked values count as one), an audio thread
// for one kernel chunk (its parameter updates, events and process call).
#pragma once

#include <cstdint>

namespace tevlo
{

class KernelGate
{
  public:
    enum class Waiter
    {
        audio,
        main
    };

    // Scoped hold of the gate. Holds do not nest.
    class Hold
    {
      public:
        explicit Hold (Waiter waiter) noexcept;
        ~Hold ();
        Hold (const Hold&) = delete;
        Hold& operator= (const Hold&) = delete;

      private:
        Waiter waiter_;
    };

    // Longest wait an audio-thread hold has had for the gate in this
    // process, in nanoseconds (0 when it never had to wait).
    static std::uint64_t worstAudioWaitNanoseconds () noexcept;
    // Audio-thread holds taken in this process.
    static std::uint64_t audioHoldCount () noexcept;
    static void resetWaitStatistics () noexcept;
    // The gate's priority-inheriting pthread mutex, so that a test watching
    // pthread locks can tell the gate from any other lock.
    static const void* mutexIdentity () noexcept;

  private:
    static void acquire (Waiter waiter) noexcept;
    static void release (Waiter waiter) noexcept;
};

} // namespace tevlo
