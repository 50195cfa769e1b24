/*
 * Fills a diagnostic log through appendRuntimeDiagnostic, has writeRuntimeHealthJson turn it into
 * a report, and checks the result either byte for byte or after parsing. Some tests look only at
 * the log's own bookkeeping: the stored count, the drops, the next sequence number and the
 * sequence of the first error. The others check what the report derives from that log and the
 * caller's failed flag, above all the status and the repeated first error. Each test starts from a
 * log of its own, so sequence numbers begin again at 1.
 */
#include "diagnostics/runtime_health.h"

#include <cmath>
#include <cstring>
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

// Fixes the module id, version and block size that the exact-text tests repeat literally, so a
// change here must be carried into their expected strings.
std::string report (const tevlo_runtime_diagnostic_ring& log, bool failed = false, double rate = 48000.0)
{
    return writeRuntimeHealthJson (log, "tevlo.parametric-eq", "0.0.0", rate, 512, failed);
}

TEST (RuntimeHealthReport, EmptyLogIsHealthyExactly)
{
    tevlo_runtime_diagnostic_ring log;
    const std::string text = report (log);
    EXPECT_EQ (text, "{\"format\":\"tevlo-runtime-health/v1\",\"schemaVersion\":1,\"instanceId\":\"vst3\","
                     "\"lifecycle\":\"configured\",\"status\":\"healthy\","
                     "\"counters\":{\"diagnostics\":0,\"diagnostics.dropped\":0},\"diagnostics\":[]}");
    parsedJson (text);
}

// The same entry text is expected twice, once in the list and once as firstError, so the two
// copies cannot drift apart. The rate 44100.5 shows that a fraction survives the writing, and the
// empty detail leaves the entry without a "context" key.
TEST (RuntimeHealthReport, SetupFailureRepeatsTheFirstErrorExactly)
{
    tevlo_runtime_diagnostic_ring log;
    appendRuntimeDiagnostic (log, 14, kSeverityError, kPhaseConfigure,
                             "host processing configuration is invalid", "");
    const std::string entry =
        "{\"format\":\"tevlo-plugin-runtime-diagnostic/v1\",\"schemaVersion\":1,\"sequence\":1,"
        "\"code\":\"runtime.invalid-configuration\",\"severity\":\"error\",\"phase\":\"configure\","
        "\"component\":\"shell\",\"message\":\"host processing configuration is "
        "invalid\",\"recoverable\":false,"
        "\"identity\":{\"moduleId\":\"tevlo.parametric-eq\",\"version\":\"0.0.0\",\"target\":\"vst3\"},"
        "\"configuration\":{\"sampleRate\":44100.5,\"maxBlockFrames\":512},\"occurrence\":{\"count\":1}}";
    const std::string text = report (log, true, 44100.5);
    EXPECT_EQ (text, "{\"format\":\"tevlo-runtime-health/v1\",\"schemaVersion\":1,\"instanceId\":\"vst3\","
                     "\"lifecycle\":\"failed\",\"status\":\"failed\","
                     "\"counters\":{\"diagnostics\":1,\"diagnostics.dropped\":0},\"diagnostics\":[" +
                         entry + "],\"firstError\":" + entry + "}");
    parsedJson (text);
}

// A warning lowers the status to degraded but is no error: firstError is absent, and the lifecycle
// stays "configured" because the failed flag is not set. The detail text comes back under context.
TEST (RuntimeHealthReport, OverflowWarningIsDegradedWithContext)
{
    tevlo_runtime_diagnostic_ring log;
    appendRuntimeDiagnostic (log, 25, kSeverityWarning, kPhaseProcess, "audio diagnostic queue overflowed",
                             "dropped=3; source=audio callback");
    const json j = parsedJson (report (log));
    EXPECT_EQ (j["status"], "degraded");
    EXPECT_EQ (j["lifecycle"], "configured");
    const json& e = j["diagnostics"][0];
    EXPECT_EQ (e["code"], "runtime.diagnostics-overflow");
    EXPECT_EQ (e["severity"], "warning");
    EXPECT_EQ (e["recoverable"], true);
    EXPECT_EQ (e["context"]["detail"], "dropped=3; source=audio callback");
    EXPECT_FALSE (j.contains ("firstError"));
}

// The drop counter is set by hand, so the log has lost two entries but holds none. That alone
// degrades the report, the failed flag outranks it, and a later info entry does not bring the
// status back to healthy.
TEST (RuntimeHealthReport, DroppedAloneDegradesAndFailedFlagWins)
{
    tevlo_runtime_diagnostic_ring log;
    log.dropped = 2;
    EXPECT_EQ (parsedJson (report (log))["status"], "degraded");
    EXPECT_EQ (parsedJson (report (log, true))["status"], "failed");
    appendRuntimeDiagnostic (log, 22, kSeverityInfo, kPhaseProcess, "x", "");
    EXPECT_EQ (parsedJson (report (log))["status"], "degraded");
}

