// Latest CC activity per controller number, for display: one thread records,
// another drains at most once per 33 ms per controller number.
#pragma once

#include <atomic>
#include <cstdint>

#include "cc_map.h"

namespace tevlo
{

class CcActivityFeed
{
  public:
    static constexpr std::int64_t kMinIntervalMs = 33;

    static std::int64_t nowMs ();

    void record (std::int32_t cc, std::int32_t channel, std::int32_t value);
    std::uint32_t drain (std::int64_t now, CcActivityRecord* out, std::uint32_t capacity);

    // Per slot: bits 0..6 value, bits 8..15 channel, bit 16 pending.
    std::atomic<std::uint32_t> slots[128] = {};
    std::atomic<std::uint8_t> dirty{0};
    std::int64_t lastEmitMs[128] = {};
};

} // namespace tevlo
