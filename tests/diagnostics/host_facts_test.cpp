/*
 * Checks a fixed-size record of host facts and the functions that carry it around: adding buses,
 * writing it as JSON, copying it in from a raw byte image, and comparing two records. Most tests
 * start from one shared two-bus setup, change a few fields and compare the exact text or the
 * parsed result. The comparison tests feed the same before and after pair to the delta writer and
 * to the function that names the change, because the two follow separate rules and can disagree.
 * Two table-driven suites cover the numeric codes and the order in which changes are named.
 */
#include "diagnostics/host_facts.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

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

// The baseline that the full-text, image and comparison tests build on. Fields not set here keep
// their defaults, so processMode is 0, tailKind is 0 and lastBlockFrames is -1.
HostFacts configured ()
{
    HostFacts f;
    f.sampleRate = 48000.0;
    f.maxBlockFrames = 512;
    f.addBus ("in0", true, 2, true, "stereo");
    f.addBus ("out0", false, 2, true, "stereo");
    return f;
}

// Pins the byte layout as well as the values. Adding, resizing or reordering a field moves the
// size or the two offsets below, so this test has to change along with the struct.
TEST (HostFactsRecord, DefaultsAndImageAreZeroedExceptTwoFields)
{
    const HostFacts f;
    EXPECT_EQ (sizeof f, 1312u);
    EXPECT_EQ (f.lastBlockFrames, -1);
    EXPECT_EQ (f.sampleSize, 32u);
    std::vector<unsigned char> image (sizeof f);
    std::memcpy (image.data (), &f, sizeof f);
    // Every byte but those of lastBlockFrames (724..727) and sampleSize (732..735) is zero, padding included.
    for (std::size_t i = 0; i < image.size (); ++i)
    {
        // Skips the two four-byte fields whose defaults are not zero: -1 and 32.
        if ((i >= 724 && i < 728) || (i >= 732 && i < 736))
            continue;
        ASSERT_EQ (image[i], 0) << "byte " << i;
    }
}

// Shows which members are always present. Empty host texts, the zero validator code, the -1 block
// size, the zero internal rate and the unknown bypass state leave no member at all, whereas a zero
// sample rate and an empty bus list are still written.
TEST (HostFactsRecord, DefaultFactsWriteExactly)
{
    std::string out;
    writeDiagnosticHostJson (out, HostFacts ());
    EXPECT_EQ (out, "{\"sampleRate\":0,\"maxBlockFrames\":0,\"processMode\":\"realtime\",\"sampleSize\":32,"
                    "\"latencySamples\":0,\"tailSamples\":\"unreported\",\"buses\":[]}");
}

// Compares text rather than parsed JSON because member order is part of the expectation, with
// bypassed coming after the bus array. The quotes inside hostPath check escaping.
TEST (HostFactsRecord, FullFactsWriteEveryMemberInOrder)
{
    HostFacts f = configured ();
    std::strcpy (f.hostName, "Ardour");
    std::strcpy (f.hostVersion, "7.3");
    std::strcpy (f.hostPath, "/usr/bin/\"ardour\"");
    f.validatorHost = 1;
    f.lastBlockFrames = 256;
    f.processMode = 1;
    f.sampleSize = 64;
    f.latencySamples = 35;
    // Kind 1 makes the writer use the number in tailSamples; the other kinds are written as words.
    f.tailKind = 1;
    f.tailSamples = 4800;
    f.internalSampleRate = 48000.0;
    f.bypassKnown = 1;
    f.bypassed = 1;
    // A null layout leaves out the layout member for this bus, and the third addBus call lands
    // after the two baseline buses.
    f.addBus ("aux", true, 1, false, nullptr);
    std::string out;
    writeDiagnosticHostJson (out, f);
    EXPECT_EQ (
        out,
        "{\"hostName\":\"Ardour\",\"hostVersion\":\"7.3\",\"hostPath\":\"/usr/bin/\\\"ardour\\\"\","
        "\"validatorHost\":\"pluginval\",\"sampleRate\":48000,\"maxBlockFrames\":512,\"lastBlockFrames\":256,"
        "\"processMode\":\"offline\",\"sampleSize\":64,\"latencySamples\":35,\"tailSamples\":4800,"
        "\"internalSampleRate\":48000,\"buses\":["
        "{\"id\":\"in0\",\"direction\":\"input\",\"channels\":2,\"active\":true,\"layout\":\"stereo\"},"
        "{\"id\":\"out0\",\"direction\":\"output\",\"channels\":2,\"active\":true,\"layout\":\"stereo\"},"
        "{\"id\":\"aux\",\"direction\":\"input\",\"channels\":1,\"active\":false}],\"bypassed\":true}");
    // The exact comparison already fixes the text; parsing it as well shows that the expected
    // string is itself valid JSON.
    parsedJson (out);
}

