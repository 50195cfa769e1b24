/*
 * Tests the host's containers for parameter automation: a queue holds the points of one parameter
 * sorted by sample offset, and a set of changes holds one queue per parameter id. Both have
 * capacities fixed at construction and refuse what does not fit. The queue tests compare the full
 * point list after a series of adds, while the tests of the set check indices, returned pointers
 * and reuse after clearing.
 */
#include "support/case_name.h"
#include "tools/vst3_hosting/parameter_changes.h"

#include <gtest/gtest.h>

#include <vector>

namespace tevlo::hosting
{
namespace
{

using tevlo::test::CaseName;
using namespace Steinberg;
using Steinberg::Vst::ParamValue;

struct Point
{
    int32 offset;
    ParamValue value;
    // Values are compared exactly, which works because points are stored and read back without
    // arithmetic.
    bool operator== (const Point&) const = default;
};

// Reads a queue back through its public interface. A failed read is reported but does not stop the
// loop, so the list still has one entry per counted point.
std::vector<Point> pointsOf (Vst::IParamValueQueue& queue)
{
    std::vector<Point> out;
    for (int32 i = 0; i < queue.getPointCount (); ++i)
    {
        Point p{};
        EXPECT_EQ (queue.getPoint (i, p.offset, p.value), kResultTrue);
        out.push_back (p);
    }
    return out;
}

// The adds are applied in the order given; expected is the queue's content afterwards, in offset
// order.
struct QueueCase
{
    const char* name;
    std::vector<Point> added;
    std::vector<Point> expected;
};

class QueueOrdering : public ::testing::TestWithParam<QueueCase>
{
};

TEST_P (QueueOrdering, KeepsPointsSortedByOffsetAndReplacesSameOffset)
{
    IPtr<ParamValueQueue> queue = owned (new ParamValueQueue (8));
    queue->reset (7);
    for (const Point& p : GetParam ().added)
    {
        // Starts at an impossible index, so a call that forgets to set it is caught by the
        // getPoint below.
        int32 index = -1;
        ASSERT_EQ (queue->addPoint (p.offset, p.value, index), kResultTrue);
        int32 at = 0;
        ParamValue v = 0;
        // The index is where the point ended up, not how many were added: with 20 added first,
        // adding offset 0 must return index 0.
        ASSERT_EQ (queue->getPoint (index, at, v), kResultTrue);
        EXPECT_EQ (at, p.offset) << "index returned must name the point just written";
        EXPECT_EQ (v, p.value);
    }
    EXPECT_EQ (pointsOf (*queue), GetParam ().expected);
    EXPECT_EQ (queue->getParameterId (), 7u);
}

// In ReplaceInMiddle the fourth add hits offset 8 again, so 0.5 becomes 0.25 and three points
// remain.
INSTANTIATE_TEST_SUITE_P (
    Cases, QueueOrdering,
    ::testing::Values (
        QueueCase{"InOrder", {{0, 0.1}, {10, 0.2}, {20, 0.3}}, {{0, 0.1}, {10, 0.2}, {20, 0.3}}},
        QueueCase{"OutOfOrder", {{20, 0.3}, {0, 0.1}, {10, 0.2}}, {{0, 0.1}, {10, 0.2}, {20, 0.3}}},
        QueueCase{"SameOffsetReplaces", {{5, 0.1}, {5, 0.9}}, {{5, 0.9}}},
        QueueCase{
            "ReplaceInMiddle", {{0, 0.0}, {8, 0.5}, {16, 1.0}, {8, 0.25}}, {{0, 0.0}, {8, 0.25}, {16, 1.0}}}),
    CaseName{});

TEST (ParamValueQueue, RefusesPointsBeyondCapacityButStillReplaces)
{
    IPtr<ParamValueQueue> queue = owned (new ParamValueQueue (2));
    queue->reset (1);
    int32 index = 0;
    ASSERT_EQ (queue->addPoint (0, 0.0, index), kResultTrue);
    ASSERT_EQ (queue->addPoint (4, 0.4, index), kResultTrue);
    // Both slots are taken, so a new offset is refused, while offset 4 already has a slot and can
    // still change its value.
    EXPECT_EQ (queue->addPoint (8, 0.8, index), kResultFalse);
    EXPECT_EQ (queue->addPoint (4, 0.5, index), kResultTrue);
    EXPECT_EQ (pointsOf (*queue), (std::vector<Point>{{0, 0.0}, {4, 0.5}}));
}

TEST (ParamValueQueue, RefusesNegativeOffsetsAndBadIndices)
{
    IPtr<ParamValueQueue> queue = owned (new ParamValueQueue (4));
    queue->reset (1);
    int32 index = 0;
    EXPECT_NE (queue->addPoint (-1, 0.5, index), kResultTrue);
    int32 offset = 0;
    ParamValue value = 0;
    // The refused add left the queue empty, so even index 0 is out of range.
    EXPECT_NE (queue->getPoint (0, offset, value), kResultTrue);
    EXPECT_NE (queue->getPoint (-1, offset, value), kResultTrue);
}

TEST (ParameterChanges, OneQueuePerIdInOrderOfFirstUse)
{
    IPtr<ParameterChanges> changes = owned (new ParameterChanges (4, 4));
    int32 index = -1;
    Vst::IParamValueQueue* a = changes->addParameterData (10, index);
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (index, 0);
    Vst::IParamValueQueue* b = changes->addParameterData (3, index);
    ASSERT_NE (b, nullptr);
    EXPECT_EQ (index, 1);
    // Asking for id 10 again must return the same queue and index 0 rather than open a second one.
    EXPECT_EQ (changes->addParameterData (10, index), a);
    EXPECT_EQ (index, 0);
    EXPECT_EQ (changes->getParameterCount (), 2);
    EXPECT_EQ (changes->getParameterData (1), b);
    EXPECT_EQ (changes->getParameterData (2), nullptr);
    EXPECT_EQ (changes->getParameterData (-1), nullptr);
}

TEST (ParameterChanges, RefusesQueuesBeyondCapacity)
{
    IPtr<ParameterChanges> changes = owned (new ParameterChanges (2, 4));
    int32 index = 0;
    EXPECT_NE (changes->addParameterData (1, index), nullptr);
    EXPECT_NE (changes->addParameterData (2, index), nullptr);
    EXPECT_EQ (changes->addParameterData (3, index), nullptr);
    EXPECT_EQ (changes->getParameterCount (), 2);
}

TEST (ParameterChanges, ClearEmptiesQueuesForReuse)
{
    IPtr<ParameterChanges> changes = owned (new ParameterChanges (2, 4));
    ASSERT_TRUE (changes->add (1, 0, 0.5));
    ASSERT_TRUE (changes->add (1, 9, 0.75));
    changes->clear ();
    EXPECT_EQ (changes->getParameterCount (), 0);
    ASSERT_TRUE (changes->add (2, 3, 0.25));
    ASSERT_EQ (changes->getParameterCount (), 1);
    Vst::IParamValueQueue* queue = changes->getParameterData (0);
    // Index 0 now belongs to id 2 and holds just its own point; those at offsets 0 and 9 from the
    // earlier use must be gone.
    EXPECT_EQ (queue->getParameterId (), 2u);
    EXPECT_EQ (pointsOf (*queue), (std::vector<Point>{{3, 0.25}}));
}

TEST (ParameterChanges, LastValueIsTheLatestOffset)
{
    IPtr<ParameterChanges> changes = owned (new ParameterChanges (2, 4));
    // The later offset is added first, so taking the most recently added value would give 0.1
    // instead of 0.9.
    changes->add (5, 100, 0.9);
    changes->add (5, 10, 0.1);
    ParamValue value = 0;
    ASSERT_TRUE (changes->lastValue (5, value));
    EXPECT_EQ (value, 0.9);
    EXPECT_FALSE (changes->lastValue (6, value));
}

TEST (ParameterChanges, QueriesForTheInterface)
{
    IPtr<ParameterChanges> changes = owned (new ParameterChanges (1, 1));
    void* obj = nullptr;
    ASSERT_EQ (changes->queryInterface (Vst::IParameterChanges::iid, &obj), kResultOk);
    // The cast matters because a base interface can sit at a different address from the object
    // itself.
    EXPECT_EQ (obj, static_cast<Vst::IParameterChanges*> (changes.get ()));
    // A successful queryInterface hands out a reference of its own, which has to be given back.
    static_cast<Vst::IParameterChanges*> (obj)->release ();
}

} // namespace
} // namespace tevlo::hosting
