// Per-pad sampler overrides and their JSON form, both ways.
//
// The document maps a pad key to an object of overridden settings. The
// reader drops every semantically bad value silently (nothing is clamped) and
// fails only on syntax errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tevlo
{

struct Reader;

inline constexpr std::size_t kMaxSamplerPads = 256;
inline constexpr std::size_t kMaxSamplerPadKeyBytes = 160;
inline constexpr int kSamplerPadFieldCount = 15;

struct SamplerPadOverride
{
    std::string key;
    std::uint32_t mask = 0; // bit i: field i is overridden
    double transpose = 0.0;
    double fineTune = 0.0;
    double gain = 1.0;
    double pan = 0.0;
    double start = 0.0;
    double end = 1.0;
    double attack = 0.0;
    double release = 0.025;
    double filterHz = 20000.0;
    double resonance = 0.7;
    double reverse = 0.0;
    double muted = 0.0;
    double chokeGroup = 0.0;
    double roundRobinGroup = 0.0;
    double velocitySensitivity = 1.0;

    bool operator== (const SamplerPadOverride&) const = default;
};

// One overridable setting: its member name, mask bit and accepted values.
struct SamplerPadField
{
    const char* name;
    double SamplerPadOverride::*member;
    double min;
    double max;
    bool wholeOnly;  // whole numbers only
    bool binaryOnly; // exactly 0 or 1
};

// In bit order 0..14.
extern const SamplerPadField kSamplerPadFields[kSamplerPadFieldCount];

// Whether `value` may be stored in field `bit` (finite, in range, whole or
// binary where the field requires it).
bool samplerPadValueAccepted (int bit, double value);

struct SamplerPadOverrides
{
    std::vector<SamplerPadOverride> pads; // at most kMaxSamplerPads, keys unique

    bool empty () const { return pads.empty (); }
    std::size_t size () const { return pads.size (); }
    bool operator== (const SamplerPadOverrides&) const = default;
};

// Appends the pad-override document; pads with an empty key or no override
// are left out.
void writeSamplerPadOverridesJson (std::string& out, const SamplerPadOverrides& pads);

// Reads one pad-override object at the cursor, adding to `pads`.
bool parsePadOverrideMap (Reader& r, SamplerPadOverrides& pads);

// Whole-text reader: on success `pads` is replaced, on failure untouched.
bool parseSamplerPadOverridesJson (const char* text, std::size_t length, SamplerPadOverrides& pads);

} // namespace tevlo