// One row of numeric codes with the texts they must produce.
struct EnumText
{
    // The codes are int so that PrintTo shows digits; a std::uint8_t would be streamed as a
    // character. The test narrows them when it fills the record.
    int tailKind;
    int processMode;
    int validator;
    const char* tail;
    const char* mode;
    const char* validatorName; // null: member absent
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// EnumText. Without it a failing row would be shown as raw bytes.
void PrintTo (const EnumText& c, std::ostream* os)
{
    *os << "tail " << c.tailKind << ", mode " << c.processMode << ", validator " << c.validator;
}

class HostFactsEnumTexts : public ::testing::TestWithParam<EnumText>
{
};

// Sets all three codes on an otherwise default record and checks each resulting member on its own.
TEST_P (HostFactsEnumTexts, NamesEachValue)
{
    const EnumText& c = GetParam ();
    HostFacts f;
    f.tailKind = static_cast<std::uint8_t> (c.tailKind);
    // Set for every row, so that rows of kind 0, 2 and 3 also prove that the number is ignored
    // unless the kind is 1.
    f.tailSamples = 7;
    f.processMode = static_cast<std::uint8_t> (c.processMode);
    f.validatorHost = static_cast<std::uint8_t> (c.validator);
    std::string out;
    writeDiagnosticHostJson (out, f);
    const json j = parsedJson (out);
    // The tail column holds text only, so "7" stands for the JSON number 7. Comparing it as a
    // string would fail, since the writer emits a number for kind 1.
    if (std::strcmp (c.tail, "7") == 0)
        EXPECT_EQ (j["tailSamples"], 7);
    else
        EXPECT_EQ (j["tailSamples"], c.tail);
    EXPECT_EQ (j["processMode"], c.mode);
    if (c.validatorName)
        EXPECT_EQ (j["validatorHost"], c.validatorName);
    else
        EXPECT_FALSE (j.contains ("validatorHost"));
}

// Codes past the known range fall back instead of failing: tail 3 reads as unreported and mode 3
// as realtime, while validator 3 is still a real name. Validator codes run from 1 to 5; 0 and 6
// leave the member out.
INSTANTIATE_TEST_SUITE_P (Table, HostFactsEnumTexts,
                          ::testing::Values (EnumText{0, 0, 0, "unreported", "realtime", nullptr},
                                             EnumText{1, 1, 1, "7", "offline", "pluginval"},
                                             EnumText{2, 2, 2, "infinite", "prefetch", "clap-validator"},
                                             EnumText{3, 3, 3, "unreported", "realtime", "auval"},
                                             EnumText{0, 0, 4, "unreported", "realtime",
                                                      "steinberg-validator"},
                                             EnumText{0, 0, 5, "unreported", "realtime", "tevlo-probe"},
                                             EnumText{0, 0, 6, "unreported", "realtime", nullptr}),
                          [] (const ::testing::TestParamInfo<EnumText>& info)
                          {
                              // GoogleTest needs unique names made of letters and digits. The
                              // three codes together give that, for example Tail0Mode0Validator4.
                              return "Tail" + std::to_string (info.param.tailKind) + "Mode" +
                                     std::to_string (info.param.processMode) + "Validator" +
                                     std::to_string (info.param.validator);
                          });

// Covers the fixed capacities: eight buses, 31 characters of id and 23 of layout, each text
// leaving one byte for its terminator.
TEST (HostFactsRecord, NinthBusIsIgnoredAndTextsAreCut)
{
    HostFacts f;
    const std::string longId (40, 'i');
    const std::string longLayout (30, 'l');
    // The channel count equals the loop index, so it identifies the bus. Index 7 must be in the
    // last slot, and the call with index 8 must change nothing.
    for (int i = 0; i < 9; ++i)
        f.addBus (longId.c_str (), i % 2 == 0, i, true, longLayout.c_str ());
    EXPECT_EQ (f.busCount, 8u);
    EXPECT_EQ (std::string (f.buses[0].id), std::string (31, 'i'));
    EXPECT_EQ (std::string (f.buses[0].layout), std::string (23, 'l'));
    EXPECT_EQ (f.buses[7].channels, 7);
    // A full list also ignores null texts, and the count stays at 8.
    f.addBus (nullptr, false, 1, false, nullptr);
    EXPECT_EQ (f.busCount, 8u);
}

// A null id or layout is accepted and stored as an empty string, and the bus still takes a slot.
TEST (HostFactsRecord, NullTextsGiveEmptyFields)
{
    HostFacts f;
    f.addBus (nullptr, false, 2, true, nullptr);
    EXPECT_STREQ (f.buses[0].id, "");
    EXPECT_STREQ (f.buses[0].layout, "");
}

// An image is accepted only when its size equals that of the record. On acceptance the texts are
// terminated and the bus count is limited, so later code can use both as they are.
TEST (HostFactsImage, OnlyAnExactSizeIsTakenAndFieldsAreForcedToEnd)
{
    HostFacts sent = configured ();
    std::vector<unsigned char> image (sizeof sent);
    std::memcpy (image.data (), &sent, sizeof sent);

    HostFacts got;
    // One byte short, zero bytes and a null pointer are all refused. The default sample rate
    // checked afterwards shows that a refused image did not set it.
    EXPECT_FALSE (readHostFactsImage (image.data (), image.size () - 1, got));
    EXPECT_FALSE (readHostFactsImage (image.data (), 0, got));
    EXPECT_FALSE (readHostFactsImage (nullptr, sizeof sent, got));
    EXPECT_EQ (got.sampleRate, 0.0);

    ASSERT_TRUE (readHostFactsImage (image.data (), image.size (), got));
    // A well-formed image comes through byte for byte, so forcing terminators changes nothing in
    // texts that already end within their field.
    EXPECT_EQ (std::memcmp (&got, &sent, sizeof got), 0);

    // A hostile image: no terminators anywhere and a bus count of 1000.
    std::memset (image.data (), 'A', 704);
    // The bytes go through a record so that the bus texts and the count can be set by field name
    // instead of by offset, and are then copied back into the image.
    HostFacts hostile;
    std::memcpy (&hostile, image.data (), sizeof hostile);
    for (HostBusFact& b : hostile.buses)
    {
        std::memset (b.id, 'B', sizeof b.id);
        std::memset (b.layout, 'C', sizeof b.layout);
    }
    hostile.busCount = 1000;
    std::memcpy (image.data (), &hostile, sizeof hostile);
    ASSERT_TRUE (readHostFactsImage (image.data (), image.size (), got));
    EXPECT_EQ (got.busCount, 8u);
    // Only the last byte of each field is replaced by a terminator: 128 bytes leave 127
    // characters, 512 leave 511 and 24 leave 23.
    EXPECT_EQ (std::strlen (got.hostName), 127u);
    EXPECT_EQ (std::strlen (got.hostPath), 511u);
    EXPECT_EQ (std::strlen (got.buses[7].layout), 23u);
    std::string out;
    writeDiagnosticHostJson (out, got);
    const json j = parsedJson (out);
    EXPECT_EQ (j["buses"].size (), 8u);
    EXPECT_EQ (j["buses"][0]["id"].get<std::string> (), std::string (31, 'B'));
}

// The writer keeps its own bounds and does not depend on the image reader. With no terminator it
// emits all 128 bytes of hostName, where the reader would have cut it to 127, and a bus count of
// 200 still gives eight entries.
TEST (HostFactsWriters, UnterminatedFieldsNeverReadPastTheirField)
{
    HostFacts f;
    std::memset (f.hostName, 'n', sizeof f.hostName);
    f.busCount = 200;
    std::string out;
    writeDiagnosticHostJson (out, f);
    const json j = parsedJson (out);
    EXPECT_EQ (j["hostName"].get<std::string> (), std::string (128, 'n'));
    EXPECT_EQ (j["buses"].size (), 8u);
}

// Host name and validator are not part of the comparison. With nothing else changed, both writers
// return false and leave the output string as it was, and the kind is null.
TEST (HostFactsDelta, HostIdentityAloneIsNoChange)
{
    HostFacts before = configured ();
    HostFacts after = before;
    std::strcpy (after.hostName, "Other");
    after.validatorHost = 3;
    std::string out = "keep";
    EXPECT_FALSE (writeDiagnosticHostDeltaJson (out, before, after));
    EXPECT_FALSE (writeDiagnosticHostChangedJson (out, before, after, 1, 2.0));
    EXPECT_EQ (out, "keep");
    EXPECT_EQ (diagnosticHostChangeKind (before, after), nullptr);
}

// The delta carries every changed member, but the event has room for one kind, so the rate change
// wins over latency.
TEST (HostFactsDelta, RateAndLatencyTogetherNameTheRate)
{
    HostFacts before = configured ();
    HostFacts after = before;
    after.sampleRate = 96000.0;
    after.latencySamples = 56;
    std::string out;
    ASSERT_TRUE (writeDiagnosticHostChangedJson (out, before, after, 7, 12.5));
    EXPECT_EQ (out, "{\"type\":\"tevlo.hostChanged\",\"host\":{\"sampleRate\":96000,\"latencySamples\":56},"
                    "\"event\":{\"seq\":7,\"timeMs\":12.5,\"kind\":\"sampleRateChanged\"}}");
}

// Changes many facts at once to fix the member order of a delta. One bus differs, yet the whole
// bus array is written again, including the unchanged in0.
TEST (HostFactsDelta, EveryMemberWrittenFromTheNewFacts)
{
    HostFacts before = configured ();
    HostFacts after = before;
    after.maxBlockFrames = 1024;
    after.lastBlockFrames = 100;
    after.processMode = 2;
    after.sampleSize = 64;
    after.tailKind = 2;
    after.internalSampleRate = 44100.0;
    after.buses[1].active = 0;
    // Only bypassKnown changes; bypassed stays 0, so the delta writes false rather than leaving
    // the member out.
    after.bypassKnown = 1;
    std::string out;
    ASSERT_TRUE (writeDiagnosticHostDeltaJson (out, before, after));
    EXPECT_EQ (
        out,
        "{\"maxBlockFrames\":1024,\"lastBlockFrames\":100,\"processMode\":\"prefetch\",\"sampleSize\":64,"
        "\"tailSamples\":\"infinite\",\"internalSampleRate\":44100,\"buses\":["
        "{\"id\":\"in0\",\"direction\":\"input\",\"channels\":2,\"active\":true,\"layout\":\"stereo\"},"
        "{\"id\":\"out0\",\"direction\":\"output\",\"channels\":2,\"active\":false,\"layout\":\"stereo\"}],"
        "\"bypassed\":false}");
    std::string changed;
    // JSON has no NaN, so the time becomes null. The kind is blockSizeChanged because that rule
    // comes before those for buses, tail, mode and bypass.
    ASSERT_TRUE (writeDiagnosticHostChangedJson (changed, before, after, 1, NAN));
    EXPECT_NE (changed.find ("\"timeMs\":null,\"kind\":\"blockSizeChanged\""), std::string::npos);
    parsedJson (changed);
}

// NaN compares unequal even to itself, so a plain copy still counts as a changed rate on every
// comparison.
TEST (HostFactsDelta, NonFiniteRateAlwaysDiffersAndWritesNull)
{
    HostFacts before;
    before.sampleRate = NAN;
    HostFacts after = before;
    std::string out;
    ASSERT_TRUE (writeDiagnosticHostDeltaJson (out, before, after));
    EXPECT_EQ (out, "{\"sampleRate\":null}");
}

// One change to the baseline with its expected kind. The kind and deltaWritten are separate
// columns because a change can have a name and still give the delta nothing to write.
struct KindCase
{
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change) (HostFacts&);
    const char* kind; // null: no change
    bool deltaWritten;
};

