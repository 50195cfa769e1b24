// The texts a host shows for parameter values: what the user typed, round
// numbers for defaults and presets whether the host keeps the value in double
// or single precision, and always a text that reads back to the value.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "formats/number_text.h"
#include "processor/factory_presets.h"
#include "processor/parameters.h"

namespace
{

constexpr double kStep = 0x1p-24;

std::string shortest (double v)
{
    char buf[tevlo::kNumberTextCapacity];
    return std::string (buf, tevlo::formatShortest (v, buf));
}

// One row of each distinct range: rows with the same range show the same texts.
class ContinuousRow : public testing::TestWithParam<std::uint32_t>
{
  protected:
    const tevlo_param_desc& row () const { return TEVLO_PARAMS[GetParam ()]; }
};

TEST_P (ContinuousRow, EveryTwoDecimalValueShowsAsTyped)
{
    const tevlo_param_desc& r = row ();
    // A stepped row takes its whole steps as they stand and rounds the rest.
    const double perUnit = r.step != 0.0 ? 1.0 / r.step : 100.0;
    const auto first = static_cast<std::int64_t> (std::ceil (r.min * perUnit - 1e-9));
    const auto last = static_cast<std::int64_t> (std::floor (r.max * perUnit + 1e-9));
    std::int64_t wrong = 0;
    for (std::int64_t k = first; k <= last; ++k)
    {
        const std::string typed = shortest (static_cast<double> (k) / perUnit);
        double n = -1.0;
        ASSERT_TRUE (tevlo_param_parse (r, typed.c_str (), n)) << typed;
        const std::string fromDouble = tevlo_param_format (r, n);
        const std::string fromSingle = tevlo_param_format (r, static_cast<float> (n));
        if (fromDouble != typed || fromSingle != typed)
        {
            // Braced: the assertion expands to an if/else of its own.
            if (++wrong <= 5)
                ADD_FAILURE () << r.path << ": typed " << typed << " shows " << fromDouble << " / "
                               << fromSingle;
        }
    }
    EXPECT_EQ (wrong, 0);
}

TEST_P (ContinuousRow, EveryTextReadsBackWithinOneSinglePrecisionStep)
{
    const tevlo_param_desc& r = row ();
    std::mt19937_64 rng (GetParam () + 1);
    std::uniform_real_distribution<double> any (0.0, 1.0);
    for (int i = 0; i < 200000; ++i)
    {
        const double v = i < 3 ? (i == 0 ? 0.0 : i == 1 ? 1.0 : std::nextafter (1.0, 0.0)) : any (rng);
        const std::string text = tevlo_param_format (r, v);
        double back = -1.0;
        ASSERT_TRUE (tevlo_param_parse (r, text.c_str (), back)) << text;
        // Stepped rows show the step the value rounds to.
        const double target = tevlo_param_normalize (r, tevlo_param_to_plain (r, v));
        ASSERT_LE (std::fabs (back - target), kStep) << r.path << " v=" << v << " text " << text;
        if (r.step == 0.0)
        {
            // Braced: the assertion expands to an if/else of its own.
            ASSERT_LE (std::fabs (back - v), kStep + 1e-15) << r.path << " v=" << v;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Ranges, ContinuousRow, testing::Values (0u, 1u, 2u, 3u, 4u, 30u),
                          [] (const auto& info)
                          {
                              std::string name = TEVLO_PARAMS[info.param].path;
                              for (char& c : name)
                                  if (c == '.')
                                      c = '_';
                              return name;
                          });

// Defaults and preset values are round numbers in the table; the host is
// shown exactly those, from the double the controller holds and from the
// float a host such as Ardour keeps.
TEST (RoundTexts, DefaultsAndPresetValuesShowAsInTheTable)
{
    for (const tevlo_param_desc& r : TEVLO_PARAMS)
    {
        const std::string expected = shortest (r.defaultPlain);
        EXPECT_EQ (tevlo_param_format (r, r.defaultNormalized), expected) << r.path;
        EXPECT_EQ (tevlo_param_format (r, static_cast<float> (r.defaultNormalized)), expected) << r.path;
    }
    for (const tevlo_factory_preset& preset : TEVLO_FACTORY_PRESETS)
    {
        for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
        {
            const tevlo_param_desc& r = TEVLO_PARAMS[i];
            const double n = preset.values[i];
            // The table's plain values have at most four decimals.
            const std::string expected =
                shortest (std::round (tevlo_param_to_plain (r, n) * 10000.0) / 10000.0);
            EXPECT_EQ (tevlo_param_format (r, n), expected) << preset.id << " " << r.path;
            EXPECT_EQ (tevlo_param_format (r, static_cast<float> (n)), expected)
                << preset.id << " " << r.path;
        }
    }
}

TEST (RoundTexts, KnownNoiseIsGone)
{
    const tevlo_param_desc& gain = TEVLO_PARAMS[4];
    double n = 0.0;
    ASSERT_TRUE (tevlo_param_parse (gain, "-14.98", n));
    EXPECT_EQ (tevlo_param_format (gain, n), "-14.98");
    ASSERT_TRUE (tevlo_param_parse (gain, "1", n));
    EXPECT_EQ (tevlo_param_format (gain, n), "1");
    EXPECT_EQ (tevlo_param_format (TEVLO_PARAMS[2], static_cast<float> (TEVLO_PARAMS[2].defaultNormalized)),
               "30");
    EXPECT_EQ (tevlo_param_format (TEVLO_PARAMS[3], static_cast<float> (TEVLO_PARAMS[3].defaultNormalized)),
               "0.7071");
    EXPECT_EQ (tevlo_param_format (TEVLO_PARAMS[2], (400.0 - 20.0) / 19980.0), "400");
}

} // namespace