// 1 + 1 + 35 = 37 appends meet 32 slots, so 5 are dropped. Dropped entries use up sequence numbers
// too: counting from 1, the next is 38. The first error is the fatal entry with sequence 2, and
// the many errors after it do not replace it. The status is failed although the failed flag is
// false, because the log itself holds errors.
TEST (RuntimeHealthReport, FullLogKeepsTheFirstErrorAndCountsDrops)
{
    tevlo_runtime_diagnostic_ring log;
    appendRuntimeDiagnostic (log, 22, kSeverityInfo, kPhaseProcess, "first", "");
    appendRuntimeDiagnostic (log, 4, kSeverityFatal, kPhaseProcess, "fatal", "audio callback");
    for (int i = 0; i < 35; ++i)
        appendRuntimeDiagnostic (log, 4, kSeverityError, kPhaseProcess, "more", "audio callback");
    EXPECT_EQ (log.count, 32u);
    EXPECT_EQ (log.dropped, 5u);
    EXPECT_EQ (log.nextSequence, 38u);
    EXPECT_EQ (log.firstErrorSequence, 2u);
    const json j = parsedJson (report (log));
    EXPECT_EQ (j["counters"]["diagnostics"], 32);
    EXPECT_EQ (j["counters"]["diagnostics.dropped"], 5);
    EXPECT_EQ (j["diagnostics"].size (), 32u);
    EXPECT_EQ (j["firstError"]["sequence"], 2);
    EXPECT_EQ (j["firstError"]["severity"], "fatal");
    EXPECT_EQ (j["status"], "failed");
}

// The 33rd append finds no slot: it takes number 33, which leaves 34 as the next, and is counted
// as dropped. It is fatal, yet firstErrorSequence stays 0, a number no entry has, since firstError
// could not show an entry that was never stored.
TEST (RuntimeDiagnosticLog, FullLogStoresNothingAndLeavesFirstErrorAlone)
{
    tevlo_runtime_diagnostic_ring log;
    for (int i = 0; i < 32; ++i)
        appendRuntimeDiagnostic (log, 22, kSeverityInfo, kPhaseProcess, "info", "");
    const tevlo_runtime_diagnostic_ring before = log;
    appendRuntimeDiagnostic (log, 1, kSeverityFatal, kPhaseConfigure, "late error", "");
    EXPECT_EQ (log.dropped, 1u);
    EXPECT_EQ (log.nextSequence, 34u);
    EXPECT_EQ (log.firstErrorSequence, 0u);
    // Comparing raw bytes catches a write to any slot, such as a log that overwrites its oldest
    // entry when full.
    EXPECT_EQ (std::memcmp (log.entries, before.entries, sizeof log.entries), 0);
}

// A message keeps at most 191 bytes and a detail at most 127, each followed by a terminating zero.
TEST (RuntimeDiagnosticLog, TextsAreCutToTheirFieldsAndPadded)
{
    tevlo_runtime_diagnostic_ring log;
    const std::string longMessage (300, 'm');
    // 126 ASCII bytes then a two-byte character: the cut at 127 would split it.
    const std::string detail = std::string (126, 'd') + "\xC3\xA9" + "tail";
    appendRuntimeDiagnostic (log, 27, kSeverityError, kPhaseLoad, longMessage.c_str (), detail.c_str ());
    const tevlo_runtime_diagnostic& e = log.entries[0];
    EXPECT_EQ (std::strlen (e.message), 191u);
    EXPECT_EQ (e.message[191], '\0');
    // The two-byte character would take bytes 126 and 127, and the last of these is needed for the
    // terminator. The whole character is left out, so both bytes are zero and the text stays valid
    // UTF-8, at the price of one byte of room.
    EXPECT_EQ (std::string (e.detail), std::string (126, 'd'));
    EXPECT_EQ (e.detail[126], '\0');
    EXPECT_EQ (e.detail[127], '\0');
    EXPECT_EQ (e.reserved[0], 0);
    EXPECT_EQ (e.reserved[1], 0);

    // A null text is stored as an empty one, so callers without a message or detail may pass
    // nullptr.
    appendRuntimeDiagnostic (log, 27, kSeverityError, kPhaseLoad, nullptr, nullptr);
    EXPECT_STREQ (log.entries[1].message, "");
    EXPECT_STREQ (log.entries[1].detail, "");
}

