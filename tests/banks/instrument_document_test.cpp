/*
 * Checks how the JSON text of a sampler instrument becomes an InstrumentDocument with its zones.
 * Each text is parsed into a tree by treeOf and then handed to the reader, and two small helpers
 * wrap this so that a test spells out only the members it is about. Tables cover the two number
 * rules, one for counts and one for keys. The tests after them show the same rules inside whole
 * zones, along with defaults, mistyped members and the handling of the zones array.
 */
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "banks/instrument_document.h"
#include "document_text.h"
#include "support/case_name.h"

namespace tevlo::test::banks
{
namespace
{

InstrumentDocument document (std::string_view text)
{
    InstrumentDocument d;
    EXPECT_TRUE (readInstrumentDocument (treeOf (text), d)) << text;
    return d;
}

// Takes the text between the braces of a single zone, so "" reads as {}. If no zone was read, a
// default one comes back, which avoids indexing an empty list.
InstrumentZone zone (const std::string& members)
{
    const InstrumentDocument d = document (R"({"zones": [{)" + members + "}]}");
    return d.zones.empty () ? InstrumentZone () : d.zones[0];
}

// The value is JSON text that goes through the parser, which also has to accept nan and inf for
// these tables.
struct RuleCase
{
    const char* name;
    const char* value;
    std::uint32_t expected;
};

class CountRule : public ::testing::TestWithParam<RuleCase>
{
};

// Counts drop their fraction, so 5.9 gives 5. Anything below zero gives 0, and anything above the
// 32-bit maximum stops there, so 1e10 gives 4294967295. NaN and values that are not numbers give
// 0.
TEST_P (CountRule, ClampsAndTruncates)
{
    EXPECT_EQ (zoneCountValue (treeOf (GetParam ().value)), GetParam ().expected);
}

INSTANTIATE_TEST_SUITE_P (Zones, CountRule,
                          ::testing::Values (RuleCase{"Whole", "5", 5}, RuleCase{"Truncated", "5.9", 5},
                                             RuleCase{"Negative", "-3", 0}, RuleCase{"Nan", "nan", 0},
                                             RuleCase{"Largest", "4294967295", 4294967295u},
                                             RuleCase{"Saturates", "1e10", 4294967295u},
                                             RuleCase{"Infinity", "inf", 4294967295u},
                                             RuleCase{"NegativeInfinity", "-inf", 0},
                                             RuleCase{"String", R"("7")", 0}, RuleCase{"Boolean", "true", 0},
                                             RuleCase{"Null", "null", 0}, RuleCase{"Array", "[7]", 0}),
                          CaseName{});

class KeyRule : public ::testing::TestWithParam<RuleCase>
{
};

TEST_P (KeyRule, RoundsHalfUpWithinMidiRange)
{
    const JsonValue v = treeOf (GetParam ().value);
    // The default of 99 is not the result of any numeric case, so getting it shows that the value
    // was not used.
    EXPECT_EQ (zoneKeyValue (&v, 99), GetParam ().expected);
}

// Halves go up, so 59.5 gives 60 and 59.49 gives 59, and the result is held within 0 to 127. NaN
// is still a number and gives 0, while a string, null or boolean gives the default.
INSTANTIATE_TEST_SUITE_P (
    Zones, KeyRule,
    ::testing::Values (RuleCase{"Whole", "64", 64}, RuleCase{"HalfGoesUp", "59.5", 60},
                       RuleCase{"BelowHalfGoesDown", "59.49", 59}, RuleCase{"SmallPositive", "0.4", 0},
                       RuleCase{"Half", "0.5", 1}, RuleCase{"Zero", "0", 0}, RuleCase{"Negative", "-3", 0},
                       RuleCase{"Nan", "nan", 0}, RuleCase{"Top", "127", 127},
                       RuleCase{"JustBelowTop", "126.5", 127}, RuleCase{"AboveTop", "300", 127},
                       RuleCase{"Infinity", "inf", 127}, RuleCase{"StringGivesDefault", R"("10")", 99},
                       RuleCase{"NullGivesDefault", "null", 99},
                       RuleCase{"BooleanGivesDefault", "false", 99}),
    CaseName{});

TEST (KeyRule, AbsentGivesDefault)
{
    // A null pointer stands for a member that is not there.
    EXPECT_EQ (zoneKeyValue (nullptr, 60), 60u);
}

TEST (InstrumentZone, EmptyZoneTakesEveryDefault)
{
    const InstrumentZone z = zone ("");
    EXPECT_EQ (z.id, "");
    EXPECT_EQ (z.assetId, "");
    // Frame positions are optional, so one that was not given can be told apart from frame 0.
    EXPECT_FALSE (z.startFrame.has_value ());
    EXPECT_FALSE (z.endFrame.has_value ());
    EXPECT_FALSE (z.loopStartFrame.has_value ());
    EXPECT_FALSE (z.loopEndFrame.has_value ());
    EXPECT_EQ (z.loopCrossfadeFrames, 0u);
    EXPECT_EQ (z.lowKey, 0u);
    EXPECT_EQ (z.highKey, 127u);
    EXPECT_EQ (z.rootKey, 60u);
    EXPECT_TRUE (z.keyTracking);
    EXPECT_EQ (z.lowVelocity, 0u);
    EXPECT_EQ (z.highVelocity, 127u);
    EXPECT_EQ (z.gain, 1.0);
    EXPECT_EQ (z.pan, 0.0);
    EXPECT_EQ (z.fineTuneCents, 0.0);
    EXPECT_EQ (z.roundRobinGroup, 0u);
    EXPECT_EQ (z.chokeGroup, 0u);
    EXPECT_EQ (z.trigger, 0u);
    EXPECT_EQ (z.attackSeconds, 0.001);
    EXPECT_EQ (z.releaseSeconds, 0.05);
    EXPECT_FALSE (z.reverse);
    EXPECT_EQ (z.filterCutoffHz, 0.0);
    EXPECT_EQ (z.filterResonance, 0.0);
    EXPECT_EQ (z.loopMode, "none");
}

// Both number rules show up in one zone: endFrame 900.7 is cut to 900, while rootKey 59.5 is
// rounded to 60. The unknown member is skipped together with what is nested in it.
TEST (InstrumentZone, ReadsEveryMember)
{
    const InstrumentZone z = zone (R"("id": "z1", "assetId": "c4", "startFrame": 10, "endFrame": 900.7,
        "lowKey": 48, "highKey": 72, "rootKey": 59.5, "keyTracking": false, "lowVelocity": 1, "highVelocity": 100,
        "gain": 0.5, "pan": -0.25, "fineTuneCents": -12.5, "roundRobinGroup": 2, "chokeGroup": 3,
        "trigger": "release", "attackSeconds": 0.01, "releaseSeconds": 1.5, "reverse": true,
        "filterCutoffHz": 8000, "filterResonance": 0.7, "loopMode": "forward", "loopStartFrame": 100,
        "loopEndFrame": 800, "loopCrossfadeFrames": 16, "unknown": {"deep": [1]})");
    EXPECT_EQ (z.id, "z1");
    EXPECT_EQ (z.assetId, "c4");
    EXPECT_EQ (z.startFrame, std::optional<std::uint32_t> (10));
    EXPECT_EQ (z.endFrame, std::optional<std::uint32_t> (900));
    EXPECT_EQ (z.lowKey, 48u);
    EXPECT_EQ (z.highKey, 72u);
    EXPECT_EQ (z.rootKey, 60u);
    EXPECT_FALSE (z.keyTracking);
    EXPECT_EQ (z.lowVelocity, 1u);
    EXPECT_EQ (z.highVelocity, 100u);
    EXPECT_EQ (z.gain, 0.5);
    EXPECT_EQ (z.pan, -0.25);
    EXPECT_EQ (z.fineTuneCents, -12.5);
    EXPECT_EQ (z.roundRobinGroup, 2u);
    EXPECT_EQ (z.chokeGroup, 3u);
    // The name "release" is stored as its code, 1.
    EXPECT_EQ (z.trigger, 1u);
    EXPECT_EQ (z.attackSeconds, 0.01);
    EXPECT_EQ (z.releaseSeconds, 1.5);
    EXPECT_TRUE (z.reverse);
    EXPECT_EQ (z.filterCutoffHz, 8000.0);
    EXPECT_EQ (z.filterResonance, 0.7);
    EXPECT_EQ (z.loopMode, "forward");
    EXPECT_EQ (z.loopStartFrame, std::optional<std::uint32_t> (100));
    EXPECT_EQ (z.loopEndFrame, std::optional<std::uint32_t> (800));
    EXPECT_EQ (z.loopCrossfadeFrames, 16u);
}

// Nothing is converted between types: "10" is not read as a number, nor 0 and 1 as booleans.
// keyTracking shows this best, since its default is true and a converted 0 would turn it off.
TEST (InstrumentZone, MistypedMembersTakeTheirDefaults)
{
    const InstrumentZone z = zone (R"("id": 1, "assetId": ["c4"], "lowVelocity": "10", "highKey": null,
        "keyTracking": 0, "gain": "2", "pan": true, "attackSeconds": null, "reverse": 1, "trigger": 1,
        "loopMode": false, "chokeGroup": "4", "roundRobinGroup": null, "loopCrossfadeFrames": "8")");
    EXPECT_EQ (z.id, "");
    EXPECT_EQ (z.assetId, "");
    EXPECT_EQ (z.lowVelocity, 0u);
    EXPECT_EQ (z.highKey, 127u);
    EXPECT_TRUE (z.keyTracking);
    EXPECT_EQ (z.gain, 1.0);
    EXPECT_EQ (z.pan, 0.0);
    EXPECT_EQ (z.attackSeconds, 0.001);
    EXPECT_FALSE (z.reverse);
    // Only names select a trigger. The number 1 is not taken as the code for release.
    EXPECT_EQ (z.trigger, 0u);
    EXPECT_EQ (z.loopMode, "none");
    EXPECT_EQ (z.chokeGroup, 0u);
    EXPECT_EQ (z.roundRobinGroup, 0u);
    EXPECT_EQ (z.loopCrossfadeFrames, 0u);
}

// Null counts as absent. Any other value makes the position present and goes through the count
// rule: the string "12" gives 0, -5 gives 0, and 1e12 stops at 4294967295.
TEST (InstrumentZone, FramePositionsArePresentUnlessNull)
{
    const InstrumentZone z =
        zone (R"("startFrame": null, "endFrame": "12", "loopStartFrame": -5, "loopEndFrame": 1e12)");
    EXPECT_FALSE (z.startFrame.has_value ());
    EXPECT_EQ (z.endFrame, std::optional<std::uint32_t> (0));
    EXPECT_EQ (z.loopStartFrame, std::optional<std::uint32_t> (0));
    EXPECT_EQ (z.loopEndFrame, std::optional<std::uint32_t> (4294967295u));
}

TEST (InstrumentZone, TriggerCodes)
{
    EXPECT_EQ (triggerCode ("attack"), 0u);
    EXPECT_EQ (triggerCode ("release"), 1u);
    EXPECT_EQ (triggerCode ("legato"), 2u);
    // Names are compared with case, and an unknown one falls back to 0, the code for attack.
    EXPECT_EQ (triggerCode ("Release"), 0u);
    EXPECT_EQ (triggerCode (""), 0u);
    EXPECT_EQ (zone (R"("trigger": "legato")").trigger, 2u);
}

// An array with any element declares zones, but only the objects in it are read, in their order.
// Four elements with two objects give two zones, and [1] declares zones while listing none.
TEST (InstrumentDocument, ZonesCountElementsOfAnyKindButListOnlyObjects)
{
    const InstrumentDocument d = document (
        R"({"format": "tevlo-sampler-instrument/v1", "zones": [1, {"id": "a"}, "x", {"id": "b"}]})");
    EXPECT_EQ (d.format, kSamplerInstrumentFormat);
    EXPECT_TRUE (d.declaresZones);
    ASSERT_EQ (d.zones.size (), 2u);
    EXPECT_EQ (d.zones[0].id, "a");
    EXPECT_EQ (d.zones[1].id, "b");

    const InstrumentDocument onlyNumbers = document (R"({"zones": [1]})");
    EXPECT_TRUE (onlyNumbers.declaresZones);
    EXPECT_TRUE (onlyNumbers.zones.empty ());
}

TEST (InstrumentDocument, NoZonesDeclared)
{
    // An empty object, an empty array, an object in place of the array, a name in the wrong case,
    // and null. The last text also has a numeric format, which reads as empty.
    for (const char* text : {R"({})", R"({"zones": []})", R"({"zones": {"id": "a"}})", R"({"Zones": [{}]})",
                             R"({"zones": null, "format": 1})"})
    {
        const InstrumentDocument d = document (text);
        EXPECT_FALSE (d.declaresZones) << text;
        EXPECT_TRUE (d.zones.empty ());
        EXPECT_EQ (d.format, "");
    }
}

// The object inside the array is not searched for, and the refusal comes before anything is
// written to the result, so the earlier format survives.
TEST (InstrumentDocument, RootThatIsNotAnObjectIsRefusedAndLeavesTheResult)
{
    InstrumentDocument d;
    d.format = "kept";
    EXPECT_FALSE (readInstrumentDocument (treeOf (R"([{"zones": [{}]}])"), d));
    EXPECT_EQ (d.format, "kept");
}

} // namespace
} // namespace tevlo::test::banks
