/*
 * Exercises a store that publishes copies of a controller map and keeps replaced ones until
 * readers have moved on. Publishing retires the previous copy with the current epoch, and it is
 * freed once the epoch is two ahead.
 */
#include <gtest/gtest.h>

#include "formats/cc_map_store.h"

namespace tevlo::test::formats
{
namespace
{

// Only the count is set; it serves as a label to tell maps apart.
CcMap mapWithCount (std::uint32_t n)
{
    CcMap m;
    m.count = n;
    return m;
}

TEST (CcMapStore, StartsAtTheBuiltInMap)
{
    CcMapStore store;
    EXPECT_EQ (store.acquire (), &store.builtIn);
    EXPECT_EQ (store.changed.load (), 0);
    EXPECT_TRUE (store.retired.empty ());
}

TEST (CcMapStore, PublishHandsReadersACopy)
{
    CcMapStore store;
    CcMap m = mapWithCount (3);
    ASSERT_TRUE (store.publish (m));
    // Changing the source afterwards must not show through the published map.
    m.count = 9;
    ASSERT_NE (store.acquire (), &store.builtIn);
    EXPECT_EQ (store.acquire ()->count, 3u);
    EXPECT_EQ (store.changed.load (), 1);
    EXPECT_TRUE (store.retired.empty ()); // the built-in map is never retired
}

TEST (CcMapStore, RetiredCopyIsFreedOnlyTwoEpochsLater)
{
    CcMapStore store;
    ASSERT_TRUE (store.publish (mapWithCount (1)));
    const CcMap* first = store.acquire ();
    ASSERT_TRUE (store.publish (mapWithCount (2)));
    ASSERT_EQ (store.retired.size (), 1u);
    EXPECT_EQ (store.retired[0].map, first);
    EXPECT_EQ (store.retired[0].epoch, 0u);
    store.advanceEpoch ();
    store.collect ();
    // One epoch later, 1 - 0 is below 2, so a reader may still hold the map.
    EXPECT_EQ (store.retired.size (), 1u);
    store.advanceEpoch ();
    store.collect ();
    EXPECT_TRUE (store.retired.empty ());
    EXPECT_EQ (store.acquire ()->count, 2u);
}

TEST (CcMapStore, ReclaimKeepsYoungerEntriesInOrder)
{
    CcMapStore store;
    ASSERT_TRUE (store.publish (mapWithCount (1)));
    ASSERT_TRUE (store.publish (mapWithCount (2))); // retires 1 at epoch 0
    store.advanceEpoch ();
    ASSERT_TRUE (store.publish (mapWithCount (3))); // retires 2 at epoch 1
    store.advanceEpoch ();
    // Publishing collects too: at epoch 2 the entry from epoch 0 goes, while the one from epoch 1
    // stays in front.
    ASSERT_TRUE (store.publish (mapWithCount (4))); // retires 3 at 2, frees 1
    ASSERT_EQ (store.retired.size (), 2u);
    EXPECT_EQ (store.retired[0].epoch, 1u);
    EXPECT_EQ (store.retired[1].epoch, 2u);
}

} // namespace
} // namespace tevlo::test::formats