// Values without a name must still give a readable report: codes 0 and 29 become
// "runtime.unknown", phase 12 is written as "process", and a null module id and an empty version
// both become "unknown". JSON has no NaN, so that sample rate is written as null.
TEST (RuntimeHealthReport, UnknownNamesAndNonFiniteRate)
{
    tevlo_runtime_diagnostic_ring log;
    appendRuntimeDiagnostic (log, 0, 4, 12, "a", "");
    appendRuntimeDiagnostic (log, 29, 1, 11, "b", "");
    const std::string text = writeRuntimeHealthJson (log, nullptr, "", NAN, 0, false);
    EXPECT_NE (text.find ("\"sampleRate\":null"), std::string::npos);
    const json j = parsedJson (text);
    EXPECT_EQ (j["diagnostics"][0]["code"], "runtime.unknown");
    EXPECT_EQ (j["diagnostics"][0]["severity"], "error");
    EXPECT_EQ (j["diagnostics"][0]["phase"], "process");
    EXPECT_EQ (j["diagnostics"][0]["recoverable"], false);
    EXPECT_EQ (j["diagnostics"][1]["code"], "runtime.unknown");
    EXPECT_EQ (j["diagnostics"][1]["phase"], "shutdown");
    EXPECT_EQ (j["diagnostics"][0]["identity"]["moduleId"], "unknown");
    EXPECT_EQ (j["diagnostics"][0]["identity"]["version"], "unknown");
    // Severity 4 is named "error" and is above 1, so the report has failed.
    EXPECT_EQ (j["status"], "failed");
}

// One row of the table below: a numeric code and the name expected for it.
struct CodeName
{
    std::uint32_t code;
    const char* name;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CodeName. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo (const CodeName& c, std::ostream* os)
{
    *os << c.code << " " << c.name;
}

class RuntimeDiagnosticCodeNames : public ::testing::TestWithParam<CodeName>
{
};

// Compares the characters, not the pointers, so it does not matter where the name is stored.
TEST_P (RuntimeDiagnosticCodeNames, NamesTheCode)
{
    EXPECT_STREQ (runtimeDiagnosticCodeName (GetParam ().code), GetParam ().name);
}

// Besides named codes the table tries the numbers around them: 0 below, 26 in the gap between 25
// and 27, 29 just past the last named row, and the largest 32-bit value. The lambda builds each
// case name from the code, such as Code14, so a code may appear only once: GoogleTest demands
// unique names.
INSTANTIATE_TEST_SUITE_P (
    Table, RuntimeDiagnosticCodeNames,
    ::testing::Values (CodeName{0, "runtime.unknown"}, CodeName{1, "runtime.kernel-create-failed"},
                       CodeName{2, "runtime.rate-adapter-init-failed"}, CodeName{4, "runtime.process-failed"},
                       CodeName{14, "runtime.invalid-configuration"},
                       CodeName{15, "runtime.engine-unavailable"}, CodeName{22, "runtime.event-rejected"},
                       CodeName{25, "runtime.diagnostics-overflow"}, CodeName{26, "runtime.unknown"},
                       CodeName{27, "bank.missing"}, CodeName{28, "bank.hash-mismatch"},
                       CodeName{29, "runtime.unknown"}, CodeName{0xFFFFFFFFu, "runtime.unknown"}),
    [] (const ::testing::TestParamInfo<CodeName>& info)
    { return "Code" + std::to_string (info.param.code); });

// Quotes, a backslash, a newline, a tab and byte 1 may not stand raw inside a JSON string, so the
// writer has to escape them, and parsing must give back the same bytes. The detail looks like JSON
// itself but is carried as a plain string, not as a nested object.
TEST (RuntimeHealthReport, ControlAndQuoteBytesInTextsStayValidJson)
{
    tevlo_runtime_diagnostic_ring log;
    appendRuntimeDiagnostic (log, 27, kSeverityError, kPhaseLoad, "refused (\"x\"): a\\b\n\x01",
                             "{\"reason\":\"bank-missing\",\"source\":\"\t\"}");
    const json j = parsedJson (report (log));
    EXPECT_EQ (j["diagnostics"][0]["message"], "refused (\"x\"): a\\b\n\x01");
    EXPECT_EQ (j["diagnostics"][0]["context"]["detail"], "{\"reason\":\"bank-missing\",\"source\":\"\t\"}");
}

// The memset calls leave no terminating zero in either field, and the count claims far more
// entries than there are slots. The writer has to go by the array sizes: 32 entries, 192 message
// bytes and 128 detail bytes. The 31 slots that were not appended to are listed as well.
TEST (RuntimeHealthReport, CorruptCountAndUnterminatedFieldsStayInsideTheRecord)
{
    tevlo_runtime_diagnostic_ring log;
    appendRuntimeDiagnostic (log, 4, kSeverityError, kPhaseProcess, "m", "d");
    std::memset (log.entries[0].message, 'x', sizeof log.entries[0].message);
    std::memset (log.entries[0].detail, 'y', sizeof log.entries[0].detail);
    log.count = 1000;
    const json j = parsedJson (report (log));
    EXPECT_EQ (j["diagnostics"].size (), 32u);
    EXPECT_EQ (j["diagnostics"][0]["message"].get<std::string> (), std::string (192, 'x'));
    EXPECT_EQ (j["diagnostics"][0]["context"]["detail"].get<std::string> (), std::string (128, 'y'));
}

} // namespace
} // namespace tevlo::test::diagnostics
