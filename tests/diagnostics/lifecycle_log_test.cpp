/*
 * Checks a log of lifecycle events and its JSON form. Recording takes the next slot of a 256-entry
 * ring, stamps it with a sequence number and a time, and returns a reference through which the
 * caller adds up to six detail fields. Once the ring is full the oldest event is overwritten and
 * counted as dropped. Writers then turn one event, an array of events or the whole log into JSON,
 * and the tests feed them damaged values to show that the output stays valid.
 */
#include "diagnostics/lifecycle_log.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/strict_json.h"

namespace tevlo::test::diagnostics
{
namespace
{

using nlohmann::json;
using test::parsedJson;

std::string eventJson (const DiagnosticLifecycleEvent& e)
{
    std::string out;
    writeDiagnosticLifecycleEventJson (out, e);
    return out;
}

// The log is 256 events of ~650 bytes: keep it off the test's stack.
std::unique_ptr<DiagnosticLifecycleLog> makeLog ()
{
    return std::make_unique<DiagnosticLifecycleLog> ();
}

// The expected list is in enum order, so inserting or moving a kind breaks this test even if its
// name is right.
TEST (LifecycleKindNames, EveryKindRoundTripsThroughItsName)
{
    const char* expected[] = {"created",
                              "configured",
                              "activated",
                              "deactivated",
                              "reset",
                              "destroyed",
                              "editorOpened",
                              "editorClosed",
                              "editorError",
                              "stateSaved",
                              "stateRestored",
                              "presetLoaded",
                              "presetSaved",
                              "latencyChanged",
                              "tailChanged",
                              "tempoChanged",
                              "timeSignatureChanged",
                              "sampleRateChanged",
                              "blockSizeChanged",
                              "busLayoutChanged",
                              "processModeChanged",
                              "bypassChanged",
                              "ccMapChanged",
                              "stimulus",
                              "runtimeDiagnostic"};
    // Must stop the test on a mismatch, because the loop below indexes the array up to the kind
    // count.
    ASSERT_EQ (std::size (expected), kDiagnosticLifecycleKindCount);
    for (std::uint32_t k = 0; k < kDiagnosticLifecycleKindCount; ++k)
    {
        const auto kind = static_cast<DiagnosticLifecycleKind> (k);
        ASSERT_STREQ (diagnosticLifecycleKindName (kind), expected[k]);
        DiagnosticLifecycleKind back = DiagnosticLifecycleKind::created;
        ASSERT_TRUE (diagnosticLifecycleKindFromName (expected[k], back));
        EXPECT_EQ (back, kind);
    }
    // The 25 names use the values 0 to 24, so 25 is the first value without a name.
    EXPECT_EQ (diagnosticLifecycleKindName (static_cast<DiagnosticLifecycleKind> (25)), nullptr);
    EXPECT_EQ (diagnosticLifecycleKindName (static_cast<DiagnosticLifecycleKind> (255)), nullptr);
}

// Lookup is by whole name and case-sensitive: prefixes, trailing characters and null all fail. A
// failed lookup leaves the caller's kind untouched, so stimulus survives every attempt until the
// exact name is given.
TEST (LifecycleKindNames, OnlyExactNamesAreKnown)
{
    DiagnosticLifecycleKind kind = DiagnosticLifecycleKind::stimulus;
    for (const char* other : {"TempoChanged", "", "tempoChanged ", "tempo", "tempoChangedX"})
        EXPECT_FALSE (diagnosticLifecycleKindFromName (other, kind)) << other;
    EXPECT_FALSE (diagnosticLifecycleKindFromName (nullptr, kind));
    EXPECT_EQ (kind, DiagnosticLifecycleKind::stimulus);
    EXPECT_TRUE (diagnosticLifecycleKindFromName ("tempoChanged", kind));
    EXPECT_EQ (kind, DiagnosticLifecycleKind::tempoChanged);
}

TEST (LifecycleLogRing, StartsEmptyWithDefaultSlots)
{
    auto log = makeLog ();
    EXPECT_EQ (log->count, 0u);
    EXPECT_EQ (log->head, 0u);
    EXPECT_EQ (log->dropped, 0u);
    EXPECT_EQ (log->lastSeq, 0u);
    // Slot 17 stands for any unused slot: slots hold default events before anything is recorded,
    // with -1 meaning no frame.
    EXPECT_EQ (log->events[17].atFrame, -1);
    EXPECT_EQ (log->events[17].fieldCount, 0u);
    EXPECT_GT (log->epochNs, 0);
}

// Sequence numbers start at 1, and index 0 is the oldest event. The references stay comparable
// here because two records are far from filling the ring.
TEST (LifecycleLogRing, RecordsInOrderWithRisingTime)
{
    auto log = makeLog ();
    DiagnosticLifecycleEvent& first = log->record (DiagnosticLifecycleKind::created, -1);
    EXPECT_EQ (first.seq, 1u);
    EXPECT_GE (first.timeMs, 0.0);
    const DiagnosticLifecycleEvent& second = log->record (DiagnosticLifecycleKind::activated, 4800);
    EXPECT_EQ (second.seq, 2u);
    EXPECT_EQ (second.atFrame, 4800);
    EXPECT_GE (second.timeMs, first.timeMs);
    EXPECT_GE (log->nowMs (), second.timeMs);
    EXPECT_EQ (log->count, 2u);
    EXPECT_EQ (&log->at (0), &first);
    EXPECT_EQ (&log->at (1), &second);
    // Beyond the count: the oldest.
    EXPECT_EQ (&log->at (2), &first);
    EXPECT_EQ (&log->at (1000), &first);
}

// After 300 records, 300 - 256 = 44 are lost. The oldest survivor is number 45, which sits in slot
// 44, and that is where head points.
TEST (LifecycleLogRing, KeepsTheNewest256AndCountsTheRest)
{
    auto log = makeLog ();
    // The frame and the field both carry the loop number, which equals the sequence number, so a
    // slot can be matched to its record.
    for (int i = 1; i <= 300; ++i)
        log->record (DiagnosticLifecycleKind::tempoChanged, i).addNumber ("i", i);
    EXPECT_EQ (log->count, 256u);
    EXPECT_EQ (log->dropped, 44u);
    EXPECT_EQ (log->lastSeq, 300u);
    EXPECT_EQ (log->head, 44u);
    EXPECT_EQ (log->at (0).seq, 45u);
    EXPECT_EQ (log->at (255).seq, 300u);
    EXPECT_EQ (log->at (255).atFrame, 300);

    std::string out;
    ASSERT_TRUE (writeDiagnosticLifecycleReplayJson (out, *log));
    const json j = parsedJson (out);
    ASSERT_EQ (j["events"].size (), 256u);
    // The replay must unroll the ring from the oldest event, not in slot order, so the numbers run
    // from 45 to 300 without a gap.
    for (std::size_t i = 0; i < 256; ++i)
        ASSERT_EQ (j["events"][i]["seq"], 45 + i) << i;
    EXPECT_EQ (j["dropped"], 44);
    EXPECT_EQ (j["type"], "tevlo.lifecycle");
}

// One record plus 255 more fill all 256 slots, so the next one reuses slot 0. That slot held a
// field and frame 7, and both must be gone or old details would leak into the new event.
TEST (LifecycleLogRing, ReusedSlotStartsClean)
{
    auto log = makeLog ();
    log->record (DiagnosticLifecycleKind::created, 7).addString ("a", "b");
    for (int i = 0; i < 255; ++i)
        log->record (DiagnosticLifecycleKind::reset, -1);
    const DiagnosticLifecycleEvent& reused = log->record (DiagnosticLifecycleKind::stimulus, -1);
    EXPECT_EQ (&reused, &log->events[0]);
    EXPECT_EQ (reused.fieldCount, 0u);
    EXPECT_EQ (reused.atFrame, -1);
    EXPECT_EQ (reused.kind, DiagnosticLifecycleKind::stimulus);
}

// Four field types share the six places. A further add is dropped without an error and leaves the
// earlier fields as they are.
TEST (LifecycleFields, SeventhFieldIsIgnored)
{
    DiagnosticLifecycleEvent e;
    e.addNumber ("n", 1.5);
    e.addString ("s", "text");
    e.addBool ("b", true);
    e.addNull ("z");
    e.addNumber ("n2", 2);
    e.addBool ("b2", false);
    e.addString ("seventh", "x");
    ASSERT_EQ (e.fieldCount, 6u);
    // Compares parsed objects, so this checks names and values but not member order.
    EXPECT_EQ (parsedJson (eventJson (e))["detail"],
               json::parse (R"({"n":1.5,"s":"text","b":true,"z":null,"n2":2,"b2":false})"));
}

// Names keep 23 bytes and texts 63, leaving one byte for the terminator.
TEST (LifecycleFields, LongNamesAndTextsAreCut)
{
    DiagnosticLifecycleEvent e;
    const std::string name30 (30, 'n');
    const std::string text100 (100, 't');
    e.addString (name30.c_str (), text100.c_str ());
    EXPECT_EQ (std::string (e.fields[0].name), std::string (23, 'n'));
    EXPECT_EQ (std::string (e.fields[0].text), std::string (63, 't'));
    // A cut never splits a UTF-8 sequence: 62 bytes then a two-byte "é".
    const std::string accented = std::string (62, 'a') + "\xc3\xa9";
    // The text is 64 bytes long. A plain cut at 63 would keep only the first byte of the last
    // character, so the cut moves back to 62.
    e.addString ("u", accented.c_str ());
    EXPECT_EQ (std::string (e.fields[1].text), std::string (62, 'a'));
    // Null arguments still use up a field: it is a string field with an empty name and text.
    e.addString (nullptr, nullptr);
    EXPECT_STREQ (e.fields[2].name, "");
    EXPECT_STREQ (e.fields[2].text, "");
    EXPECT_EQ (e.fields[2].type, kLifecycleFieldString);
}

// Fixes member order, escaping and the treatment of special numbers by comparing raw text.
TEST (LifecycleEventJson, WritesTheExactText)
{
    DiagnosticLifecycleEvent e;
    e.seq = 3;
    e.timeMs = 12.5;
    e.atFrame = -1;
    e.kind = DiagnosticLifecycleKind::stateRestored;
    EXPECT_EQ (eventJson (e), R"({"seq":3,"timeMs":12.5,"kind":"stateRestored"})");

    // Frame 0 is a real position and is written; only the -1 above left the member out.
    e.atFrame = 0;
    e.addNumber ("stateBytes", 1063);
    e.addString ("source", "ui");
    e.addNumber ("nan", std::numeric_limits<double>::quiet_NaN ());
    // Repeats a field name on purpose. Fields are written as they come, without merging, which a
    // comparison of parsed objects would hide.
    e.addString ("source", "say \"hi\"\n");
    EXPECT_EQ (eventJson (e),
               "{\"seq\":3,\"timeMs\":12.5,\"atFrame\":0,\"kind\":\"stateRestored\",\"detail\":"
               "{\"stateBytes\":1063,\"source\":\"ui\",\"nan\":null,\"source\":\"say \\\"hi\\\"\\n\"}}");
}

// Sets fields directly to values the add methods would not produce. An infinite time becomes null,
// and a kind without a name is written as runtimeDiagnostic.
TEST (LifecycleEventJson, OutOfRangeValuesStayValidJson)
{
    DiagnosticLifecycleEvent e;
    e.timeMs = std::numeric_limits<double>::infinity ();
    e.kind = static_cast<DiagnosticLifecycleKind> (200);
    e.addNull ("a");
    e.fields[0].type = 9;                                         // unknown types write null
    e.fieldCount = 1000;                                          // never read past the six fields
    std::memset (e.fields[1].name, 'x', sizeof e.fields[1].name); // no terminator
    const json j = parsedJson (eventJson (e));
    EXPECT_TRUE (j["timeMs"].is_null ());
    EXPECT_EQ (j["kind"], "runtimeDiagnostic");
    // Six fields are written, but parsing merges the four empty names into one member. The
    // unterminated name gives all 24 bytes of its field.
    EXPECT_EQ (j["detail"].size (), 3u); // "a", the 24 x's, and "" for the four zeroed fields
    EXPECT_TRUE (j["detail"]["a"].is_null ());
    EXPECT_TRUE (j["detail"].contains (std::string (24, 'x')));
}

// A null array, a zero count and an empty log all return false and leave existing output alone.
TEST (LifecycleMessages, NothingToWriteWritesNothing)
{
    std::string out = "keep";
    DiagnosticLifecycleEvent e;
    EXPECT_FALSE (writeDiagnosticLifecycleJson (out, nullptr, 1, 0));
    EXPECT_FALSE (writeDiagnosticLifecycleJson (out, &e, 0, 0));
    auto log = makeLog ();
    EXPECT_FALSE (writeDiagnosticLifecycleReplayJson (out, *log));
    EXPECT_EQ (out, "keep");
}

TEST (LifecycleMessages, OneEventMessageAndDroppedMember)
{
    DiagnosticLifecycleEvent e[2];
    e[0].seq = 1;
    e[1].seq = 2;
    e[1].kind = DiagnosticLifecycleKind::editorOpened;
    std::string out;
    // Takes a pointer and a count, so a message can start at any element of an array. With nothing
    // dropped, the member is left out.
    ASSERT_TRUE (writeDiagnosticLifecycleJson (out, &e[1], 1, 0));
    EXPECT_EQ (out, R"({"type":"tevlo.lifecycle","events":[{"seq":2,"timeMs":0,"kind":"editorOpened"}]})");
    // Emptied so that the exact comparison below sees only the second message.
    out.clear ();
    ASSERT_TRUE (writeDiagnosticLifecycleJson (out, e, 2, 5));
    EXPECT_EQ (out, R"({"type":"tevlo.lifecycle","events":[{"seq":1,"timeMs":0,"kind":"created"},)"
                    R"({"seq":2,"timeMs":0,"kind":"editorOpened"}],"dropped":5})");
}

// The requested count is far beyond the 256 slots, so the cap keeps the writer inside the array.
// The log's own count is still 0 and plays no part, because this writer gets only the bare array.
TEST (LifecycleMessages, CountIsCappedAt256)
{
    auto log = makeLog ();
    std::string out;
    ASSERT_TRUE (writeDiagnosticLifecycleJson (out, log->events, 100000, 0));
    EXPECT_EQ (parsedJson (out)["events"].size (), 256u);
}

TEST (LifecycleMessages, ReplayOfAShortLogHasNoDroppedMember)
{
    auto log = makeLog ();
    log->record (DiagnosticLifecycleKind::created, -1);
    // The detail is added after the event is recorded, through the returned reference, and must
    // still appear in the replay.
    log->record (DiagnosticLifecycleKind::presetLoaded, -1).addString ("id", "flat");
    std::string out;
    ASSERT_TRUE (writeDiagnosticLifecycleReplayJson (out, *log));
    const json j = parsedJson (out);
    EXPECT_FALSE (j.contains ("dropped"));
    ASSERT_EQ (j["events"].size (), 2u);
    EXPECT_EQ (j["events"][1]["detail"]["id"], "flat");
    EXPECT_EQ (j["events"][1]["kind"], "presetLoaded");
}

} // namespace
} // namespace tevlo::test::diagnostics
