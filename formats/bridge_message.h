// Editor messages: the record one editor (or diagnostic bridge) message is
// read into, its reader, and the diagnostic feed names with their bits.
//
// Every byte of a message comes from the editor page and is untrusted: the
// reader never looks past the length it is given and stores numbers as read,
// except that non-finite numbers are dropped as if the member were absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cc_map.h"
#include "pad_overrides.h"
#include "state_chunk.h"

namespace tevlo
{

struct Reader;

// Diagnostic commands derived from a message's type.
inline constexpr std::uint8_t kDiagCommandNone = 0;
inline constexpr std::uint8_t kDiagCommandSubscribe = 1;   // "tevlo.diag.subscribe"
inline constexpr std::uint8_t kDiagCommandUnsubscribe = 2; // "tevlo.diag.unsubscribe"
inline constexpr std::uint8_t kDiagCommandStimulus = 3;    // "tevlo.diag.stimulus"

// Diagnostic feed bits, as diagnosticFeedBit gives them.
inline constexpr std::uint32_t kDiagFeedHost = 1;
inline constexpr std::uint32_t kDiagFeedTransport = 2;
inline constexpr std::uint32_t kDiagFeedMidiIn = 4;
inline constexpr std::uint32_t kDiagFeedMidiOut = 8;
inline constexpr std::uint32_t kDiagFeedMeters = 16;
inline constexpr std::uint32_t kDiagFeedScope = 32;
inline constexpr std::uint32_t kDiagFeedLifecycle = 64;
inline constexpr std::uint32_t kDiagFeedCounters = 128;
inline constexpr std::uint32_t kDiagFeedParams = 256;
inline constexpr std::uint32_t kDiagFeedPresets = 512;
inline constexpr std::uint32_t kDiagFeedClock = 1024;

// A stimulus request for the controller's stimulus handlers, which do
// nothing in this build; the reader never fills it.
struct DiagnosticStimulusFact
{
    std::uint32_t kind = 0;
    std::uint32_t channel = 0;
    double frequencyHz = 440.0;
    double amplitude = 0.0;
    double durationMs = 0.0;
    double tempo = 0.0;
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    std::uint32_t lengthSamples = 65536;
    std::int32_t note = 0;
    std::int32_t velocity = 0;
    std::int32_t presetIndex = 0;
};

// One parsed editor message; made fresh for every message.
struct BridgeMessage
{
    std::string type;
    std::string path;
    std::string id;
    std::string source;
    std::string bankPath;
    std::string url;
    std::string sha256;
    std::string instrument;
    double value = 0.0;
    bool hasValue = false;
    double note = 0.0;
    double velocity = 0.0;
    StateChunk state;
    bool hasState = false;
    CcMap map;
    bool hasMap = false; // a bindings list was read
    SamplerPadOverrides pads;
    bool hasPads = false;
    std::uint8_t diagCommand = kDiagCommandNone;
    std::uint32_t feeds = 0;
    double hz = 0.0;
    std::string stimulusKind;
    DiagnosticStimulusFact stimulus;
};

// The feed's bit, 0 for any name outside the table (compared byte for byte).
std::uint32_t diagnosticFeedBit (std::string_view name);

// Reads a "feeds" array at the cursor, ORing each name's bit into `mask`.
// An element that is not a string fails.
bool parseDiagnosticFeedArray (Reader& r, std::uint32_t& mask);

// Reads a "stimulus" object at the cursor, appending its "kind" string to
// `kind`. A "kind" that is not a string fails; other members are skipped.
bool parseDiagnosticStimulus (Reader& r, std::string& kind, DiagnosticStimulusFact& stimulus);

// Reads one message into the caller's fresh record. False when the text is
// not exactly one object (white space around it allowed) or any member of a
// known key is malformed; a failed record is partly filled and must be
// discarded.
bool parseBridgeMessage (const char* text, std::size_t length, BridgeMessage& message);

} // namespace tevlo
