/*
 * Keeps the newest value of each controller number in one packed atomic word, so a burst of
 * changes collapses into its latest before display. record fills a slot and then raises dirty;
 * drain empties the slots whose interval has passed and keeps dirty raised when it had to hold
 * something back.
 */
#include "cc_activity_feed.h"

#include <chrono>

namespace tevlo
{

namespace
{
// Sits above the value and channel bits, so a recorded value of 0 on channel 0 still differs from
// an empty slot.
constexpr std::uint32_t kPending = 0x10000;
}

std::int64_t CcActivityFeed::nowMs ()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds> (
                        std::chrono::steady_clock::now ().time_since_epoch ())
                        .count ();
    return static_cast<std::int64_t> (ns / 1000000);
}

void CcActivityFeed::record (std::int32_t cc, std::int32_t channel, std::int32_t value)
{
    if (cc < 0 || cc > 127)
        return;
    // Channel 2 with value 100 packs to 0x10264. The masks keep oversized input out of
    // neighbouring bits.
    const std::uint32_t slot = (static_cast<std::uint32_t> (value) & 0x7F) |
                               ((static_cast<std::uint32_t> (channel) & 0xFF) << 8) | kPending;
    slots[cc].store (slot, std::memory_order_relaxed);
    // Stored after the slot with release order, so a thread that acquires this flag also sees the
    // slot.
    dirty.store (1, std::memory_order_release);
}

std::uint32_t CcActivityFeed::drain (std::int64_t now, CcActivityRecord* out, std::uint32_t capacity)
{
    if (out == nullptr || capacity == 0)
        return 0;
    std::uint32_t written = 0;
    bool moreRemain = false;
    for (int cc = 0; cc < 128; ++cc)
    {
        if ((slots[cc].load (std::memory_order_acquire) & kPending) == 0)
            continue;
        // The slot stays pending, and record may overwrite it with a newer value meanwhile.
        if (written == capacity || now - lastEmitMs[cc] < kMinIntervalMs)
        {
            moreRemain = true;
            continue;
        }
        // Takes and empties the slot in one step, so a value arriving since the load above is
        // taken too, not lost.
        const std::uint32_t slot = slots[cc].exchange (0, std::memory_order_acquire);
        if ((slot & kPending) == 0)
            continue;
        out[written].cc = static_cast<std::uint8_t> (cc);
        out[written].channel = static_cast<std::uint8_t> ((slot >> 8) & 0xFF);
        out[written].value = static_cast<std::uint8_t> (slot & 0x7F);
        ++written;
        lastEmitMs[cc] = now;
    }
    bool stillPending = false;
    if (!moreRemain)
        for (int cc = 0; cc < 128 && !stillPending; ++cc)
            stillPending = (slots[cc].load (std::memory_order_acquire) & kPending) != 0;
    dirty.store (moreRemain || stillPending ? 1 : 0, std::memory_order_release);
    return written;
}

} // namespace tevlo
