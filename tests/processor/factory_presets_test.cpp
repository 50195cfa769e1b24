/*
 * Checks the stored factory presets against a second table written in plain units such as Hz and
 * dB. That table lists only what differs from the defaults, and plainOf fills in the rest from the
 * parameter table. The parameterized tests take a preset index and walk the parameter rows, first
 * comparing the stored normalized doubles, then converting them back to plain values. The last two
 * tests tie the first preset to the defaults and pin the values that cannot come back exactly.
 */
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "processor/factory_presets.h"

namespace
{

struct PresetPlainValues
{
    const char* id;
    const char* name;
    std::map<std::string, double> changes; // plain values that differ from the defaults
};

// The order must follow TEVLO_FACTORY_PRESETS, because one index reads both tables. An entry left
// out at the end would have a null id and fail the name check.
const PresetPlainValues kPresets[TEVLO_FACTORY_PRESET_COUNT] = {
    {"flat", "Flat", {}},
    {"low-cut-80", "Low Cut 80", {{"band1.freq", 80}}},
    {"vocal-air",
     "Vocal Air",
     {{"band1.freq", 100},
      {"band3.freq", 300},
      {"band3.q", 1.4},
      {"band3.gain", -2},
      {"band5.enabled", 1},
      {"band5.freq", 10000},
      {"band5.q", 0.7},
      {"band5.gain", 3}}},
    {"drum-punch",
     "Drum Punch",
     {{"band2.type", 0},
      {"band2.freq", 70},
      {"band2.q", 1.2},
      {"band2.gain", 3},
      {"band3.freq", 400},
      {"band3.q", 2},
      {"band3.gain", -3},
      {"band4.freq", 4000},
      {"band4.q", 0.8},
      {"band4.gain", 2.5}}},
    {"bass-tighten",
     "Bass Tighten",
     {{"band1.freq", 35},
      {"band2.type", 0},
      {"band2.freq", 90},
      {"band2.q", 1.5},
      {"band2.gain", 2},
      {"band3.freq", 250},
      {"band3.q", 2.5},
      {"band3.gain", -4},
      {"band6.enabled", 1},
      {"band6.freq", 12000}}},
    {"telephone", "Telephone", {{"band1.freq", 400}, {"band6.enabled", 1}, {"band6.freq", 3000}}},
    {"de-harsh",
     "De-Harsh",
     {{"band4.freq", 3200},
      {"band4.q", 3},
      {"band4.gain", -4},
      {"band5.enabled", 1},
      {"band5.type", 0},
      {"band5.freq", 6500},
      {"band5.q", 3},
      {"band5.gain", -3}}},
};

// A misspelt path in the table would silently yield the default here, which is why the first test
// looks up every listed path.
double plainOf (const PresetPlainValues& p, const tevlo_param_desc& row)
{
    auto it = p.changes.find (row.path);
    return it == p.changes.end () ? row.defaultPlain : it->second;
}

// Whether any double within `ulps` steps of `x` reads back exactly as `plain`.
bool someNeighbourReadsBackExactly (const tevlo_param_desc& row, double x, double plain, int ulps)
{
    // Walks outwards on both sides at once. The targets -1 and 2 lie beyond the normalized range,
    // so neither walk gets stuck at 0 or 1. x itself is not tried; the caller has already done so.
    double lo = x, hi = x;
    for (int i = 0; i < ulps; ++i)
    {
        lo = std::nextafter (lo, -1.0);
        hi = std::nextafter (hi, 2.0);
        if (tevlo_param_to_plain (row, lo) == plain || tevlo_param_to_plain (row, hi) == plain)
            return true;
    }
    return false;
}

class FactoryPreset : public ::testing::TestWithParam<std::uint32_t>
{
};

TEST_P (FactoryPreset, IdNameAndStoredNormalizedValues)
{
    const tevlo_factory_preset& preset = TEVLO_FACTORY_PRESETS[GetParam ()];
    const PresetPlainValues& expected = kPresets[GetParam ()];
    EXPECT_STREQ (preset.id, expected.id);
    EXPECT_STREQ (preset.name, expected.name);
    for (const auto& [path, value] : expected.changes)
        ASSERT_GE (tevlo_param_index_for_path (path), 0) << path;
    for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
    {
        const tevlo_param_desc& row = TEVLO_PARAMS[i];
        const double plain = plainOf (expected, row);
        // Compares without tolerance: the stored double must be the one this expression gives. Low
        // Cut 80 needs (80 - 20) / (20000 - 20), about 0.003003.
        EXPECT_EQ (preset.values[i], (plain - row.min) / (row.max - row.min)) << row.path;
    }
}

// Every value reads back through toPlain to its plain value exactly, except
// where no double at all does so under the conversion rule (then the nearest
// double comes back, one unit in the last place away).
TEST_P (FactoryPreset, ReadsBackToItsPlainValues)
{
    const tevlo_factory_preset& preset = TEVLO_FACTORY_PRESETS[GetParam ()];
    const PresetPlainValues& expected = kPresets[GetParam ()];
    for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
    {
        const tevlo_param_desc& row = TEVLO_PARAMS[i];
        const double plain = plainOf (expected, row);
        const double back = tevlo_param_to_plain (row, preset.values[i]);
        // On stepped rows the conversion rounds to a whole step, which absorbs any error in the
        // normalized value, so no inexact result is accepted.
        if (row.step != 0.0)
        {
            EXPECT_EQ (back, plain) << row.path;
            EXPECT_EQ (back, std::floor (back)) << row.path;
            continue;
        }
        if (back == plain)
            continue;
        // An inexact result is excused only if 64 doubles on either side fail as well; otherwise a
        // better value could have been stored.
        EXPECT_FALSE (someNeighbourReadsBackExactly (row, preset.values[i], plain, 64))
            << row.path << " " << plain;
        // nextafter gives the double beside plain on the side of back, so equal distances mean
        // back is that very neighbour.
        EXPECT_EQ (std::fabs (back - plain), std::fabs (std::nextafter (plain, back) - plain))
            << row.path << " " << plain;
    }
}

INSTANTIATE_TEST_SUITE_P (All, FactoryPreset, ::testing::Range<std::uint32_t> (0, TEVLO_FACTORY_PRESET_COUNT),
                          [] (const auto& info)
                          {
                              std::string n = TEVLO_FACTORY_PRESETS[info.param].id;
                              // Test names may not contain a hyphen, so low-cut-80 becomes
                              // low_cut_80.
                              for (char& c : n)
                                  if (c == '-')
                                      c = '_';
                              return n;
                          });

TEST (FactoryPresets, FlatIsTheDefaults)
{
    // Exact equality, so choosing the flat preset leaves no rounding difference from a parameter's
    // default.
    for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
        EXPECT_EQ (TEVLO_FACTORY_PRESETS[0].values[i], TEVLO_PARAMS[i].defaultNormalized);
}

// The four values that no normalized double can carry exactly.
TEST (FactoryPresets, ValuesWithoutAnExactNormalizedForm)
{
    struct Case
    {
        std::uint32_t preset, id;
        double plain;
    };
    // In order: band1.freq in telephone, band3.freq and band2.q in bass-tighten, and band4.q in
    // de-harsh. The id serves as index into both the parameter rows and the preset's values.
    for (const Case& c : {Case{5, 2, 400}, Case{4, 12, 250}, Case{4, 8, 1.5}, Case{6, 18, 3}})
    {
        const double back =
            tevlo_param_to_plain (TEVLO_PARAMS[c.id], TEVLO_FACTORY_PRESETS[c.preset].values[c.id]);
        // Fails if a value starts to convert exactly, so a change in the conversion rule is
        // noticed even when it improves the result.
        EXPECT_NE (back, c.plain);
        EXPECT_EQ (back, std::nextafter (c.plain, back));
    }
}

} // namespace
