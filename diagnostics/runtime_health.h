// The engine's diagnostic log and the runtime-health report built from it.
//
// The log is a plain record so the processor can copy it whole into the
// report writer. It never wraps: once it is full, later diagnostics only
// consume a sequence number and raise `dropped`, so the first error stays
// reported.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::uint32_t TEVLO_RUNTIME_DIAGNOSTIC_CAPACITY = 32;
inline constexpr std::uint32_t TEVLO_RUNTIME_DIAGNOSTIC_MESSAGE_BYTES = 192;
inline constexpr std::uint32_t TEVLO_RUNTIME_DIAGNOSTIC_DETAIL_BYTES = 128;

struct tevlo_runtime_diagnostic
{
    std::uint32_t sequence;
    std::uint32_t code;
    std::uint8_t severity; // 0 info, 1 warning, 2 error, 3 fatal
    std::uint8_t phase;    // index into the phase names below
    std::uint8_t reserved[2];
    char message[TEVLO_RUNTIME_DIAGNOSTIC_MESSAGE_BYTES]; // NUL-terminated
    char detail[TEVLO_RUNTIME_DIAGNOSTIC_DETAIL_BYTES];   // NUL-terminated
};

struct tevlo_runtime_diagnostic_ring
{
    std::uint32_t format = 1;
    std::uint32_t nextSequence = 1;
    std::uint32_t dropped = 0;
    std::uint32_t firstErrorSequence = 0; // 0: no error stored
    std::uint32_t count = 0;
    tevlo_runtime_diagnostic entries[TEVLO_RUNTIME_DIAGNOSTIC_CAPACITY] = {};
};

namespace tevlo
{

// The diagnostic codes of the shared vocabulary, in the order of their
// dotted names (runtimeDiagnosticCodeName); `count` closes the list.
enum class DiagnosticCode : std::uint32_t
{
    unknown,
    kernelCreateFailed,
    rateAdapterInitFailed,
    unsupportedProcessingConfiguration,
    processFailed,
    suspiciousSilence,
    presetBankMismatch,
    presetProcessorApplyFailed,
    stateDecodeFailed,
    stateRestoreFailed,
    editorBundleIdentityMismatch,
    editorBridgeTimeout,
    installArtifactStale,
    installDuplicateScanCandidate,
    invalidConfiguration,
    engineUnavailable,
    buildDependencyMissing,
    buildArtifactMissing,
    hostValidatorMissing,
    realtimeViolation,
    nonfiniteAudio,
    callbackMissing,
    eventRejected,
    hostConnectionFailed,
    closed,
    diagnosticsOverflow,
    unknownReserved,
    bankMissing,
    bankHashMismatch,
    count
};

inline constexpr std::uint32_t codeValue (DiagnosticCode code)
{
    return static_cast<std::uint32_t> (code);
}

// Severities and phases the shell uses when it logs.
inline constexpr std::uint8_t kSeverityInfo = 0;
inline constexpr std::uint8_t kSeverityWarning = 1;
inline constexpr std::uint8_t kSeverityError = 2;
inline constexpr std::uint8_t kSeverityFatal = 3;

inline constexpr std::uint8_t kPhaseLoad = 4;
inline constexpr std::uint8_t kPhaseConfigure = 5;
inline constexpr std::uint8_t kPhaseProcess = 7;
inline constexpr std::uint8_t kPhaseState = 9;

// Appends one diagnostic by the log's rule. Null texts are empty; texts are
// cut to the field (at a UTF-8 code-point boundary) and zero-padded.
void appendRuntimeDiagnostic (tevlo_runtime_diagnostic_ring& log, std::uint32_t code, std::uint8_t severity,
                              std::uint8_t phase, const char* message, const char* detail);

// Dotted names of the shared vocabulary; unknown values map as the report
// requires ("runtime.unknown", "error", "process").
const char* runtimeDiagnosticCodeName (std::uint32_t code);
const char* runtimeDiagnosticSeverityName (std::uint8_t severity);
const char* runtimeDiagnosticPhaseName (std::uint8_t phase);

// The "tevlo-runtime-health/v1" report. A null or empty module id or version
// is written as "unknown".
std::string writeRuntimeHealthJson (const tevlo_runtime_diagnostic_ring& log, const char* moduleId,
                                    const char* version, double sampleRate, std::int32_t maxBlockFrames,
                                    bool failed);

} // namespace tevlo
