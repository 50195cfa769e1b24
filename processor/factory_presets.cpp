/*
 * Builds each preset's full parameter table at compile time from a short list of edits, then lists
 * the tables with their ids and names in one exported array. A table is indexed by parameter id,
 * so its order must follow TEVLO_PARAMS. The array holds bare pointers into the tables, which last
 * as long as the program.
 */
#include "factory_presets.h"

#include <array>
#include <initializer_list>

namespace
{

struct PlainEdit
{
    std::uint32_t id;
    double plain;
};

using Values = std::array<double, TEVLO_PARAM_COUNT>;

// Presets are authored as plain values that differ from the defaults and
// stored normalized, (plain - min) / (max - min) per row.
constexpr Values presetValues (std::initializer_list<PlainEdit> edits)
{
    Values plain{};
    for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
        plain[i] = TEVLO_PARAMS[i].defaultPlain;
    // Edits land on top of the defaults, and a later edit of the same id wins. Because the tables
    // are constexpr, an id past the array stops the build instead of writing out of range.
    for (const PlainEdit& e : edits)
        plain[e.id] = e.plain;
    Values normalized{};
    for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
    {
        const tevlo_param_desc& row = TEVLO_PARAMS[i];
        normalized[i] = (plain[i] - row.min) / (row.max - row.min);
    }
    return normalized;
}

// Ids: band b has 5(b - 1) + {0 enabled, 1 type, 2 freq, 3 q, 4 gain}.
constexpr Values kFlat = presetValues ({});
constexpr Values kLowCut80 = presetValues ({{2, 80}});
// Id 12 is 5(3 - 1) + 2, the freq of band 3, here 300.
constexpr Values kVocalAir =
    presetValues ({{2, 100}, {12, 300}, {13, 1.4}, {14, -2}, {20, 1}, {22, 10000}, {23, 0.7}, {24, 3}});
constexpr Values kDrumPunch = presetValues (
    {{6, 0}, {7, 70}, {8, 1.2}, {9, 3}, {12, 400}, {13, 2}, {14, -3}, {17, 4000}, {18, 0.8}, {19, 2.5}});
constexpr Values kBassTighten = presetValues (
    {{2, 35}, {6, 0}, {7, 90}, {8, 1.5}, {9, 2}, {12, 250}, {13, 2.5}, {14, -4}, {25, 1}, {27, 12000}});
constexpr Values kTelephone = presetValues ({{2, 400}, {25, 1}, {27, 3000}});
constexpr Values kDeHarsh =
    presetValues ({{17, 3200}, {18, 3}, {19, -4}, {20, 1}, {21, 0}, {22, 6500}, {23, 3}, {24, -3}});

} // namespace

const tevlo_factory_preset TEVLO_FACTORY_PRESETS[TEVLO_FACTORY_PRESET_COUNT] = {
    {"flat", "Flat", kFlat.data ()},
    {"low-cut-80", "Low Cut 80", kLowCut80.data ()},
    {"vocal-air", "Vocal Air", kVocalAir.data ()},
    {"drum-punch", "Drum Punch", kDrumPunch.data ()},
    {"bass-tighten", "Bass Tighten", kBassTighten.data ()},
    {"telephone", "Telephone", kTelephone.data ()},
    {"de-harsh", "De-Harsh", kDeHarsh.data ()},
};
