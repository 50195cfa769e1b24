// The one process-wide mutual exclusion around every kernel entry.
//
// The kernel and its runtime hold no lock and every entry touches
// process-global state, so no two entries may overlap, from any instance or
// thread. Each hold covers exactly one entry (a few microseconds), which keeps
// waits short. The audio thread never blocks: it spins briefly, then yields
// the processor between attempts. Waiters do not queue behind each other, so
// a descheduled waiter delays nobody. The main thread takes the gate only at a
// quiet moment and sleeps in between, unless the gate stays busy for about a
// millisecond.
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

    // Scoped hold of the gate for one kernel entry.
    class Hold
    {
      public:
        explicit Hold (Waiter waiter) noexcept;
        ~Hold ();
        Hold (const Hold&) = delete;
        Hold& operator= (const Hold&) = delete;
    };

    // Longest wait an audio-thread entry has had for the gate in this
    // process, in nanoseconds (0 when it never had to wait).
    static std::uint64_t worstAudioWaitNanoseconds () noexcept;
    static void resetWaitStatistics () noexcept;

  private:
    static void acquire (Waiter waiter) noexcept;
    static void release () noexcept;
};

} // namespace tevlo
