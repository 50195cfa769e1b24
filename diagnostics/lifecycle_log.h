// The controller's lifecycle log: what happened to the plug-in instance, in a
// ring of the last 256 events with up to six named detail fields each, and
// the "tevlo.lifecycle" messages that carry events to the editor page.
#pragma once

#include <cstdint>
#include <string>

namespace tevlo
{

// Stored in one byte; the names are the kinds' only external form.
enum class DiagnosticLifecycleKind : std::uint8_t
{
    created,
    configured,
    activated,
    deactivated,
    reset,
    destroyed,
    editorOpened,
    editorClosed,
    editorError,
    stateSaved,
    stateRestored,
    presetLoaded,
    presetSaved,
    latencyChanged,
    tailChanged,
    tempoChanged,
    timeSignatureChanged,
    sampleRateChanged,
    blockSizeChanged,
    busLayoutChanged,
    processModeChanged,
    bypassChanged,
    ccMapChanged,
    stimulus,
    runtimeDiagnostic,
};

inline constexpr std::uint32_t kDiagnosticLifecycleKindCount = 25;

// The kind's name; null for a value beyond the last kind.
const char* diagnosticLifecycleKindName (DiagnosticLifecycleKind kind);

// True and the kind when `name` equals one of the names byte for byte; false
// for any other name and for a null pointer.
bool diagnosticLifecycleKindFromName (const char* name, DiagnosticLifecycleKind& kind);

inline constexpr std::uint8_t kLifecycleFieldNull = 0;
inline constexpr std::uint8_t kLifecycleFieldNumber = 1;
inline constexpr std::uint8_t kLifecycleFieldString = 2;
inline constexpr std::uint8_t kLifecycleFieldBool = 3;

struct DiagnosticLifecycleField
{
    char name[24];     // at most 23 bytes, NUL-terminated
    std::uint8_t type; // kLifecycleField...
    double number;
    bool flag;
    char text[64]; // at most 63 bytes, NUL-terminated
};

inline constexpr std::uint32_t kLifecycleMaxFields = 6;

struct DiagnosticLifecycleEvent
{
    std::uint32_t seq = 0;     // 1 for the log's first event
    double timeMs = 0.0;       // since the log was made
    std::int64_t atFrame = -1; // negative: none
    DiagnosticLifecycleKind kind = DiagnosticLifecycleKind::created;
    DiagnosticLifecycleField fields[kLifecycleMaxFields] = {};
    std::uint32_t fieldCount = 0;

    // Each adds one field; ignored once six are held. Names are cut to 23
    // bytes and texts to 63 (at a UTF-8 boundary); null gives an empty text.
    void addNumber (const char* name, double value);
    void addString (const char* name, const char* text);
    void addBool (const char* name, bool value);
    void addNull (const char* name);
};

// Main thread only; no lock. Never cleared while its owner lives.
struct DiagnosticLifecycleLog
{
    static constexpr std::uint32_t kCapacity = 256;

    DiagnosticLifecycleEvent events[kCapacity]; // ring; slot of the oldest is `head`
    std::uint32_t head = 0;                     // 0..255
    std::uint32_t count = 0;                    // 0..256
    std::uint32_t dropped = 0;                  // events overwritten since construction
    std::uint32_t lastSeq = 0;                  // last sequence number given
    std::int64_t epochNs = 0;                   // monotonic clock at construction (0 if unreadable)

    // Starts the log's clock.
    DiagnosticLifecycleLog ();

    // The new event, so that the caller can add detail fields at once. Once
    // 256 events are held the oldest is given up. The reference stays valid
    // until 256 further events are recorded.
    DiagnosticLifecycleEvent& record (DiagnosticLifecycleKind kind, std::int64_t atFrame);

    // The event at `index` from the oldest; an index at or beyond `count`
    // gives the oldest event. The latest is at (count - 1).
    const DiagnosticLifecycleEvent& at (std::uint32_t index) const;

    // Milliseconds since construction, on the monotonic clock.
    double nowMs () const;
};

// Appends one event object.
void writeDiagnosticLifecycleEventJson (std::string& out, const DiagnosticLifecycleEvent& event);

// Appends {"type":"tevlo.lifecycle","events":[...],"dropped":N} with the
// first min(count, 256) events; "dropped" only when not 0. False, and nothing
// appended, for a null pointer or a count of 0.
bool writeDiagnosticLifecycleJson (std::string& out, const DiagnosticLifecycleEvent* events,
                                   std::uint32_t count, std::uint32_t dropped);

// The same message with the whole log, oldest first, and the log's dropped
// count. False, and nothing appended, when the log is empty.
bool writeDiagnosticLifecycleReplayJson (std::string& out, const DiagnosticLifecycleLog& log);

} // namespace tevlo
