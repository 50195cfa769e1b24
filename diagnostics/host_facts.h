// Host facts: the fixed record of what the plug-in knows about its host and
// processing set-up, which crosses from processor to controller as its raw
// image, and its JSON forms (full facts, changes, "tevlo.hostChanged").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tevlo
{

struct HostBusFact
{
    char id[32];
    std::uint8_t input; // 1 input, 0 output
    std::int32_t channels;
    std::uint8_t active;
    char layout[24]; // "stereo", "mono" or empty
};

inline constexpr std::uint32_t kHostFactsMaxBuses = 8;

struct HostFacts
{
    char hostName[128];
    char hostVersion[64];
    char hostPath[512];
    std::uint8_t validatorHost; // 0 none, 1..5 named validators
    double sampleRate;
    std::int32_t maxBlockFrames;
    std::int32_t lastBlockFrames; // negative: unknown
    std::uint8_t processMode;     // 0 realtime, 1 offline, 2 prefetch
    std::uint32_t sampleSize;
    std::uint32_t latencySamples;
    std::uint8_t tailKind; // 0 unreported, 1 samples, 2 infinite
    std::uint32_t tailSamples;
    double internalSampleRate; // 0: not reported
    std::uint8_t bypassKnown;
    std::uint8_t bypassed;
    HostBusFact buses[kHostFactsMaxBuses];
    std::uint32_t busCount;

    // Everything zero, padding included (the image is sent byte for byte),
    // except lastBlockFrames -1 and sampleSize 32.
    HostFacts () noexcept;

    void addBus (const char* id, bool input, std::int32_t channels, bool active, const char* layout) noexcept;
};

// Reads a received image: only an image of exactly sizeof(HostFacts) bytes is
// taken; text fields are forced to end inside their field and the bus count is
// clamped to 8. Returns false (and leaves `out` alone) on a size mismatch.
bool readHostFactsImage (const void* data, std::size_t size, HostFacts& out) noexcept;

void writeDiagnosticHostJson (std::string& out, const HostFacts& facts);
bool writeDiagnosticHostDeltaJson (std::string& out, const HostFacts& before, const HostFacts& after);
const char* diagnosticHostChangeKind (const HostFacts& before, const HostFacts& after);
bool writeDiagnosticHostChangedJson (std::string& out, const HostFacts& before, const HostFacts& after,
                                     std::uint32_t seq, double timeMs);

} // namespace tevlo
