// The MIDI CC map: up to 64 bindings of controller numbers to parameters,
// a plain record copied by value, and its JSON form both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tevlo
{

struct Reader;

inline constexpr std::uint32_t kCcMapCapacity = 64;

enum : std::uint8_t
{
    CC_CURVE_LINEAR = 0,
    CC_CURVE_EXP = 1,
    CC_CURVE_LOG = 2,
    CC_CURVE_S = 3
};
enum : std::uint8_t
{
    CC_MODE_ABSOLUTE = 0,
    CC_MODE_RELATIVE_SIGNED_BIT = 1,
    CC_MODE_RELATIVE_BINARY_OFFSET = 2,
    CC_MODE_RELATIVE_TWOS_COMPLEMENT = 3,
    CC_MODE_TOGGLE = 4,
};
enum : std::uint8_t
{
    CC_TAKEOVER_NONE = 0,
    CC_TAKEOVER_PICKUP = 1,
    CC_TAKEOVER_SCALED = 2
};

struct CcBinding
{
    std::int32_t paramIndex = 0;
    std::uint8_t cc = 0;
    std::uint8_t channel = 0; // 1..16; 0 means any channel
    std::uint8_t curve = 0;
    std::uint8_t valueMode = 0;
    std::uint8_t takeover = 0;
    bool enabled = true;
    bool hasMin = false;
    bool hasMax = false;
    double min = 0.0; // plain value at CC 0 when hasMin
    double max = 0.0; // plain value at CC 127 when hasMax
};

struct CcMap
{
    std::uint32_t count = 0; // bindings at and after count are ignored
    CcBinding bindings[kCcMapCapacity];
};

// Latest activity of one controller number, for display.
struct CcActivityRecord
{
    std::uint8_t cc = 0;
    std::uint8_t channel = 0;
    std::uint8_t value = 0;
};

// Binding-by-binding equality over the first `count` bindings.
bool ccMapsEqual (const CcMap& a, const CcMap& b);

// {"version":1,"bindings":[...]}
void writeCcMapJson (std::string& out, const CcMap& map);
// {"type":"tevlo.ccMapChanged","map":<map document>}
void writeCcMapChangedJson (std::string& out, const CcMap& map);
// {"type":"tevlo.midiCc","cc":N,"channel":N,"value":N}
void writeMidiCcJson (std::string& out, const CcActivityRecord& record);

// Reads a map value at the cursor (a bare array of bindings, or an object
// with "bindings"; any other value is skipped). The map's count is reset
// first. `bindingsSeen` tells whether a bindings list was read.
bool parseCcMapValue (Reader& r, CcMap& map, bool& bindingsSeen);

// Whole-text reader: an object or an array, then only white space. The map
// is filled as it is read.
bool parseCcMapJson (const char* text, std::size_t length, CcMap& map);

} // namespace tevlo
