/*
 * Checks what is done with a snapshot of the host transport: writing it as JSON, deciding whether
 * two snapshots differ, reading one back from raw bytes, and passing many through a ring from
 * which only the newest is taken. The tests build facts by changing a few members of a default
 * one, so they also rest on those defaults, such as tempo 120 and 4/4. The writing and comparing
 * rules differ on purpose: loop points are hidden in the JSON without the loop capability, yet
 * still count in a comparison.
 */
#include "diagnostics/transport.h"

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/case_name.h"
#include "support/strict_json.h"

namespace tevlo::test::diagnostics
{
namespace
{

using nlohmann::json;
using test::parsedJson;

// Fixes the key order and the defaults as one literal text. The loop points are null because the
// fact has no loop capability.
TEST (TransportFactJson, DefaultFactWritesExactly)
{
    std::string out;
    writeDiagnosticTransportJson (out, TransportFact ());
    EXPECT_EQ (
        out,
        "{\"type\":\"tevlo.transport\",\"frame\":{\"atFrame\":0,\"source\":\"none\",\"state\":{\"playing\":"
        "false,"
        "\"recording\":false,\"looping\":false,\"tempo\":120,\"timeSignature\":{\"numerator\":4,"
        "\"denominator\":4},\"ppqPosition\":0,\"barPositionPpq\":0,\"loopStartPpq\":null,\"loopEndPpq\":null,"
        "\"sampleRate\":null,\"projectTimeSamples\":0},\"capabilities\":{\"tempo\":false,"
        "\"timeSignature\":false,\"position\":false,\"loop\":false,\"canSetTempo\":false}}}");
    parsedJson (out);
}

// Infinity and NaN have no JSON form and come out as null, even where the matching capability is
// set, as for the tempo and the loop end. The time signature shows the other side: its capability
// is false, yet 7 is still written.
TEST (TransportFactJson, FullFactAndNonFiniteValues)
{
    TransportFact f;
    f.atFrame = 96000;
    f.source = 1;
    f.playing = f.looping = f.hasTempo = f.hasLoop = f.canSetTempo = true;
    f.tempo = INFINITY;
    f.numerator = 7;
    f.denominator = 8;
    f.ppqPosition = 12.25;
    f.barPositionPpq = NAN;
    f.loopStartPpq = 4;
    f.loopEndPpq = NAN;
    f.sampleRate = 44100;
    f.projectTimeSamples = -5;
    std::string out;
    writeDiagnosticTransportJson (out, f);
    const json j = parsedJson (out);
    // parsedJson only records a failure and goes on, so this stops the test before a discarded
    // value is indexed.
    ASSERT_FALSE (j.is_discarded ()) << out;
    const json& fr = j["frame"];
    EXPECT_EQ (fr["atFrame"], 96000);
    EXPECT_EQ (fr["source"], "host");
    EXPECT_TRUE (fr["state"]["tempo"].is_null ());
    EXPECT_EQ (fr["state"]["timeSignature"]["numerator"], 7);
    EXPECT_EQ (fr["state"]["ppqPosition"], 12.25);
    EXPECT_TRUE (fr["state"]["barPositionPpq"].is_null ());
    EXPECT_EQ (fr["state"]["loopStartPpq"], 4);
    EXPECT_TRUE (fr["state"]["loopEndPpq"].is_null ());
    EXPECT_EQ (fr["state"]["sampleRate"], 44100);
    EXPECT_EQ (fr["state"]["projectTimeSamples"], -5);
    EXPECT_EQ (fr["capabilities"]["tempo"], true);
    EXPECT_EQ (fr["capabilities"]["timeSignature"], false);
    EXPECT_EQ (fr["capabilities"]["canSetTempo"], true);
    // Source 1 is written as "host" and 2 as "internal"; a number without a name, here 9, falls
    // back to "none". The text is emptied before each call so that the search can only meet the
    // latest output.
    f.source = 2;
    out.clear ();
    writeDiagnosticTransportJson (out, f);
    EXPECT_NE (out.find ("\"source\":\"internal\""), std::string::npos);
    f.source = 9;
    out.clear ();
    writeDiagnosticTransportJson (out, f);
    EXPECT_NE (out.find ("\"source\":\"none\""), std::string::npos);
}

// The numbers are set but hasLoop is not, so the writer must go by the flag and not by the values.
TEST (TransportFactJson, LoopValuesWithoutLoopCapabilityAreNull)
{
    TransportFact f;
    f.loopStartPpq = 1;
    f.loopEndPpq = 2;
    std::string out;
    writeDiagnosticTransportJson (out, f);
    EXPECT_NE (out.find ("\"loopStartPpq\":null,\"loopEndPpq\":null"), std::string::npos);
}

// Positions move on constantly while the transport plays; if they counted, nearly every snapshot
// would be a change. Four of them differ here without effect, then a tempo of 121 against the
// default 120 is enough.
TEST (TransportFactCompare, PositionsAreNotChangesButTempoIs)
{
    TransportFact a;
    TransportFact b;
    b.ppqPosition = 3;
    b.barPositionPpq = 2;
    b.atFrame = 99;
    b.projectTimeSamples = 1000;
    EXPECT_FALSE (a.differsFrom (b));
    b.tempo = 121;
    EXPECT_TRUE (a.differsFrom (b));
}

// One row of the table below: a label and a change to a single member. The lambdas capture
// nothing, which is what lets them convert to this plain function pointer.
struct FieldChange
{
    const char* name;
    void (*change) (TransportFact&);
};

using tevlo::test::PrintTo;

class TransportComparedMembers : public ::testing::TestWithParam<FieldChange>
{
};

// Only b is changed, and the comparison is asked both ways round, so a rule that notices a
// difference from one side only would fail.
TEST_P (TransportComparedMembers, EachComparedMemberCounts)
{
    TransportFact a;
    TransportFact b;
    GetParam ().change (b);
    EXPECT_TRUE (a.differsFrom (b));
    EXPECT_TRUE (b.differsFrom (a));
}

// Each row must set a value other than the default, or the two facts would be equal and the case
// would fail. A member newly added to the comparison needs a row here.
INSTANTIATE_TEST_SUITE_P (
    Table, TransportComparedMembers,
    ::testing::Values (FieldChange{"source", [] (TransportFact& f) { f.source = 1; }},
                       FieldChange{"playing", [] (TransportFact& f) { f.playing = true; }},
                       FieldChange{"recording", [] (TransportFact& f) { f.recording = true; }},
                       FieldChange{"looping", [] (TransportFact& f) { f.looping = true; }},
                       FieldChange{"hasTempo", [] (TransportFact& f) { f.hasTempo = true; }},
                       FieldChange{"hasTimeSignature", [] (TransportFact& f) { f.hasTimeSignature = true; }},
                       FieldChange{"hasPosition", [] (TransportFact& f) { f.hasPosition = true; }},
                       FieldChange{"hasLoop", [] (TransportFact& f) { f.hasLoop = true; }},
                       FieldChange{"canSetTempo", [] (TransportFact& f) { f.canSetTempo = true; }},
                       FieldChange{"numerator", [] (TransportFact& f) { f.numerator = 3; }},
                       FieldChange{"denominator", [] (TransportFact& f) { f.denominator = 8; }},
                       FieldChange{"loopStart", [] (TransportFact& f) { f.loopStartPpq = 1; }},
                       FieldChange{"loopEnd", [] (TransportFact& f) { f.loopEndPpq = 1; }},
                       FieldChange{"sampleRate", [] (TransportFact& f) { f.sampleRate = 48000; }},
                       FieldChange{"nanTempo", [] (TransportFact& f) { f.tempo = NAN; }}),
    CaseName{});

// By IEEE rules NaN is unequal to everything, itself included, so a fact holding one counts as
// changed even against an identical copy.
TEST (TransportFactCompare, NanDiffersEvenFromItself)
{
    TransportFact a;
    a.sampleRate = NAN;
    EXPECT_TRUE (a.differsFrom (a));
}

// A bool whose byte is neither 0 nor 1 must not be read as a bool, so the reader has to turn any
// nonzero flag byte into 1. A wrong size or a null pointer is refused and leaves the target as it
// was.
TEST (TransportFactImage, ExactSizeOnlyAndFlagBytesNormalised)
{
    TransportFact f;
    f.atFrame = 42;
    f.tempo = 90;
    unsigned char image[sizeof (TransportFact)];
    // The byte offsets used below depend on this layout, so a change in size stops the build here.
    static_assert (sizeof image == 88);
    std::memcpy (image, &f, sizeof image);
    image[9] = 0x7F;  // playing
    image[16] = 0xFF; // canSetTempo
    TransportFact got;
    EXPECT_FALSE (readTransportFactImage (image, 87, got));
    EXPECT_FALSE (readTransportFactImage (nullptr, 88, got));
    EXPECT_EQ (got.atFrame, 0u);
    ASSERT_TRUE (readTransportFactImage (image, 88, got));
    EXPECT_EQ (got.atFrame, 42u);
    EXPECT_EQ (got.tempo, 90.0);
    // Copying the bytes out shows what is really stored; reading the members as bool could hide a
    // leftover 0x7F or 0xFF.
    unsigned char back[88];
    std::memcpy (back, &got, sizeof back);
    EXPECT_EQ (back[9], 1);
    EXPECT_EQ (back[16], 1);
    EXPECT_EQ (back[10], 0);
}

// The frame number serves as a tag that tells which push a drained fact came from.
TransportFact numbered (std::uint64_t n)
{
    TransportFact f;
    f.atFrame = n;
    return f;
}

// The ring holds 32 facts, so 40 pushes lose 40 - 32 = 8. One drain hands over the newest and
// empties the ring, hence the second finds nothing. The drop count is a running total: draining
// does not reset it, and push 41 finds room and leaves it at 8.
TEST (TransportRing, FortyPushesDropEightAndDrainTheNewest)
{
    DiagnosticTransportRing ring;
    TransportFact out;
    EXPECT_FALSE (ring.drainLatest (out));
    for (std::uint64_t n = 1; n <= 40; ++n)
        ring.push (numbered (n));
    EXPECT_EQ (ring.dropped (), 8u);
    ASSERT_TRUE (ring.drainLatest (out));
    EXPECT_EQ (out.atFrame, 40u);
    EXPECT_FALSE (ring.drainLatest (out));
    ring.push (numbered (41));
    ASSERT_TRUE (ring.drainLatest (out));
    EXPECT_EQ (out.atFrame, 41u);
    EXPECT_EQ (ring.dropped (), 8u);
}

// Pins the exact limit: all 32 places are usable, with none kept free to tell a full ring from an
// empty one, and the 33rd push is the first to lose a fact.
TEST (TransportRing, ThirtyTwoUnreadFactsDropNothing)
{
    DiagnosticTransportRing ring;
    for (std::uint64_t n = 1; n <= 32; ++n)
        ring.push (numbered (n));
    EXPECT_EQ (ring.dropped (), 0u);
    ring.push (numbered (33));
    EXPECT_EQ (ring.dropped (), 1u);
}

} // namespace
} // namespace tevlo::test::diagnostics
