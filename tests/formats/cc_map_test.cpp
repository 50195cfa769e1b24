/*
 * Checks the reader and writer of the CC map, which binds MIDI controller numbers to parameters,
 * in both directions. A table feeds JSON texts through readMap and hands the resulting map to a
 * small check, while the writing tests fill a map by hand, compare the exact text and, in several
 * cases, read it back. Small helpers supply the JSON around the member under test, so a table row
 * shows little more than what differs. The last test compares the change message and the
 * controller activity message byte for byte. Each test makes its own map, so their order does not
 * matter.
 */
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "formats/cc_map.h"
#include "support/case_name.h"
#include "test_support.h"

namespace tevlo::test::formats
{
namespace
{

using test::isStrictJson;

// The parser takes a pointer and a length, so it has to stop at the length and not at a
// terminating NUL. The map is passed in rather than returned so that a caller can put stale data
// in it first.
bool readMap (const std::string& text, CcMap& map)
{
    ExactBuffer buf (text);
    return parseCcMapJson (buf.data (), buf.size (), map);
}

// Numbers the controllers by position, wrapped at 128 to stay within 0..127, so a test can tell
// from cc which element landed in which slot. An n of 0 gives "[]", because the comma goes in
// front of each element but the first.
std::string bindingList (int n)
{
    std::string s = "[";
    for (int i = 0; i < n; ++i)
    {
        if (i)
            s += ",";
        s += "{\"cc\":" + std::to_string (i % 128) + ",\"path\":\"output.gain\"}";
    }
    return s + "]";
}

struct MapCase
{
    const char* name;
    std::string text;
    bool ok;
    // May be empty, as in the rows that expect a failed read; the test then looks at the return
    // value alone.
    std::function<void (const CcMap&)> check;
};

class CcMapReading : public ::testing::TestWithParam<MapCase>
{
};

TEST_P (CcMapReading, FollowsTheBindingRules)
{
    const MapCase& c = GetParam ();
    CcMap map;
    map.count = 5; // the reader resets it
    // ASSERT leaves the test on a mismatch, so the check below does not run on a map whose read
    // went the wrong way.
    ASSERT_EQ (readMap (c.text, map), c.ok);
    if (c.check)
        c.check (map);
}

// Turns a check on one binding into a check on a map. The early return of ASSERT_EQ keeps the
// inner check from running on slot 0 when nothing was read, and it needs a lambda that returns
// void. The inner check is captured by value because the table keeps the wrapper after this call
// has ended.
std::function<void (const CcMap&)> oneBinding (std::function<void (const CcBinding&)> check)
{
    return [check] (const CcMap& m)
    {
        ASSERT_EQ (m.count, 1u);
        check (m.bindings[0]);
    };
}

void noBindings (const CcMap& m)
{
    EXPECT_EQ (m.count, 0u);
}

// Puts the members behind a fixed, valid path, so the outcome of a row depends on them alone. They
// must not be empty, or the comma before them would leave invalid JSON.
std::string binding (const std::string& members)
{
    return "[{\"path\":\"band1.gain\"," + members + "}]";
}

// Numbers out of range are repaired, not rejected: 130.4 gives 127, -3 gives 0, 63.5 gives 64, and
// a channel of 1e300 gives 16. A binding without a usable cc or with an unknown path is dropped
// while the read still succeeds. A value of the wrong kind goes one of two ways: a string for cc
// or a number for enabled is skipped, but a number for curve or path, where a string belongs,
// fails the whole map.
INSTANTIATE_TEST_SUITE_P (
    Table, CcMapReading,
    ::testing::Values (
        MapCase{"CcAboveRangeClamped", binding ("\"cc\":130.4"), true,
                oneBinding ([] (const CcBinding& b) { EXPECT_EQ (b.cc, 127); })},
        MapCase{"CcBelowRangeClamped", binding ("\"cc\":-3"), true,
                oneBinding ([] (const CcBinding& b) { EXPECT_EQ (b.cc, 0); })},
        MapCase{"CcRoundsHalfUp", binding ("\"cc\":63.5"), true,
                oneBinding ([] (const CcBinding& b) { EXPECT_EQ (b.cc, 64); })},
        MapCase{"CcNaNIsZero", binding ("\"cc\":nan"), true,
                oneBinding ([] (const CcBinding& b) { EXPECT_EQ (b.cc, 0); })},
        MapCase{"ChannelZeroBecomesOne", binding ("\"cc\":1,\"channel\":0"), true,
                oneBinding ([] (const CcBinding& b) { EXPECT_EQ (b.channel, 1); })},
        MapCase{"ChannelClampedTo16", binding ("\"cc\":1,\"channel\":1e300"), true,
                oneBinding ([] (const CcBinding& b) { EXPECT_EQ (b.channel, 16); })},
        MapCase{"AbsentChannelMeansAny", binding ("\"cc\":1"), true,
                oneBinding (
                    [] (const CcBinding& b)
                    {
                        // Channel 0 stands for any channel. A written 0 is raised to 1, so leaving
                        // the member out is how a text asks for any channel.
                        EXPECT_EQ (b.channel, 0);
                        EXPECT_EQ (b.paramIndex, 4);
                        EXPECT_TRUE (b.enabled);
                        EXPECT_FALSE (b.hasMin);
                        EXPECT_FALSE (b.hasMax);
                    })},
        MapCase{
            "AllMembers",
            binding ("\"cc\":7,\"channel\":3,\"min\":-6,\"max\":6.5,\"curve\":\"s-curve\","
                     "\"valueMode\":\"relative-twos-complement\",\"takeover\":\"scaled\",\"enabled\":false,"
                     "\"extra\":[1,{}]"),
            true,
            oneBinding (
                [] (const CcBinding& b)
                {
                    EXPECT_EQ (b.cc, 7);
                    EXPECT_EQ (b.channel, 3);
                    EXPECT_TRUE (b.hasMin);
                    EXPECT_EQ (b.min, -6.0);
                    EXPECT_TRUE (b.hasMax);
                    EXPECT_EQ (b.max, 6.5);
                    EXPECT_EQ (b.curve, CC_CURVE_S);
                    EXPECT_EQ (b.valueMode, CC_MODE_RELATIVE_TWOS_COMPLEMENT);
                    EXPECT_EQ (b.takeover, CC_TAKEOVER_SCALED);
                    EXPECT_FALSE (b.enabled);
                })},
        MapCase{"UnknownNamesGiveZero",
                binding ("\"cc\":7,\"curve\":\"Exp\",\"valueMode\":\"relative\",\"takeover\":\"\""), true,
                oneBinding (
                    [] (const CcBinding& b)
                    {
                        // Names must match in full and in case: "Exp" is not "exp", and "relative"
                        // is only the start of a real mode name. The binding itself is kept.
                        EXPECT_EQ (b.curve, 0);
                        EXPECT_EQ (b.valueMode, 0);
                        EXPECT_EQ (b.takeover, 0);
                    })},
        MapCase{"NonFiniteRangeIgnored", binding ("\"cc\":7,\"min\":nan,\"max\":inf"), true,
                oneBinding (
                    [] (const CcBinding& b)
                    {
                        // The number reader accepts nan and inf, so they get this far as numbers;
                        // the flags stay false and the row's own range remains in force.
                        EXPECT_FALSE (b.hasMin);
                        EXPECT_FALSE (b.hasMax);
                    })},
        MapCase{"EnabledOfOtherKindSkipped", binding ("\"cc\":7,\"enabled\":0"), true,
                oneBinding ([] (const CcBinding& b) { EXPECT_TRUE (b.enabled); })},
        MapCase{"UnknownPathDropsTheBinding",
                "[{\"cc\":1,\"path\":\"band9.gain\"},{\"cc\":2,\"path\":\"output.gain\"}]", true,
                oneBinding (
                    [] (const CcBinding& b)
                    {
                        // The dropped binding leaves no gap: the second element of the text sits
                        // in slot 0.
                        EXPECT_EQ (b.cc, 2);
                        EXPECT_EQ (b.paramIndex, 30);
                    })},
        MapCase{"MissingCcDropsTheBinding", "[{\"path\":\"output.gain\"}]", true, noBindings},
        MapCase{"CcAsStringIsSkippedSoMissing", binding ("\"cc\":\"5\""), true, noBindings},
        MapCase{"CurveAsNumberFailsTheMap", binding ("\"cc\":5,\"curve\":1"), false, nullptr},
        MapCase{"PathAsNumberFailsTheMap", "[{\"cc\":5,\"path\":3}]", false, nullptr},
        MapCase{"SixtyFifthBindingDropped", bindingList (65), true,
                [] (const CcMap& m)
                {
                    // The first 64 are kept and the surplus is ignored without failing the read.
                    // Slot 63 holds cc 63, so it is the last element, cc 64, that was lost.
                    EXPECT_EQ (m.count, 64u);
                    EXPECT_EQ (m.bindings[63].cc, 63);
                }},
        MapCase{"NonObjectElementsSkipped", "[1,\"x\",null,[],{}]", true, noBindings},
        MapCase{"EmptyArray", "[]", true, noBindings}, MapCase{"EmptyObject", "{}", true, noBindings},
        MapCase{"ObjectWithoutBindings", "{\"version\":1}", true, noBindings},
        MapCase{"BindingsOfOtherKindSkipped", "{\"bindings\":{\"cc\":1}}", true, noBindings},
        MapCase{"SecondBindingsListAppends",
                "{\"version\":1,\"bindings\":[{\"cc\":1,\"path\":\"band1.q\"}],"
                "\"bindings\":[{\"cc\":2,\"path\":\"band2.q\"}]}",
                true,
                [] (const CcMap& m)
                {
                    // A repeated key adds to the list instead of replacing it, so the slots follow
                    // the order of the text across both lists.
                    ASSERT_EQ (m.count, 2u);
                    EXPECT_EQ (m.bindings[0].paramIndex, 3);
                    EXPECT_EQ (m.bindings[1].paramIndex, 8);
                }},
        MapCase{"NumberFails", "5", false, nullptr}, MapCase{"StringFails", "\"x\"", false, nullptr},
        MapCase{"TrailingTextFails", "[] []", false, nullptr},
        MapCase{"TrailingCommaFails", "[{\"cc\":1,\"path\":\"band1.q\"},]", false, nullptr}),
    CaseName{});

// Sets up one binding for each path through the writer: one with defaults only, one with an index
// past the last parameter, 30, and one with every optional member set. The fields not assigned
// here rely on the defaults of CcBinding.
CcMap sampleMap ()
{
    CcMap map;
    map.count = 3;
    CcBinding& a = map.bindings[0];
    a.paramIndex = 2;
    a.cc = 74;
    CcBinding& b = map.bindings[1];
    b.paramIndex = 31; // no such parameter: left out
    b.cc = 1;
    CcBinding& c = map.bindings[2];
    c.paramIndex = 30;
    c.cc = 7;
    c.channel = 16;
    c.hasMin = true;
    c.min = -12;
    c.hasMax = true;
    c.max = 0.5;
    c.curve = CC_CURVE_LOG;
    c.valueMode = CC_MODE_TOGGLE;
    c.takeover = CC_TAKEOVER_PICKUP;
    c.enabled = false;
    map.bindings[3].paramIndex = 0; // beyond count: ignored
    return map;
}

TEST (CcMapWriting, MembersInOrderOptionalOnesLeftOut)
{
    std::string out;
    // The comparison fixes the member order as well as the values. The first binding shows the
    // rule for defaults: channel 0, no range and enabled true leave no trace in the text.
    writeCcMapJson (out, sampleMap ());
    EXPECT_EQ (out,
               "{\"version\":1,\"bindings\":[{\"cc\":74,\"path\":\"band1.freq\"},"
               "{\"cc\":7,\"path\":\"output.gain\",\"channel\":16,\"min\":-12,\"max\":0.5,\"curve\":\"log\","
               "\"valueMode\":\"toggle\",\"takeover\":\"pickup\",\"enabled\":false}]}");
    EXPECT_TRUE (isStrictJson (out));
}

TEST (CcMapWriting, ReadBackKeepsEveryWrittenBindingInOrder)
{
    std::string out;
    writeCcMapJson (out, sampleMap ());
    CcMap back;
    ASSERT_TRUE (readMap (out, back));
    ASSERT_EQ (back.count, 2u);
    CcMap expected = sampleMap ();
    // The writer skipped slot 1, so the read-back map has closed up and the third binding is now
    // second. Slots 2 and 3 of expected still hold sample data, so equality relies on the
    // comparison stopping at count.
    expected.bindings[1] = expected.bindings[2];
    expected.count = 2;
    EXPECT_TRUE (ccMapsEqual (back, expected));
}

// JSON has no NaN, so the minimum goes out as null. On reading, null is not a number and is
// skipped, which leaves hasMin false but keeps the binding.
TEST (CcMapWriting, NaNMinimumComesBackWithoutAMinimum)
{
    CcMap map;
    map.count = 1;
    map.bindings[0].paramIndex = 4;
    map.bindings[0].hasMin = true;
    map.bindings[0].min = std::numeric_limits<double>::quiet_NaN ();
    std::string out;
    writeCcMapJson (out, map);
    EXPECT_EQ (out, "{\"version\":1,\"bindings\":[{\"cc\":0,\"path\":\"band1.gain\",\"min\":null}]}");
    CcMap back;
    ASSERT_TRUE (readMap (out, back));
    ASSERT_EQ (back.count, 1u);
    EXPECT_FALSE (back.bindings[0].hasMin);
}

// A value without a name leaves its member out. Writing the bare number instead would be worse
// than losing it, because the reader fails the whole map on a curve given as a number.
TEST (CcMapWriting, UnknownEnumerationValuesWriteNothing)
{
    CcMap map;
    map.count = 1;
    map.bindings[0].paramIndex = 0;
    map.bindings[0].curve = 9;
    map.bindings[0].valueMode = 5;
    map.bindings[0].takeover = 3;
    std::string out;
    writeCcMapJson (out, map);
    EXPECT_EQ (out, "{\"version\":1,\"bindings\":[{\"cc\":0,\"path\":\"band1.enabled\"}]}");
}

// A count of 1000 must be cut to the 64 slots before the writer indexes the array. All 64 come
// back only because a default binding already names a real parameter; otherwise they would be left
// out.
TEST (CcMapWriting, CountAboveCapacityIsBounded)
{
    CcMap map;
    map.count = 1000;
    std::string out;
    writeCcMapJson (out, map);
    CcMap back;
    ASSERT_TRUE (readMap (out, back));
    EXPECT_EQ (back.count, 64u);
}

// The change message wraps the same map text that writeCcMapJson produces, and an empty map still
// gets its bindings array. The activity record is filled by position: controller, channel, value.
TEST (CcMapMessages, ChangedAndActivityTexts)
{
    CcMap map;
    std::string changed;
    writeCcMapChangedJson (changed, map);
    EXPECT_EQ (changed, "{\"type\":\"tevlo.ccMapChanged\",\"map\":{\"version\":1,\"bindings\":[]}}");
    EXPECT_TRUE (isStrictJson (changed));

    std::string cc;
    writeMidiCcJson (cc, CcActivityRecord{74, 2, 127});
    EXPECT_EQ (cc, "{\"type\":\"tevlo.midiCc\",\"cc\":74,\"channel\":2,\"value\":127}");
    EXPECT_TRUE (isStrictJson (cc));
}

} // namespace
} // namespace tevlo::test::formats
