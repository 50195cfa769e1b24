/*
 * Checks a fixed-capacity event list: events are added, counted, fetched by index and cleared. The
 * capacity is given at construction, and an event too many is refused instead of growing the list.
 */
#include "tools/vst3_hosting/event_list.h"

#include <gtest/gtest.h>

namespace tevlo::hosting
{
namespace
{

using namespace Steinberg;

Vst::Event noteOn (int32 offset, int16 pitch)
{
    Vst::Event e{};
    e.type = Vst::Event::kNoteOnEvent;
    e.sampleOffset = offset;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = 0.5f;
    return e;
}

TEST (EventList, KeepsEventsInOrderAdded)
{
    IPtr<EventList> list = owned (new EventList (4));
    Vst::Event a = noteOn (10, 60);
    // The second event has the earlier offset, 3 against 10, yet must stay at index 1: the list
    // keeps insertion order and does not sort by time.
    Vst::Event b = noteOn (3, 64);
    ASSERT_EQ (list->addEvent (a), kResultOk);
    ASSERT_EQ (list->addEvent (b), kResultOk);
    ASSERT_EQ (list->getEventCount (), 2);
    Vst::Event got{};
    ASSERT_EQ (list->getEvent (1, got), kResultOk);
    EXPECT_EQ (got.sampleOffset, 3);
    EXPECT_EQ (got.noteOn.pitch, 64);
}

TEST (EventList, RefusesBeyondCapacityAndOutOfRange)
{
    IPtr<EventList> list = owned (new EventList (1));
    Vst::Event e = noteOn (0, 60);
    ASSERT_EQ (list->addEvent (e), kResultOk);
    EXPECT_NE (list->addEvent (e), kResultOk);
    EXPECT_EQ (list->getEventCount (), 1);
    Vst::Event got{};
    // With one event stored, index 1 is the first invalid one.
    EXPECT_NE (list->getEvent (1, got), kResultOk);
    EXPECT_NE (list->getEvent (-1, got), kResultOk);
}

TEST (EventList, ClearMakesRoomAgain)
{
    IPtr<EventList> list = owned (new EventList (1));
    Vst::Event e = noteOn (0, 60);
    ASSERT_EQ (list->addEvent (e), kResultOk);
    // Clearing must free the slots as well as reset the count, or the next add would fail at
    // capacity 1.
    list->clear ();
    EXPECT_EQ (list->getEventCount (), 0);
    EXPECT_EQ (list->addEvent (e), kResultOk);
}

} // namespace
} // namespace tevlo::hosting
