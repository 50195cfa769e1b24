// The diagnostic log's append rule and the runtime-health report writer.
#include "runtime_health.h"

#include <cstring>
#include <string_view>

#include "bounded_text.h"
#include "formats/json_writer.h"
#include "shell_assert.h"

namespace tevlo
{

namespace
{

// The index is the numeric DiagnosticCode value, so a name must sit at its enumerator's position:
// processFailed is 4 and entry 4 is "runtime.process-failed". The second "runtime.unknown" holds
// slot 26 for unknownReserved; removing it would shift the two bank names onto the wrong codes.
const char* const kCodeNames[] = {
    "runtime.unknown",
    "runtime.kernel-create-failed",
    "runtime.rate-adapter-init-failed",
    "runtime.unsupported-processing-configuration",
    "runtime.process-failed",
    "runtime.suspicious-silence",
    "preset.bank-mismatch",
    "preset.processor-apply-failed",
    "state.decode-failed",
    "state.restore-failed",
    "editor.bundle-identity-mismatch",
    "editor.bridge-timeout",
    "install.artifact-stale",
    "install.duplicate-scan-candidate",
    "runtime.invalid-configuration",
    "runtime.engine-unavailable",
    "build.dependency-missing",
    "build.artifact-missing",
    "host.validator-missing",
    "runtime.realtime-violation",
    "runtime.nonfinite-audio",
    "runtime.callback-missing",
    "runtime.event-rejected",
    "runtime.host-connection-failed",
    "runtime.closed",
    "runtime.diagnostics-overflow",
    "runtime.unknown",
    "bank.missing",
    "bank.hash-mismatch",
};
// Catches a name added or removed without its enumerator, but not two names swapped; the order has
// to be kept by hand.
static_assert (std::size (kCodeNames) == static_cast<std::size_t> (DiagnosticCode::count),
               "one name per diagnostic code");

// Indexed by severity, 0 to 3, matching the kSeverity constants.
const char* const kSeverityNames[] = {"info", "warning", "error", "fatal"};

// Indexed by phase: kPhaseLoad (4) is "load" and kPhaseState (9) is "state". No assertion ties
// this table to the constants, so inserting a name in the middle silently relabels the later
// phases.
const char* const kPhaseNames[] = {"build",    "package", "install", "scan",  "load",   "configure",
                                   "activate", "process", "preset",  "state", "editor", "shutdown"};

const char* orUnknown (const char* s)
{
    return (s && *s) ? s : "unknown";
}

// Writes one self-contained object. Identity and configuration come from the caller, not the
// entry, so they describe the moment of the report rather than the moment the diagnostic was
// logged.
void appendRuntimeDiagnosticJson (std::string& out, const tevlo_runtime_diagnostic& entry,
                                  const char* moduleId, const char* version, double sampleRate,
                                  std::int32_t maxBlockFrames)
{
    out.append ("{\"format\":\"tevlo-plugin-runtime-diagnostic/v1\",\"schemaVersion\":1,\"sequence\":");
    jsonAppendNumber (out, entry.sequence);
    out.append (",\"code\":");
    jsonAppendQuoted (out, runtimeDiagnosticCodeName (entry.code));
    out.append (",\"severity\":");
    jsonAppendQuoted (out, runtimeDiagnosticSeverityName (entry.severity));
    out.append (",\"phase\":");
    jsonAppendQuoted (out, runtimeDiagnosticPhaseName (entry.phase));
    out.append (",\"component\":\"shell\",\"message\":");
    jsonAppendQuoted (out, boundedText (entry.message));
    out.append (",\"recoverable\":");
    // Derived, not stored: info and warning give true, error and fatal give false. An out-of-range
    // severity such as 7 also gives false, which agrees with the name "error" it is written under.
    out.append (entry.severity < kSeverityError ? "true" : "false");
    out.append (",\"identity\":{\"moduleId\":");
    jsonAppendQuoted (out, orUnknown (moduleId));
    out.append (",\"version\":");
    jsonAppendQuoted (out, orUnknown (version));
    out.append (",\"target\":\"vst3\"},\"configuration\":{\"sampleRate\":");
    jsonAppendNumber (out, sampleRate);
    out.append (",\"maxBlockFrames\":");
    jsonAppendNumber (out, maxBlockFrames);
    out.append ("},\"occurrence\":{\"count\":1}");
    const std::string_view detail = boundedText (entry.detail);
    // The context member is left out entirely when there is no detail, whereas message is written
    // even when empty.
    if (!detail.empty ())
    {
        out.append (",\"context\":{\"detail\":");
        jsonAppendQuoted (out, detail);
        out.push_back ('}');
    }
    out.push_back ('}');
}

} // namespace

void appendRuntimeDiagnostic (tevlo_runtime_diagnostic_ring& log, std::uint32_t code, std::uint8_t severity,
                              std::uint8_t phase, const char* message, const char* detail)
{
    // Equality is allowed because a full log is a normal state; only a count past the capacity
    // means a damaged record.
    TEVLO_ASSERT (log.count <= TEVLO_RUNTIME_DIAGNOSTIC_CAPACITY);
    // The number is taken before the capacity check, so lost diagnostics still leave a trace:
    // after 32 stored entries the next call uses up sequence 33, sets dropped to 1 and leaves
    // count at 32.
    const std::uint32_t sequence = log.nextSequence++;
    if (log.count >= TEVLO_RUNTIME_DIAGNOSTIC_CAPACITY)
    {
        ++log.dropped;
        return;
    }
    tevlo_runtime_diagnostic& entry = log.entries[log.count];
    entry.sequence = sequence;
    entry.code = code;
    entry.severity = severity;
    entry.phase = phase;
    // Entries are copied as whole records, so the reserved bytes get a defined value too.
    entry.reserved[0] = 0;
    entry.reserved[1] = 0;
    copyBoundedText (entry.message, sizeof entry.message, message);
    copyBoundedText (entry.detail, sizeof entry.detail, detail);
    ++log.count;
    // Only a stored entry gets this far, so firstErrorSequence always names one that was in the
    // log when it was set. Zero can mean "none" because numbering starts at 1.
    if (severity > kSeverityWarning && log.firstErrorSequence == 0)
        log.firstErrorSequence = sequence;
}

const char* runtimeDiagnosticCodeName (std::uint32_t code)
{
    return code < std::size (kCodeNames) ? kCodeNames[code] : "runtime.unknown";
}

const char* runtimeDiagnosticSeverityName (std::uint8_t severity)
{
    // The fallback matches the "above warning" tests elsewhere, which also treat an unknown
    // severity as an error.
    return severity < std::size (kSeverityNames) ? kSeverityNames[severity] : "error";
}

const char* runtimeDiagnosticPhaseName (std::uint8_t phase)
{
    return phase < std::size (kPhaseNames) ? kPhaseNames[phase] : "process";
}

// Makes one pass over the entries to find the overall status and the first error, then a second to
// write them. The log is only read, so the same record can be reported again.
std::string writeRuntimeHealthJson (const tevlo_runtime_diagnostic_ring& log, const char* moduleId,
                                    const char* version, double sampleRate, std::int32_t maxBlockFrames,
                                    bool failed)
{
    // The log is a copied record: never trust its count beyond the capacity.
    const std::uint32_t count =
        log.count < TEVLO_RUNTIME_DIAGNOSTIC_CAPACITY ? log.count : TEVLO_RUNTIME_DIAGNOSTIC_CAPACITY;

    bool anyError = false;
    bool anyWarning = false;
    const tevlo_runtime_diagnostic* firstError = nullptr;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const tevlo_runtime_diagnostic& e = log.entries[i];
        anyError = anyError || e.severity > kSeverityWarning;
        anyWarning = anyWarning || e.severity == kSeverityWarning;
        // The sequence is looked up rather than used as an index, so a number that matches no
        // counted entry just leaves firstError null. The zero test keeps an entry whose sequence
        // is 0 from matching when no error was recorded.
        if (!firstError && log.firstErrorSequence != 0 && e.sequence == log.firstErrorSequence)
            firstError = &e;
    }
    // The worst finding wins. One stored warning gives "degraded", and so does a single dropped
    // entry of whatever severity; one stored error, or the caller's failed flag even with an empty
    // log, gives "failed".
    const char* status = "healthy";
    if (failed || anyError)
        status = "failed";
    else if (log.dropped != 0 || anyWarning)
        status = "degraded";

