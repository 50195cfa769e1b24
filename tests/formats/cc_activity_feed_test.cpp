/*
 * Drives a feed that keeps the latest value per controller until drain copies it out, at most once
 * per 33 ms for each controller. Times are passed in by hand, so no test has to wait.
 */
#include <gtest/gtest.h>

#include "formats/cc_activity_feed.h"

namespace tevlo::test::formats
{
namespace
{

TEST (CcActivityFeed, DrainReportsEachCcAtMostOncePer33Ms)
{
    CcActivityFeed feed;
    CcActivityRecord out[4];
    feed.record (7, 1, 10);
    feed.record (7, 1, 20); // replaces the pending entry
    EXPECT_EQ (feed.dirty.load (), 1);
    ASSERT_EQ (feed.drain (1000, out, 4), 1u);
    EXPECT_EQ (out[0].cc, 7);
    EXPECT_EQ (out[0].channel, 1);
    EXPECT_EQ (out[0].value, 20);
    EXPECT_EQ (feed.dirty.load (), 0);

    feed.record (7, 2, 30);
    EXPECT_EQ (feed.drain (1010, out, 4), 0u); // within 33 ms
    EXPECT_EQ (feed.dirty.load (), 1);
    // 1033 is exactly 33 ms after the report at 1000, so the bound is inclusive. The held-back
    // entry was delayed, not lost.
    ASSERT_EQ (feed.drain (1033, out, 4), 1u);
    EXPECT_EQ (out[0].value, 30);
    EXPECT_EQ (out[0].channel, 2);
}

TEST (CcActivityFeed, CapacityLeavesTheRestPending)
{
    CcActivityFeed feed;
    for (int cc = 0; cc < 5; ++cc)
        feed.record (cc, 1, cc + 100);
    CcActivityRecord out[2];
    ASSERT_EQ (feed.drain (1000, out, 2), 2u);
    EXPECT_EQ (out[0].cc, 0);
    EXPECT_EQ (out[1].cc, 1);
    EXPECT_EQ (out[1].value, (101 & 0x7F));
    // Controllers 2 to 4 are still waiting, so the flag must stay set. The two calls without
    // usable output below must not consume them.
    EXPECT_EQ (feed.dirty.load (), 1);
    EXPECT_EQ (feed.drain (1000, nullptr, 2), 0u);
    EXPECT_EQ (feed.drain (1000, out, 0), 0u);
    ASSERT_EQ (feed.drain (1000, out, 2), 2u);
    EXPECT_EQ (out[0].cc, 2);
}

TEST (CcActivityFeed, OutOfRangeCcIgnoredAndFieldsMasked)
{
    CcActivityFeed feed;
    feed.record (-1, 1, 1);
    feed.record (128, 1, 1);
    EXPECT_EQ (feed.dirty.load (), 0);
    feed.record (127, 0x1FF, 0xFF);
    // The value is cut to 7 bits and the channel to 8, then shifted up by 8. Bit 16 marks the slot
    // as pending, giving 0x1FF7F.
    EXPECT_EQ (feed.slots[127].load (), 0x7Fu | (0xFFu << 8) | 0x10000u);
}

TEST (CcActivityFeed, ClockIsMonotonicMilliseconds)
{
    const auto a = CcActivityFeed::nowMs ();
    const auto b = CcActivityFeed::nowMs ();
    // Equality is allowed because both calls can fall within the same millisecond.
    EXPECT_LE (a, b);
    EXPECT_GT (a, 0);
}

} // namespace
} // namespace tevlo::test::formats
