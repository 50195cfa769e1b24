// The seven factory presets, reached through the program-change parameter.
#pragma once

#include <cstdint>

#include "parameters.h"

struct tevlo_factory_preset
{
    const char* id;
    const char* name;
    const double* values; // TEVLO_PARAM_COUNT normalized values
};

inline constexpr std::uint32_t TEVLO_FACTORY_PRESET_COUNT = 7;

extern const tevlo_factory_preset TEVLO_FACTORY_PRESETS[TEVLO_FACTORY_PRESET_COUNT];