    std::string out;
    out.append (
        "{\"format\":\"tevlo-runtime-health/v1\",\"schemaVersion\":1,\"instanceId\":\"vst3\",\"lifecycle\":");
    // The lifecycle follows the caller's flag alone, so a log holding an error with failed false
    // reads "configured" here and "failed" in the status.
    jsonAppendQuoted (out, failed ? "failed" : "configured");
    out.append (",\"status\":");
    jsonAppendQuoted (out, status);
    out.append (",\"counters\":{\"diagnostics\":");
    jsonAppendNumber (out, count);
    out.append (",\"diagnostics.dropped\":");
    jsonAppendNumber (out, log.dropped);
    out.append ("},\"diagnostics\":[");
    for (std::uint32_t i = 0; i < count; ++i)
    {
        if (i != 0)
            out.push_back (',');
        appendRuntimeDiagnosticJson (out, log.entries[i], moduleId, version, sampleRate, maxBlockFrames);
    }
    out.push_back (']');
    // The first error is repeated in full, in addition to its place in the array; the member is
    // absent when there is none.
    if (firstError)
    {
        out.append (",\"firstError\":");
        appendRuntimeDiagnosticJson (out, *firstError, moduleId, version, sampleRate, maxBlockFrames);
    }
    out.push_back ('}');
    return out;
}

} // namespace tevlo
