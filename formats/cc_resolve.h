// Turning an incoming CC value into normalized parameter values.
//
// Nothing here allocates or locks: resolution may run on the audio thread.
#pragma once

#include <cstdint>

#include "cc_map.h"

struct tevlo_param_desc;

namespace tevlo
{

struct CcResolution
{
    std::uint32_t param = 0;
    double value = 0.0; // normalized
};

// What ccResolve remembers between calls, one entry per binding slot.
struct CcRouterState
{
    const CcMap* map = nullptr;
    std::uint8_t lastValue[kCcMapCapacity] = {};
    bool hasLast[kCcMapCapacity] = {};
    bool caught[kCcMapCapacity] = {};
    double lastOut[kCcMapCapacity] = {};
    bool hasOut[kCcMapCapacity] = {};

    // Binds the state to `map` and clears every entry.
    void reset (const CcMap* map);
};

// Reads a parameter's current normalized value.
using CcReadParam = double (*) (void* user, std::uint32_t paramIndex);

double ccApplyNormalized (const CcBinding& binding, const tevlo_param_desc& row, std::int32_t ccValue);

// Writes at most `capacity` resolutions, in binding-slot order; returns how
// many were written.
std::uint32_t ccResolve (const CcMap& map, std::int32_t cc, std::int32_t channel, std::int32_t value,
                         CcRouterState* state, CcReadParam read, void* user, CcResolution* out,
                         std::uint32_t capacity);

} // namespace tevlo
