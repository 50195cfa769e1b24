/*
 * Checks how per-pad sampler overrides are read from JSON and written back. The table cases go
 * through readPads into a fresh list, and an optional check then looks at the pads that survived.
 * The table's main split is between bad data, which is dropped while the read still succeeds, and
 * bad syntax, which fails it. A pad carries a mask with one bit per field, so the expected masks
 * tell which fields were taken. The later tests cover reads into a list that already holds pads,
 * and the writer's own rules.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "formats/json_reader.h"
#include "formats/pad_overrides.h"
#include "support/case_name.h"
#include "test_support.h"

namespace tevlo::test::formats
{
namespace
{

using test::isStrictJson;

// Does not clear pads first, so a test can run several reads on one list and see what each leaves
// behind.
bool readPads (const std::string& text, SamplerPadOverrides& pads)
{
    ExactBuffer buf (text);
    return parseSamplerPadOverridesJson (buf.data (), buf.size (), pads);
}

// manyPads (2) gives {"p0":{"gain":2},"p1":{"gain":2}}. The keys differ, so no pad replaces
// another and n is also the number of members the reader counts.
std::string manyPads (int n)
{
    std::string s = "{";
    for (int i = 0; i < n; ++i)
    {
        if (i)
            s += ",";
        s += "\"p" + std::to_string (i) + "\":{\"gain\":2}";
    }
    return s + "}";
}

struct PadCase
{
    const char* name;
    std::string text;
    bool ok;
    // Null in the cases that must fail, since there is no list to look at.
    std::function<void (const SamplerPadOverrides&)> check;
};

class PadOverrideReading : public ::testing::TestWithParam<PadCase>
{
};

TEST_P (PadOverrideReading, DropsBadDataSilently)
{
    const PadCase& c = GetParam ();
    SamplerPadOverrides pads;
    // A wrong result ends the test here, before check can index into a list that was not filled as
    // expected.
    ASSERT_EQ (readPads (c.text, pads), c.ok);
    if (c.check)
        c.check (pads);
}

// The mask must match exactly, so a field taken by mistake fails just as a lost one does. Bits
// follow the field order in BoundsAreInclusive: transpose is 1, fineTune 2, gain 4, pan 8, and so
// on up to velocitySensitivity at 16384.
void expectSinglePad (const SamplerPadOverrides& pads, const char* key, std::uint32_t mask)
{
    ASSERT_EQ (pads.size (), 1u);
    EXPECT_EQ (pads.pads[0].key, key);
    EXPECT_EQ (pads.pads[0].mask, mask);
}

void expectEmpty (const SamplerPadOverrides& pads)
{
    EXPECT_TRUE (pads.empty ());
}

// A pad left without one valid field is dropped altogether. The limit of 256 counts members of the
// map, not pads kept: "x":1 put before 256 good pads makes 257 and empties the list, yet the read
// still returns true. 0x7FFF is all fifteen field bits. Inside a pad, an unknown value may nest 31
// arrays deep, while 32 fail the read.
INSTANTIATE_TEST_SUITE_P (
    Table, PadOverrideReading,
    ::testing::Values (
        PadCase{"OutOfRangeGainDroppedPanKept", "{\"k\":{\"gain\":5,\"pan\":-0.5}}", true,
                [] (const auto& p)
                {
                    // 8 is the pan bit alone, because gain 5 lies above the upper bound of 4.
                    expectSinglePad (p, "k", 8);
                    EXPECT_EQ (p.pads[0].pan, -0.5);
                    // The dropped gain stays at its default 1.0; it is not clamped to 4.
                    EXPECT_EQ (p.pads[0].gain, 1.0);
                }},
        PadCase{"FractionalTransposeIgnored", "{\"k\":{\"transpose\":3.5,\"pan\":0}}", true,
                [] (const auto& p) { expectSinglePad (p, "k", 8); }},
        PadCase{"OnlyBadValuesDropThePad", "{\"k\":{\"transpose\":3.5,\"reverse\":0.5}}", true, expectEmpty},
        PadCase{"ReleaseBelowRangeDropped", "{\"k\":{\"release\":0.0005}}", true, expectEmpty},
        PadCase{"ReleaseAtLowerBoundKept", "{\"k\":{\"release\":0.001}}", true,
                [] (const auto& p) { expectSinglePad (p, "k", 128); }},
        PadCase{"BoundsAreInclusive",
                "{\"k\":{\"transpose\":-24,\"fineTune\":100,\"gain\":4,\"pan\":-1,\"start\":0,\"end\":1,"
                "\"attack\":2,\"release\":4,\"filterHz\":20,\"resonance\":0.1,\"reverse\":1,\"muted\":0,"
                "\"chokeGroup\":8,\"roundRobinGroup\":0,\"velocitySensitivity\":1}}",
                true, [] (const auto& p) { expectSinglePad (p, "k", 0x7FFF); }},
        PadCase{"WholeNumberFieldsRefuseFractions", "{\"k\":{\"chokeGroup\":2.5,\"roundRobinGroup\":9}}",
                true, expectEmpty},
        PadCase{"NonFiniteDropped", "{\"k\":{\"gain\":inf,\"pan\":nan}}", true, expectEmpty},
        PadCase{"UnknownFieldDropped", "{\"k\":{\"volume\":1}}", true, expectEmpty},
        PadCase{"SameKeyReplacesWhole",
                "{\"k\":{\"gain\":2,\"pan\":0.5},\"j\":{\"pan\":1},\"k\":{\"muted\":1}}", true,
                [] (const auto& p)
                {
                    ASSERT_EQ (p.size (), 2u);
                    // The second k takes the place of the first, so it still comes before j.
                    EXPECT_EQ (p.pads[0].key, "k");
                    // 2048 is the muted bit alone. Merging the two k objects would have given 2048
                    // + 4 + 8 = 2060.
                    EXPECT_EQ (p.pads[0].mask, 2048u);
                    EXPECT_EQ (p.pads[0].gain, 1.0);
                    EXPECT_EQ (p.pads[0].pan, 0.0);
                    EXPECT_EQ (p.pads[1].key, "j");
                }},
        PadCase{"LaterFieldOverwrites", "{\"k\":{\"gain\":2,\"gain\":3}}", true,
                [] (const auto& p) { EXPECT_EQ (p.pads.at (0).gain, 3.0); }},
        PadCase{"TwoHundredFiftySixPadsKept", manyPads (256), true,
                [] (const auto& p) { EXPECT_EQ (p.size (), 256u); }},
        PadCase{"MoreThan256MembersEmptyTheList", manyPads (257), true, expectEmpty},
        PadCase{"SkippedMembersCountToo", manyPads (256).insert (1, "\"x\":1,"), true, expectEmpty},
        PadCase{"KeyOf160BytesKept", "{\"" + std::string (160, 'k') + "\":{\"gain\":2}}", true,
                [] (const auto& p) { EXPECT_EQ (p.size (), 1u); }},
        PadCase{"KeyOf161BytesDropped", "{\"" + std::string (161, 'k') + "\":{\"gain\":2}}", true,
                expectEmpty},
        PadCase{"EmptyKeyKeptByTheReader", "{\"\":{\"gain\":2}}", true,
                [] (const auto& p) { expectSinglePad (p, "", 4); }},
        PadCase{"StringValueSkippedAndRestRead", "{\"k\":{\"chokeGroup\":\"2\",\"pan\":0.25}}", true,
                [] (const auto& p) { expectSinglePad (p, "k", 8); }},
        PadCase{"NonObjectPadSkipped", "{\"k\":[1,2],\"j\":{\"gain\":2}}", true,
                [] (const auto& p) { expectSinglePad (p, "j", 4); }},
        PadCase{"EmptyMap", " {} ", true, expectEmpty}, PadCase{"NotAnObject", "[]", false, nullptr},
        PadCase{"SyntaxErrorInsideAPad", "{\"k\":{\"gain\":2,}}", false, nullptr},
        PadCase{"TrailingText", "{} x", false, nullptr},
        PadCase{"PadMemberDepthLimit",
                "{\"k\":{\"x\":" + std::string (31, '[') + std::string (31, ']') + ",\"gain\":2}}", true,
                [] (const auto& p) { expectSinglePad (p, "k", 4); }},
        PadCase{"PadMemberTooDeep", "{\"k\":{\"x\":" + std::string (32, '[') + std::string (32, ']') + "}}",
                false, nullptr}),
    CaseName{});

TEST (PadOverrideReading, FailedReadLeavesTheListAlone)
{
    SamplerPadOverrides pads;
    ASSERT_TRUE (readPads ("{\"k\":{\"gain\":2}}", pads));
    // Only the outer closing brace is missing, so the error shows up after pad j was read in full.
    // Even then j must not reach the list.
    EXPECT_FALSE (readPads ("{\"j\":{\"gain\":3}", pads));
    expectSinglePad (pads, "k", 4);
    // A read that succeeds replaces the list, so an empty map clears it.
    ASSERT_TRUE (readPads ("{}", pads));
    EXPECT_TRUE (pads.empty ());
}

// Where parseSamplerPadOverridesJson replaces the list, parsePadOverrideMap merges into it by key.
TEST (PadOverrideReading, MapReaderAddsToTheGivenList)
{
    SamplerPadOverrides pads;
    const std::string a = "{\"a\":{\"gain\":2}}", b = "{\"b\":{\"gain\":3},\"a\":{\"pan\":1}}";
    ExactBuffer ba (a), bb (b);
    Reader ra (ba.data (), ba.size ()), rb (bb.data (), bb.size ());
    ASSERT_TRUE (parsePadOverrideMap (ra, pads));
    ASSERT_TRUE (parsePadOverrideMap (rb, pads));
    ASSERT_EQ (pads.size (), 2u);
    EXPECT_EQ (pads.pads[0].key, "a");
    // 8 and not 12: the new a replaces the old one whole, so its gain bit is gone.
    EXPECT_EQ (pads.pads[0].mask, 8u);
    EXPECT_EQ (pads.pads[1].key, "b");
}

TEST (PadOverrideWriting, FieldsInBitOrder)
{
    SamplerPadOverrides pads;
    SamplerPadOverride pad;
    pad.key = "kick";
    // 5 is 1 + 4, transpose and gain. The mask alone decides what is written, so the other fields
    // stay out whatever they hold.
    pad.mask = 5;
    pad.transpose = -3;
    pad.gain = 0.5;
    pads.pads.push_back (pad);
    std::string out;
    writeSamplerPadOverridesJson (out, pads);
    EXPECT_EQ (out, "{\"kick\":{\"transpose\":-3,\"gain\":0.5}}");
}

TEST (PadOverrideWriting, LeavesOutEmptyKeysAndMasksAndHighBits)
{
    SamplerPadOverrides pads;
    SamplerPadOverride a, b, c, d;
    a.key = "";
    a.mask = 4;
    b.key = "b";
    b.mask = 0;
    c.key = "c";
    // Bit 20 belongs to no field, but it makes the mask non-zero, so c is still written, as an
    // empty object.
    c.mask = 1u << 20;
    d.key = "d";
    // Bit 15 is the first one past the known fields and adds nothing; only pan is written, and its
    // NaN becomes null to keep the text strict JSON.
    d.mask = 8 | (1u << 15);
    d.pan = std::numeric_limits<double>::quiet_NaN ();
    pads.pads = {a, b, c, d};
    std::string out;
    writeSamplerPadOverridesJson (out, pads);
    EXPECT_EQ (out, "{\"c\":{},\"d\":{\"pan\":null}}");
    EXPECT_TRUE (isStrictJson (out));

    std::string empty;
    writeSamplerPadOverridesJson (empty, SamplerPadOverrides{});
    EXPECT_EQ (empty, "{}");
}

TEST (PadOverrideWriting, EveryFieldRoundTrips)
{
    SamplerPadOverride pad;
    // The quote and the newline have to be escaped on the way out and restored on the way in.
    pad.key = "snare \"2\"\n";
    pad.mask = 0x7FFF;
    pad.transpose = 12;
    // The values lie inside the reader's ranges, or it would drop them. Numbers such as -33.3 and
    // 0.1 have no exact binary form, so the writer must print enough digits to get them back.
    pad.fineTune = -33.3;
    pad.gain = 0.1;
    pad.pan = 0.3;
    pad.start = 0.125;
    pad.end = 0.9;
    pad.attack = 1.5;
    pad.release = 0.002;
    pad.filterHz = 1234.5;
    pad.resonance = 17.9;
    pad.reverse = 1;
    pad.muted = 1;
    pad.chokeGroup = 3;
    pad.roundRobinGroup = 8;
    pad.velocitySensitivity = 0.75;
    SamplerPadOverrides pads;
    pads.pads.push_back (pad);
    std::string out;
    writeSamplerPadOverridesJson (out, pads);
    ASSERT_TRUE (isStrictJson (out));
    SamplerPadOverrides back;
    ASSERT_TRUE (readPads (out, back));
    EXPECT_EQ (back, pads);
}

} // namespace
} // namespace tevlo::test::formats
