// The records in which a loaded sound pack travels: built once on the main
// thread, then handed on as a shared pointer to const and never changed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tevlo
{

using RuntimeBankOutcome = std::uint8_t;
inline constexpr RuntimeBankOutcome RUNTIME_BANK_OK = 0;
inline constexpr RuntimeBankOutcome RUNTIME_BANK_MISSING = 1;
inline constexpr RuntimeBankOutcome RUNTIME_BANK_HASH_MISMATCH = 2;
inline constexpr RuntimeBankOutcome RUNTIME_BANK_MALFORMED = 3;
inline constexpr RuntimeBankOutcome RUNTIME_BANK_UNSUPPORTED_CODEC = 4;
inline constexpr RuntimeBankOutcome RUNTIME_BANK_TOO_LARGE = 5;
inline constexpr RuntimeBankOutcome RUNTIME_BANK_INSTRUMENT_UNKNOWN = 6;

// Any value above 6 gives "bank-missing".
const char* runtimeBankOutcomeName (RuntimeBankOutcome outcome);

// One listed instrument or kit.
struct StagedPositioning
{
    std::string id;
    std::string name;
    std::string list; // "instruments" or "kits"
};

struct StagedPreset
{
    std::string id;
    std::string name;
    std::string instrument;
    // Ascending byte-wise by name; every value finite; at least one pair.
    std::vector<std::pair<std::string, double>> params;
};

struct StagedZone
{
    std::string id;
    std::uint32_t poolOffset = 0;
    std::uint32_t assetFrames = 0;
    std::int32_t declaredLoopStart = -1;
    std::int32_t declaredLoopEnd = -1;
    std::int32_t declaredLoopCrossfade = -1;
    std::uint32_t playStart = 0;
    std::uint32_t playFrames = 0;
    double sampleRate = 0.0;
    std::uint32_t lowKey = 0;
    std::uint32_t highKey = 0;
    std::uint32_t rootKey = 0;
    std::uint32_t keyTracking = 0;
    std::uint32_t lowVelocity = 0;
    std::uint32_t highVelocity = 0;
    double gain = 0.0;
    double pan = 0.0;
    double fineTuneCents = 0.0;
    std::uint32_t roundRobinGroup = 0;
    std::uint32_t chokeGroup = 0;
    std::uint32_t trigger = 0; // 0 attack, 1 release, 2 legato
    std::uint32_t loopEnabled = 0;
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;
    std::uint32_t loopCrossfade = 0;
    double attackSeconds = 0.0;
    double releaseSeconds = 0.0;
    std::uint32_t reverse = 0;
    double filterCutoffHz = 0.0;
    double filterResonance = 0.0;
};

struct StagedBank
{
    std::string id;
    std::string version;
    std::string instrumentId;
    std::string instrumentName;
    std::string instrumentList;
    std::vector<StagedPositioning> positionings;
    std::vector<StagedPreset> presets;
    std::string sha256;
    std::string name;
    std::vector<float> samples;
    std::vector<StagedZone> zones;
    double sampleRate = 48000.0; // of the first zone; 48000 when there is none
};

struct RuntimeBankLoad
{
    RuntimeBankOutcome outcome = RUNTIME_BANK_MISSING;
    StagedBank bank;
    std::string message;
};

} // namespace tevlo
