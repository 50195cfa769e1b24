/*
 * Pins the parameter table and the functions that convert, show and read its values. A
 * hand-written copy of the rows is compared field by field, then tables of named cases drive the
 * conversions from normalized to plain and back, the display text and the text entry. Cases refer
 * to rows by id, which is also the index into TEVLO_PARAMS. List and toggle rules are tried on
 * altered copies of rows, because the table itself holds only continuous rows.
 */
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "processor/parameters.h"
#include "support/case_name.h"

namespace
{

using tevlo::test::CaseName;

struct ExpectedRow
{
    const char* path;
    const char* title;
    const char* group;
    double min, max, step, def;
    const char* units;
};

// The position is the parameter id. Each band takes five rows in the order enabled, type, freq, q,
// gain, so band6.freq is 5 * 5 + 2 = 27, and output.gain follows the six bands as 30. Inserting a
// row would shift the later ids and the cases below that use them.
const ExpectedRow kExpected[TEVLO_PARAM_COUNT] = {
    {"band1.enabled", "Low Cut On", "Band 1", 0, 1, 1, 1, ""},
    {"band1.type", "Low Cut Type", "Band 1", 0, 5, 1, 3, ""},
    {"band1.freq", "Low Cut Freq", "Band 1", 20, 20000, 0, 30, "Hz"},
    {"band1.q", "Low Cut Q", "Band 1", 0.025, 40, 0, 0.7071, ""},
    {"band1.gain", "Low Cut Gain", "Band 1", -30, 30, 0, 0, "dB"},
    {"band2.enabled", "Low Shelf On", "Band 2", 0, 1, 1, 1, ""},
    {"band2.type", "Low Shelf Type", "Band 2", 0, 5, 1, 1, ""},
    {"band2.freq", "Low Shelf Freq", "Band 2", 20, 20000, 0, 120, "Hz"},
    {"band2.q", "Low Shelf Q", "Band 2", 0.025, 40, 0, 0.7071, ""},
    {"band2.gain", "Low Shelf Gain", "Band 2", -30, 30, 0, 0, "dB"},
    {"band3.enabled", "Low Mid On", "Band 3", 0, 1, 1, 1, ""},
    {"band3.type", "Low Mid Type", "Band 3", 0, 5, 1, 0, ""},
    {"band3.freq", "Low Mid Freq", "Band 3", 20, 20000, 0, 500, "Hz"},
    {"band3.q", "Low Mid Q", "Band 3", 0.025, 40, 0, 1, ""},
    {"band3.gain", "Low Mid Gain", "Band 3", -30, 30, 0, 0, "dB"},
    {"band4.enabled", "High Mid On", "Band 4", 0, 1, 1, 1, ""},
    {"band4.type", "High Mid Type", "Band 4", 0, 5, 1, 0, ""},
    {"band4.freq", "High Mid Freq", "Band 4", 20, 20000, 0, 2000, "Hz"},
    {"band4.q", "High Mid Q", "Band 4", 0.025, 40, 0, 1, ""},
    {"band4.gain", "High Mid Gain", "Band 4", -30, 30, 0, 0, "dB"},
    {"band5.enabled", "High Shelf On", "Band 5", 0, 1, 1, 0, ""},
    {"band5.type", "High Shelf Type", "Band 5", 0, 5, 1, 2, ""},
    {"band5.freq", "High Shelf Freq", "Band 5", 20, 20000, 0, 8000, "Hz"},
    {"band5.q", "High Shelf Q", "Band 5", 0.025, 40, 0, 0.7071, ""},
    {"band5.gain", "High Shelf Gain", "Band 5", -30, 30, 0, 0, "dB"},
    {"band6.enabled", "High Cut On", "Band 6", 0, 1, 1, 0, ""},
    {"band6.type", "High Cut Type", "Band 6", 0, 5, 1, 4, ""},
    {"band6.freq", "High Cut Freq", "Band 6", 20, 20000, 0, 18000, "Hz"},
    {"band6.q", "High Cut Q", "Band 6", 0.025, 40, 0, 0.7071, ""},
    {"band6.gain", "High Cut Gain", "Band 6", -30, 30, 0, 0, "dB"},
    {"output.gain", "Output", "Output", -24, 24, 0, 0, "dB"},
};

TEST (ParameterTable, RowsAsPublished)
{
    for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
    {
        const tevlo_param_desc& row = TEVLO_PARAMS[i];
        const ExpectedRow& e = kExpected[i];
        SCOPED_TRACE (e.path);
        EXPECT_EQ (row.id, i);
        EXPECT_STREQ (row.path, e.path);
        EXPECT_STREQ (row.title, e.title);
        EXPECT_STREQ (row.group, e.group);
        // Holds for the on/off and type rows too; only their step of 1 makes them discrete. They
        // therefore show and accept numbers, not words.
        EXPECT_EQ (row.kind, TEVLO_PARAM_CONTINUOUS);
        EXPECT_EQ (row.min, e.min);
        EXPECT_EQ (row.max, e.max);
        EXPECT_EQ (row.step, e.step);
        EXPECT_EQ (row.defaultPlain, e.def);
        // Exact comparison: for band2.freq the stored default must be the double nearest to what
        // (120 - 20) / (20000 - 20) computes to.
        EXPECT_EQ (row.defaultNormalized, (e.def - e.min) / (e.max - e.min));
        EXPECT_STREQ (row.units, e.units);
        EXPECT_EQ (row.labelCount, 0u);
        EXPECT_EQ (row.labels, nullptr);
        // Looking up a path must lead back to the row it came from, which also rules out duplicate
        // paths.
        EXPECT_EQ (tevlo_param_index_for_path (e.path), static_cast<std::int32_t> (i));
    }
}

TEST (ParameterTable, DefaultNormalizedExamples)
{
    // Type 3 on a range of 0 to 5 is 3 / 5.
    EXPECT_EQ (TEVLO_PARAMS[1].defaultNormalized, 0.6);
    EXPECT_EQ (TEVLO_PARAMS[2].defaultNormalized, (30.0 - 20.0) / 19980.0);
}

TEST (ParameterTable, PathLookupIsExact)
{
    EXPECT_EQ (tevlo_param_index_for_path ("Band1.freq"), -1);
    EXPECT_EQ (tevlo_param_index_for_path ("band1.freq "), -1);
    EXPECT_EQ (tevlo_param_index_for_path (""), -1);
    // The length of 11 keeps the zero byte after the ten letters of the path. A comparison that
    // stopped at the terminator would wrongly find the row.
    EXPECT_EQ (tevlo_param_index_for_path (std::string_view ("band1.freq\0", 11)), -1);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();

// Used in both directions: in is normalized and out plain for ToPlain, the reverse for Normalize.
struct ConversionCase
{
    const char* name;
    std::uint32_t id;
    double in;
    double out;
};

class ToPlain : public ::testing::TestWithParam<ConversionCase>
{
};

TEST_P (ToPlain, ClampsScalesAndRoundsToTheStep)
{
    // Compared without tolerance. A NaN result would fail too, since NaN equals nothing.
    EXPECT_EQ (tevlo_param_to_plain (TEVLO_PARAMS[GetParam ().id], GetParam ().in), GetParam ().out);
}

// Frequency is linear: 0.5 * 19980 + 20 = 10010. Type scales by 5 before rounding, so 0.5 gives
// 2.5 and goes up to 3, while 0.49 gives 2.45 and goes down to 2. Input outside 0 to 1 lands on
// the nearer end, and NaN gives the minimum.
INSTANTIATE_TEST_SUITE_P (Table, ToPlain,
                          ::testing::Values (ConversionCase{"FreqBottom", 2, 0.0, 20.0},
                                             ConversionCase{"FreqTop", 2, 1.0, 20000.0},
                                             ConversionCase{"FreqIsLinear", 2, 0.5, 10010.0},
                                             ConversionCase{"GainMiddle", 4, 0.5, 0.0},
                                             ConversionCase{"TypeHalfRoundsUp", 1, 0.5, 3.0},
                                             ConversionCase{"Type059", 1, 0.59, 3.0},
                                             ConversionCase{"TypeJustBelowHalfStep", 1, 0.49, 2.0},
                                             ConversionCase{"EnabledBelowHalf", 0, 0.49, 0.0},
                                             ConversionCase{"EnabledAtHalf", 0, 0.5, 1.0},
                                             ConversionCase{"BelowZeroClamped", 30, -3.0, -24.0},
                                             ConversionCase{"AboveOneClamped", 30, 7.0, 24.0},
                                             ConversionCase{"InfinityClamped", 30, kInf, 24.0},
                                             ConversionCase{"NaNIsTheMinimum", 30, kNaN, -24.0}),
                          CaseName{});

class Normalize : public ::testing::TestWithParam<ConversionCase>
{
};

TEST_P (Normalize, ClampsWithoutRounding)
{
    EXPECT_EQ (tevlo_param_normalize (TEVLO_PARAMS[GetParam ().id], GetParam ().in), GetParam ().out);
}

// Type 2.5 stays 2.5 / 5 = 0.5 instead of snapping to a step. Rounding belongs to the way back,
// where 0.5 becomes 3. Values beyond the range stop at 0 or 1, and NaN gives 0.
INSTANTIATE_TEST_SUITE_P (Table, Normalize,
                          ::testing::Values (ConversionCase{"Freq", 27, 12000.0, (12000.0 - 20.0) / 19980.0},
                                             ConversionCase{"AboveMax", 27, 30000.0, 1.0},
                                             ConversionCase{"BelowMin", 4, -40.0, 0.0},
                                             ConversionCase{"TypeNotRounded", 1, 2.5, 0.5},
                                             ConversionCase{"MinusInfinity", 4, -kInf, 0.0},
                                             ConversionCase{"NaNIsZero", 4, kNaN, 0.0}),
                          CaseName{});

TEST (ParameterKinds, ListAndToggleRules)
{
    static const char* const labels[] = {"Bell", "Shelf", "Cut"};
    // A copy, so the changes below never touch the shared table.
    tevlo_param_desc list = TEVLO_PARAMS[1];
    list.kind = TEVLO_PARAM_LIST;
    list.labelCount = 3;
    list.labels = labels;
    // Three labels make two intervals: 0.74 * 2 = 1.48 rounds to index 1, and 0.75 * 2 = 1.5
    // rounds up to index 2. The list uses its label count for this, not the copied maximum of 5.
    EXPECT_EQ (tevlo_param_to_plain (list, 0.74), 1.0);
    EXPECT_EQ (tevlo_param_to_plain (list, 0.75), 2.0);
    EXPECT_EQ (tevlo_param_to_plain (list, 5.0), 2.0);
    EXPECT_EQ (tevlo_param_normalize (list, 1.0), 0.5);
    EXPECT_EQ (tevlo_param_normalize (list, 9.0), 1.0);
    EXPECT_EQ (tevlo_param_format (list, 0.5), "Shelf");
    double v = -1;
    // Cut is index 2, and 2 / (3 - 1) = 1.
    EXPECT_TRUE (tevlo_param_parse (list, "Cut", v));
    EXPECT_EQ (v, 1.0);
    // Without label texts the index itself is shown: 1.0 * 2 = 2.
    list.labels = nullptr;
    EXPECT_EQ (tevlo_param_format (list, 1.0), "2");
    // One label leaves no interval, so dividing by the count less one would divide by zero; the
    // result has to be 0.
    list.labelCount = 1;
    EXPECT_EQ (tevlo_param_normalize (list, 1.0), 0.0);

    tevlo_param_desc toggle = TEVLO_PARAMS[0];
    toggle.kind = TEVLO_PARAM_TOGGLE;
    EXPECT_EQ (tevlo_param_to_plain (toggle, 0.5), 1.0);
    EXPECT_EQ (tevlo_param_normalize (toggle, 0.0), 0.0);
    // The two directions differ on purpose of the rule tested here: a plain 0.2 counts as on
    // because it is not zero, whereas a normalized value is on only from 0.5.
    EXPECT_EQ (tevlo_param_normalize (toggle, 0.2), 1.0);
    EXPECT_EQ (tevlo_param_format (toggle, 0.5), "on");
    EXPECT_EQ (tevlo_param_format (toggle, 0.49), "off");
}

struct FormatCase
{
    const char* name;
    std::uint32_t id;
    double normalized;
    const char* text;
};

class DisplayText : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P (DisplayText, ShortestRoundTripOfThePlainValue)
{
    EXPECT_EQ (tevlo_param_format (TEVLO_PARAMS[GetParam ().id], GetParam ().normalized), GetParam ().text);
}

// NegativeGain goes in as 27.5 / 60, which has no exact double, yet the text must be -2.5 without
// stray digits. Type059 shows the step that 2.95 rounds to, not the raw value.
INSTANTIATE_TEST_SUITE_P (
    Table, DisplayText,
    ::testing::Values (FormatCase{"FreqBottom", 2, 0.0, "20"}, FormatCase{"FreqTop", 2, 1.0, "20000"},
                       FormatCase{"FreqDefault", 2, TEVLO_PARAMS[2].defaultNormalized, "30"},
                       FormatCase{"GainMiddle", 4, 0.5, "0"}, FormatCase{"Type059", 1, 0.59, "3"},
                       FormatCase{"QDefault", 3, TEVLO_PARAMS[3].defaultNormalized, "0.7071"},
                       FormatCase{"NegativeGain", 4, (-2.5 + 30) / 60, "-2.5"},
                       FormatCase{"EnabledIsNumeric", 0, 1.0, "1"}),
    CaseName{});

// When ok is false the normalized field is not used.
struct ParseCase
{
    const char* name;
    std::uint32_t id;
    const char* text;
    bool ok;
    double normalized;
};

class TextEntry : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P (TextEntry, ReadsANumberAndNormalizesIt)
{
    // A marker outside the normalized range. A refused text must leave the caller's value
    // untouched, so -7 has to survive the call.
    double v = -7.0;
    EXPECT_EQ (tevlo_param_parse (TEVLO_PARAMS[GetParam ().id], GetParam ().text, v), GetParam ().ok);
    EXPECT_EQ (v, GetParam ().ok ? GetParam ().normalized : -7.0);
}

// A lone comma acts as the decimal point, so 1,5 gives (1.5 + 30) / 60 = 0.525. After a point a
// comma ends the number, and 1.5,2 gives the same. Infinity is accepted and clamped to the top,
// but NaN is refused since it has no place in the range. The word on fails because row 0 is
// continuous.
INSTANTIATE_TEST_SUITE_P (
    Table, TextEntry,
    ::testing::Values (ParseCase{"Frequency", 27, "12000", true, (12000.0 - 20.0) / 19980.0},
                       ParseCase{"TrailingUnitIgnored", 7, "120 Hz", true, (120.0 - 20.0) / 19980.0},
                       ParseCase{"LeadingWhiteSpaceAndExponent", 7, " 1e3", true, (1000.0 - 20.0) / 19980.0},
                       ParseCase{"CommaWithoutPointIsThePoint", 4, "1,5", true, 31.5 / 60.0},
                       ParseCase{"CommaAfterAPointEndsTheNumber", 4, "1.5,2", true, 31.5 / 60.0},
                       ParseCase{"ClampedBelow", 4, "-40", true, 0.0},
                       ParseCase{"Infinity", 4, "inf", true, 1.0}, ParseCase{"Letters", 4, "abc", false, 0},
                       ParseCase{"Empty", 4, "", false, 0}, ParseCase{"NaNRefused", 4, "nan", false, 0},
                       ParseCase{"KeywordOnContinuousRow", 0, "on", false, 0}),
    CaseName{});

} // namespace
