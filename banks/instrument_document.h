// The members of an instrument or kit document and of its zones, read from
// the document tree by each member's conversion rule. Resolving assets,
// frames and loops against the decoded audio is the loader's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "banks/sound_pack_document.h"

namespace tevlo
{

inline constexpr const char* kSamplerInstrumentFormat = "tevlo-sampler-instrument/v1";

// Frame positions, frame counts and groups: a number is clamped to
// 0..4294967295 and truncated (NaN gives 0); any other value gives 0.
std::uint32_t zoneCountValue (const JsonValue& v);

// MIDI keys and velocities: 0 for 0 or less or NaN, 127 above 127, else
// rounded half up; `fallback` when the value is not a number.
std::uint32_t zoneKeyValue (const JsonValue* v, std::uint32_t fallback);

// 1 for "release", 2 for "legato", 0 (attack) for any other text.
std::uint32_t triggerCode (const std::string& text);

struct InstrumentZone
{
    std::string id;
    std::string assetId; // required: empty when absent
    // Present (and not null) or not; a present value that is not a number
    // counts as 0.
    std::optional<std::uint32_t> startFrame;
    std::optional<std::uint32_t> endFrame;
    std::optional<std::uint32_t> loopStartFrame;
    std::optional<std::uint32_t> loopEndFrame;
    std::uint32_t loopCrossfadeFrames = 0;
    std::uint32_t lowKey = 0;
    std::uint32_t highKey = 127;
    std::uint32_t rootKey = 60;
    bool keyTracking = true;
    std::uint32_t lowVelocity = 0;
    std::uint32_t highVelocity = 127;
    double gain = 1.0;
    double pan = 0.0;
    double fineTuneCents = 0.0;
    std::uint32_t roundRobinGroup = 0;
    std::uint32_t chokeGroup = 0;
    std::uint32_t trigger = 0; // triggerCode of "trigger", default "attack"
    double attackSeconds = 0.001;
    double releaseSeconds = 0.05;
    bool reverse = false;
    double filterCutoffHz = 0.0;
    double filterResonance = 0.0;
    std::string loopMode = "none"; // only "forward" makes a loop
};

struct InstrumentDocument
{
    std::string format;
    // "zones" is an array with at least one element, of any kind.
    bool declaresZones = false;
    // The elements of "zones" that are objects, in document order.
    std::vector<InstrumentZone> zones;
};

// False when the root is not an object; then `out` is left as it was.
bool readInstrumentDocument (const JsonValue& root, InstrumentDocument& out);

} // namespace tevlo
