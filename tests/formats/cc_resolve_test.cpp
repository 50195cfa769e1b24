/*
 * Checks how an incoming controller value becomes normalized parameter values. The first half
 * tests ccApplyNormalized, which applies a binding's curve and range to one value; the second half
 * drives ccResolve, which picks the matching bindings and applies their value mode and takeover.
 * Resolver keeps one map and one router state across its send calls, so within a test the order of
 * the values matters: toggle, pickup, scaled and relative results depend on what was sent before.
 * Expected results are mostly written as linear(cc), the value that a plain absolute controller
 * would give.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "formats/cc_resolve.h"
#include "processor/parameters.h"
#include "support/case_name.h"

namespace tevlo::test::formats
{
namespace
{

const tevlo_param_desc& gainRow ()
{
    return TEVLO_PARAMS[4]; // band1.gain, -30..30 dB
}

// Index 4 has to stay the row that gainRow returns, because linear combines the two. All other
// fields keep their defaults, which mean an absolute value, a linear curve and any channel.
CcBinding gainBinding (std::uint8_t cc = 10)
{
    CcBinding b;
    b.paramIndex = 4;
    b.cc = cc;
    return b;
}

// Goes through the function under test instead of computing cc / 127, so the resolver tests can
// compare with exact equality; the curve table checks the function itself.
double linear (int cc)
{
    return ccApplyNormalized (gainBinding (), gainRow (), cc);
}

struct CurveCase
{
    const char* name;
    std::uint8_t curve;
    int cc;
    double expected;
};

class CcCurves : public ::testing::TestWithParam<CurveCase>
{
};

TEST_P (CcCurves, ShapeTheControllerValue)
{
    CcBinding b = gainBinding ();
    b.curve = GetParam ().curve;
    // The expected values are computed in a different order of operations than the real ones, so
    // the last bits may differ.
    EXPECT_NEAR (ccApplyNormalized (b, gainRow (), GetParam ().cc), GetParam ().expected, 1e-12);
}

// All curves meet at 0 and 1, so only a value between the ends can tell them apart. Here x is
// about 0.5039, which gives 0.2540 for exp, 0.7099 for log and 0.5059 for the S curve.
const double x64 = 64.0 / 127.0;

INSTANTIATE_TEST_SUITE_P (Table, CcCurves,
                          ::testing::Values (CurveCase{"LinearBottom", CC_CURVE_LINEAR, 0, 0.0},
                                             CurveCase{"LinearTop", CC_CURVE_LINEAR, 127, 1.0},
                                             CurveCase{"LinearMiddle", CC_CURVE_LINEAR, 64, x64},
                                             CurveCase{"Exp", CC_CURVE_EXP, 64, x64* x64},
                                             CurveCase{"Log", CC_CURVE_LOG, 64, std::sqrt (x64)},
                                             CurveCase{"SCurve", CC_CURVE_S, 64, x64* x64*(3 - 2 * x64)},
                                             CurveCase{"UnknownCurveIsLinear", 9, 64, x64},
                                             CurveCase{"BelowRangeClamped", CC_CURVE_LINEAR, -5, 0.0},
                                             CurveCase{"AboveRangeClamped", CC_CURVE_LINEAR, 300, 1.0}),
                          CaseName{});

TEST (CcApplyNormalized, BindingRangeOverridesTheRowRange)
{
    CcBinding b = gainBinding ();
    b.hasMin = true;
    b.min = -6;
    b.hasMax = true;
    b.max = 6;
    // The row spans 60 dB from -30, so -6 dB is 24 / 60 = 0.4 and 6 dB is 36 / 60 = 0.6. The
    // result is a place in the row's range, not in the binding's. Below, controller 0 gives the
    // new minimum of 30 dB, the top of the row, hence 1.0.
    EXPECT_DOUBLE_EQ (ccApplyNormalized (b, gainRow (), 0), 0.4);
    EXPECT_DOUBLE_EQ (ccApplyNormalized (b, gainRow (), 127), 0.6);
    b.min = 30;
    b.max = 90; // beyond the row: clamped
    EXPECT_DOUBLE_EQ (ccApplyNormalized (b, gainRow (), 0), 1.0);
}

TEST (CcApplyNormalized, ListAndToggleRowsNormalizeByKind)
{
    // Works on a copy, so the shared parameter table keeps its values for the other tests.
    tevlo_param_desc list = gainRow ();
    list.kind = TEVLO_PARAM_LIST;
    list.labelCount = 4;
    list.min = 0;
    list.max = 3;
    CcBinding b = gainBinding ();
    EXPECT_DOUBLE_EQ (ccApplyNormalized (b, list, 127), 1.0);
    // A list is divided by labelCount - 1, here 3. The value 1.512 is not rounded to a whole entry
    // at this stage, so the result is about 0.504.
    EXPECT_DOUBLE_EQ (ccApplyNormalized (b, list, 64), (3.0 * 64 / 127) / 3.0);
    list.labelCount = 1;
    // With a single label the divisor would be 0; the result is 0 instead.
    EXPECT_EQ (ccApplyNormalized (b, list, 127), 0.0);

    tevlo_param_desc toggle = gainRow ();
    toggle.kind = TEVLO_PARAM_TOGGLE;
    toggle.min = 0;
    toggle.max = 1;
    // The switch point lies at the middle of the range: 64 / 127 is about 0.504 and turns on, 63 /
    // 127 is about 0.496 and turns off.
    EXPECT_EQ (ccApplyNormalized (b, toggle, 64), 1.0);
    EXPECT_EQ (ccApplyNormalized (b, toggle, 63), 0.0);
}

// Ignores the parameter index and returns the same number for any parameter. The user pointer must
// point to a double, which send provides with the address of current.
double readUser (void* user, std::uint32_t)
{
    return *static_cast<double*> (user);
}

// Holds what has to outlive a single call. A send does not write its result back to current, so a
// test that needs the parameter to move must set it itself.
struct Resolver
{
    CcMap map;
    CcRouterState state;
    double current = 0.0;
    bool withState = true;
    bool withRead = false;

    Resolver ()
    {
        map.count = 1;
        map.bindings[0] = gainBinding ();
    }
    CcBinding& binding () { return map.bindings[0]; }
    // The results for one incoming value on CC 10, channel 1.
    std::vector<CcResolution> send (int value, std::uint32_t capacity = 8, int channel = 1)
    {
        std::vector<CcResolution> out (capacity);
        const std::uint32_t n = ccResolve (map, 10, channel, value, withState ? &state : nullptr,
                                           withRead ? readUser : nullptr, &current, out.data (), capacity);
        // The resolver returns how many entries it filled, at most the capacity; the unused rest
        // is cut off.
        out.resize (n);
        return out;
    }
};

TEST (CcResolve, NothingWithoutRoomForResults)
{
    Resolver r;
    // The binding would match in both calls. A missing output array and a capacity of 0 are each
    // enough to give no results.
    EXPECT_EQ (ccResolve (r.map, 10, 1, 5, nullptr, nullptr, nullptr, nullptr, 4), 0u);
    CcResolution one;
    EXPECT_EQ (ccResolve (r.map, 10, 1, 5, nullptr, nullptr, nullptr, &one, 0), 0u);
}

TEST (CcResolve, AbsoluteValueMapsThroughTheBinding)
{
    Resolver r;
    auto out = r.send (64);
    ASSERT_EQ (out.size (), 1u);
    EXPECT_EQ (out[0].param, 4u);
    EXPECT_EQ (out[0].value, linear (64));
}

TEST (CcResolve, DisabledOtherChannelOrOtherCcGiveNothing)
{
    Resolver r;
    r.binding ().enabled = false;
    EXPECT_TRUE (r.send (64).empty ());
    r.binding ().enabled = true;
    r.binding ().channel = 2;
    EXPECT_TRUE (r.send (64, 8, 1).empty ());
    EXPECT_EQ (r.send (64, 8, 2).size (), 1u);
    r.binding ().channel = 0; // any channel
    EXPECT_EQ (r.send (64, 8, 16).size (), 1u);
    r.binding ().cc = 11;
    EXPECT_TRUE (r.send (64).empty ());
}

TEST (CcResolve, SeveralBindingsInSlotOrderUpToCapacity)
{
    Resolver r;
    r.map.count = 2;
    r.map.bindings[1] = gainBinding ();
    r.map.bindings[1].paramIndex = 30;
    // With room for one result, slot 0 wins and slot 1 is left out. The second send repeats the
    // value 10 and still gives results, because absolute mode does not wait for a change.
    auto one = r.send (10, 1);
    ASSERT_EQ (one.size (), 1u);
    EXPECT_EQ (one[0].param, 4u);
    auto both = r.send (10, 2);
    ASSERT_EQ (both.size (), 2u);
    EXPECT_EQ (both[1].param, 30u);
}

TEST (CcResolve, ToggleFlipsOnlyOnARiseAcross64)
{
    Resolver r;
    r.binding ().valueMode = CC_MODE_TOGGLE;
    // Traced through the four sends: 100 rises and fires, 110 is still high and gives nothing, 10
    // falls and only re-arms, and the next 100 rises and fires again.
    auto first = r.send (100);
    ASSERT_EQ (first.size (), 1u);
    EXPECT_EQ (first[0].value, 1.0); // no current value: the top end
    EXPECT_TRUE (r.send (110).empty ());
    EXPECT_TRUE (r.send (10).empty ());
    auto second = r.send (100);
    ASSERT_EQ (second.size (), 1u);
    EXPECT_EQ (second[0].value, 0.0); // the end farther from the last result
}

TEST (CcResolve, ToggleFromLowThenHighGivesOneResult)
{
    Resolver r;
    r.binding ().valueMode = CC_MODE_TOGGLE;
    // A low first value gives nothing but is remembered, so the 100 after it counts as one rise.
    EXPECT_TRUE (r.send (10).empty ());
    EXPECT_EQ (r.send (100).size (), 1u);
}

TEST (CcResolve, PickupWaitsUntilTheValueCrossesTheParameter)
{
    Resolver r;
    r.withRead = true;
    r.current = 0.25; // nearest CC value 32
    r.binding ().takeover = CC_TAKEOVER_PICKUP;
    // 100 and 90 are both above 32, so the parameter stays put and does not jump to the
    // controller.
    EXPECT_TRUE (r.send (100).empty ());
    EXPECT_TRUE (r.send (90).empty ());
    auto caught = r.send (20); // 32 lies between 90 and 20
    ASSERT_EQ (caught.size (), 1u);
    EXPECT_EQ (caught[0].value, linear (20));
    // Both 20 and 21 lie below 32, so this step crosses nothing. It passes only because the state
    // remembers that the binding was caught.
    auto after = r.send (21);
    ASSERT_EQ (after.size (), 1u);
    EXPECT_EQ (after[0].value, linear (21));
}

TEST (CcResolve, PickupCatchesOnTheMatchingValue)
{
    Resolver r;
    r.withRead = true;
    r.current = 0.25;
    r.binding ().takeover = CC_TAKEOVER_PICKUP;
    // An exact hit needs no previous value to cross from, so even the first one counts.
    EXPECT_EQ (r.send (32).size (), 1u);
}

// Pickup needs a remembered value to detect a crossing. With a null state there is none, and the
// value goes straight through instead of being held back for good.
TEST (CcResolve, PickupWithoutStateIsAbsolute)
{
    Resolver r;
    r.withRead = true;
    r.withState = false;
    r.current = 0.25;
    r.binding ().takeover = CC_TAKEOVER_PICKUP;
    auto out = r.send (100);
    ASSERT_EQ (out.size (), 1u);
    EXPECT_EQ (out[0].value, linear (100));
}

TEST (CcResolve, ScaledMovesFromTheCurrentValueInProportion)
{
    Resolver r;
    r.withRead = true;
    r.current = 0.25; // k = 32
    r.binding ().takeover = CC_TAKEOVER_SCALED;
    EXPECT_TRUE (r.send (100).empty ()); // no previous value yet
    auto out = r.send (110);             // d 10, span 27, room 95
    ASSERT_EQ (out.size (), 1u);
    // The controller used 10 of the 27 steps it had left above 100, so the parameter moves by the
    // same share of its 95: 32 + 35.19 = 67.19, which rounds to 67.
    const double x = (32 + 95.0 * 10 / 27) / 127;
    EXPECT_EQ (out[0].value, linear (static_cast<int> (std::round (x * 127))));
    EXPECT_TRUE (r.send (110).empty ()); // no movement
}

struct RelativeCase
{
    const char* name;
    std::uint8_t mode;
    int value;
    int expectedCc; // -1: nothing
};

class CcRelativeModes : public ::testing::TestWithParam<RelativeCase>
{
};

TEST_P (CcRelativeModes, StepFromTheNearestValue)
{
    Resolver r;
    r.withRead = true;
    // Starts from the parameter value of controller 40, so each expected number in the table is 40
    // plus the decoded step.
    r.current = linear (40);
    r.binding ().valueMode = GetParam ().mode;
    auto out = r.send (GetParam ().value);
    if (GetParam ().expectedCc < 0)
    {
        EXPECT_TRUE (out.empty ());
        return;
    }
    ASSERT_EQ (out.size (), 1u);
    EXPECT_EQ (out[0].value, linear (GetParam ().expectedCc));
}

// Each mode decodes the step differently. Signed bit: 64 marks upward, so 67 is +3 and 3 is -3.
// Binary offset: 64 is the centre, so 60 is -4. Two's complement in seven bits: 125 is 125 - 128 =
// -3, and 63 is the largest step up, giving 103. A step of 0 yields no result, and neither does an
// unknown mode, whereas an unknown curve falls back to linear.
INSTANTIATE_TEST_SUITE_P (
    Table, CcRelativeModes,
    ::testing::Values (RelativeCase{"SignedBitDown", CC_MODE_RELATIVE_SIGNED_BIT, 3, 37},
                       RelativeCase{"SignedBitUp", CC_MODE_RELATIVE_SIGNED_BIT, 67, 43},
                       RelativeCase{"SignedBitZero", CC_MODE_RELATIVE_SIGNED_BIT, 0, -1},
                       RelativeCase{"SignedBitSixtyFour", CC_MODE_RELATIVE_SIGNED_BIT, 64, -1},
                       RelativeCase{"BinaryOffsetUp", CC_MODE_RELATIVE_BINARY_OFFSET, 66, 42},
                       RelativeCase{"BinaryOffsetDown", CC_MODE_RELATIVE_BINARY_OFFSET, 60, 36},
                       RelativeCase{"BinaryOffsetCentre", CC_MODE_RELATIVE_BINARY_OFFSET, 64, -1},
                       RelativeCase{"TwosComplementUp", CC_MODE_RELATIVE_TWOS_COMPLEMENT, 5, 45},
                       RelativeCase{"TwosComplementDown", CC_MODE_RELATIVE_TWOS_COMPLEMENT, 125, 37},
                       RelativeCase{"StepClampedAtTop", CC_MODE_RELATIVE_TWOS_COMPLEMENT, 63, 103},
                       RelativeCase{"UnknownModeGivesNothing", 5, 70, -1}),
    CaseName{});

TEST (CcResolve, RelativeStepsFromTheLastResultWithoutAReadFunction)
{
    Resolver r;
    r.binding ().valueMode = CC_MODE_RELATIVE_BINARY_OFFSET;
    // With neither a read function nor an earlier result, the step starts at 0, so +2 gives 2. The
    // second step starts from that remembered result and gives 4.
    auto first = r.send (66);
    ASSERT_EQ (first.size (), 1u);
    EXPECT_EQ (first[0].value, linear (2));
    auto second = r.send (66);
    ASSERT_EQ (second.size (), 1u);
    EXPECT_EQ (second[0].value, linear (4));
}

TEST (CcResolve, StateFollowsTheMapItIsUsedWith)
{
    Resolver r;
    r.binding ().valueMode = CC_MODE_TOGGLE;
    ASSERT_EQ (r.send (100).size (), 1u);
    // The copy has the same bindings at another address, so it is the map's identity and not its
    // contents that decides whether the memory still applies.
    CcMap other = r.map;
    CcResolution out[2];
    // A different map clears the memory, so 100 counts as a fresh rise.
    EXPECT_EQ (ccResolve (other, 10, 1, 100, &r.state, nullptr, nullptr, out, 2), 1u);
    EXPECT_EQ (r.state.map, &other);
    EXPECT_EQ (out[0].value, 1.0);
}

} // namespace
} // namespace tevlo::test::formats
