// Transport facts: the snapshot of the host's transport, the lock-free ring
// that would carry it from the audio thread to the main thread, and its
// "tevlo.transport" JSON form.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tevlo
{

struct TransportFact
{
    std::uint64_t atFrame = 0;
    std::uint8_t source = 0; // 0 none, 1 host, 2 internal
    bool playing = false;
    bool recording = false;
    bool looping = false;
    bool hasTempo = false;
    bool hasTimeSignature = false;
    bool hasPosition = false;
    bool hasLoop = false;
    bool canSetTempo = false;
    std::uint8_t reserved[7] = {};
    double tempo = 120.0;
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    double ppqPosition = 0.0;
    double barPositionPpq = 0.0;
    double loopStartPpq = 0.0;
    double loopEndPpq = 0.0;
    double sampleRate = 0.0;
    std::int64_t projectTimeSamples = 0;

    // Positions are left out, so a running transport is no change by itself.
    bool differsFrom (const TransportFact& other) const noexcept;
};

// Reads a received image of exactly sizeof(TransportFact) bytes; flag bytes
// other than 0 count as true. Returns false (`out` untouched) otherwise.
bool readTransportFactImage (const void* data, std::size_t size, TransportFact& out) noexcept;

// Single producer (audio thread), single consumer (main thread). When full,
// the producer gives up the oldest unread fact itself.
class DiagnosticTransportRing
{
  public:
    static constexpr std::uint32_t kSlots = 32;

    void push (const TransportFact& fact) noexcept;
    // The newest unread fact; every older unread one is skipped.
    bool drainLatest (TransportFact& out) noexcept;

    std::uint32_t dropped () const noexcept { return dropped_.load (std::memory_order_relaxed); }

  private:
    TransportFact slots_[kSlots];
    std::atomic<std::uint32_t> write_{0};
    std::atomic<std::uint32_t> read_{0};
    std::atomic<std::uint32_t> dropped_{0};
};

void writeDiagnosticTransportJson (std::string& out, const TransportFact& fact);

} // namespace tevlo