using tevlo::test::PrintTo;

class HostChangeKinds : public ::testing::TestWithParam<KindCase>
{
};

TEST_P (HostChangeKinds, FirstMatchingRuleNamesTheChange)
{
    const KindCase& c = GetParam ();
    HostFacts before = configured ();
    // Starts from a known block size, so that a row can move it to another value or back to -1,
    // the unknown value.
    before.lastBlockFrames = 128;
    HostFacts after = before;
    c.change (after);
    const char* kind = diagnosticHostChangeKind (before, after);
    if (c.kind)
        EXPECT_STREQ (kind, c.kind);
    else
        EXPECT_EQ (kind, nullptr);
    std::string out;
    EXPECT_EQ (writeDiagnosticHostDeltaJson (out, before, after), c.deltaWritten);
}

// The rows with two changes fix the order of the rules. Two rows have a kind but no delta:
// lastBlockFrames going from 128 to -1, and internalSampleRate going from 0 to -1. Setting
// bypassed while bypassKnown is 0 counts as no change.
INSTANTIATE_TEST_SUITE_P (
    Table, HostChangeKinds,
    ::testing::Values (
        KindCase{"rate", [] (HostFacts& f) { f.sampleRate = 44100; }, "sampleRateChanged", true},
        KindCase{"block",
                 [] (HostFacts& f)
                 {
                     f.maxBlockFrames = 64;
                     // A second change, to show that block size is named before latency.
                     f.latencySamples = 3;
                 },
                 "blockSizeChanged", true},
        KindCase{"busCount", [] (HostFacts& f) { f.busCount = 1; }, "busLayoutChanged", true},
        KindCase{"busLayout", [] (HostFacts& f) { std::strcpy (f.buses[0].layout, "mono"); },
                 "busLayoutChanged", true},
        KindCase{"busId", [] (HostFacts& f) { std::strcpy (f.buses[1].id, "out9"); }, "busLayoutChanged",
                 true},
        KindCase{"latency",
                 [] (HostFacts& f)
                 {
                     f.latencySamples = 9;
                     // Latency is named before the tail.
                     f.tailKind = 1;
                 },
                 "latencyChanged", true},
        KindCase{"tail", [] (HostFacts& f) { f.tailSamples = 9; }, "tailChanged", true},
        KindCase{"mode",
                 [] (HostFacts& f)
                 {
                     f.processMode = 1;
                     // Process mode is named before bypass.
                     f.bypassKnown = 1;
                 },
                 "processModeChanged", true},
        KindCase{"bypassKnown", [] (HostFacts& f) { f.bypassKnown = 1; }, "bypassChanged", true},
        KindCase{"lastBlock", [] (HostFacts& f) { f.lastBlockFrames = 64; }, "blockSizeChanged", true},
        KindCase{"lastBlockUnknown", [] (HostFacts& f) { f.lastBlockFrames = -1; }, "blockSizeChanged",
                 false},
        KindCase{"sampleSize", [] (HostFacts& f) { f.sampleSize = 64; }, "configured", true},
        KindCase{"internalRate", [] (HostFacts& f) { f.internalSampleRate = 48000; }, "sampleRateChanged",
                 true},
        KindCase{"internalRateToZero", [] (HostFacts& f) { f.internalSampleRate = -1; }, "sampleRateChanged",
                 false},
        KindCase{"bypassLost", [] (HostFacts& f) { f.bypassed = 1; }, nullptr, false},
        KindCase{"hostPath", [] (HostFacts& f) { std::strcpy (f.hostPath, "/x"); }, nullptr, false}),
    CaseName{});

} // namespace
} // namespace tevlo::test::diagnostics
