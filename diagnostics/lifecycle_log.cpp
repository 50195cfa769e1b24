/*
 * Keeps a ring of timed, numbered events and writes them as JSON messages. record() hands out a
 * fresh event, and the caller fills in its detail fields through the add methods, which share one
 * slot allocator. Both message writers go through one template and differ only in where event i
 * comes from: a plain array, or the ring read from its oldest entry. Times come from the monotonic
 * clock, relative to the log's construction.
 */
#include "lifecycle_log.h"

#include <cstring>
#include <ctime>

#include "bounded_text.h"
#include "formats/json_writer.h"

namespace tevlo
{

namespace
{

// Indexed by the enum's value, so the order must follow DiagnosticLifecycleKind exactly. A new
// kind needs its name at the same position and a higher kDiagnosticLifecycleKindCount.
constexpr const char* kKindNames[kDiagnosticLifecycleKindCount] = {
    "created",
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
    "runtimeDiagnostic",
};

// 0 when the clock cannot be read.
std::int64_t monotonicNs ()
{
    timespec ts{};
    if (clock_gettime (CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    // The cast comes first so that the multiplication is done in 64 bits.
    return static_cast<std::int64_t> (ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Gives 0 rather than a negative time when the clock cannot be read or has not moved on. A
// difference of 2500000 ns gives 2.5.
double msSince (std::int64_t epochNs)
{
    const std::int64_t now = monotonicNs ();
    if (now == 0 || now <= epochNs)
        return 0.0;
    return static_cast<double> (now - epochNs) / 1000000.0;
}

// Claims the next slot and sets its name and type, or returns null when six are held. The add
// methods test for null before storing a value; addNull has nothing more to store.
DiagnosticLifecycleField* nextField (DiagnosticLifecycleEvent& e, const char* name, std::uint8_t type)
{
    if (e.fieldCount >= kLifecycleMaxFields)
        return nullptr;
    DiagnosticLifecycleField& f = e.fields[e.fieldCount++];
    // Clears the members that the field's type does not use, so no old value is left in them.
    f = DiagnosticLifecycleField{};
    copyBoundedText (f.name, sizeof f.name, name);
    f.type = type;
    return &f;
}

// `eventAt(i)` gives the i-th event to write.
template <typename EventAt>
void writeEvents (std::string& out, std::uint32_t count, std::uint32_t dropped, EventAt&& eventAt)
{
    out.append ("{\"type\":\"tevlo.lifecycle\",\"events\":[");
    for (std::uint32_t i = 0; i < count; ++i)
    {
        if (i != 0)
            out.push_back (',');
        writeDiagnosticLifecycleEventJson (out, eventAt (i));
    }
    out.push_back (']');
    if (dropped != 0)
    {
        out.append (",\"dropped\":");
        jsonAppendNumber (out, dropped);
    }
    out.push_back ('}');
}

} // namespace

const char* diagnosticLifecycleKindName (DiagnosticLifecycleKind kind)
{
    const auto k = static_cast<std::uint32_t> (kind);
    return k < kDiagnosticLifecycleKindCount ? kKindNames[k] : nullptr;
}

// Leaves `kind` untouched when it returns false.
bool diagnosticLifecycleKindFromName (const char* name, DiagnosticLifecycleKind& kind)
{
    if (name == nullptr)
        return false;
    for (std::uint32_t k = 0; k < kDiagnosticLifecycleKindCount; ++k)
        if (std::strcmp (name, kKindNames[k]) == 0)
        {
            kind = static_cast<DiagnosticLifecycleKind> (k);
            return true;
        }
    return false;
}

void DiagnosticLifecycleEvent::addNumber (const char* name, double value)
{
    if (DiagnosticLifecycleField* f = nextField (*this, name, kLifecycleFieldNumber))
        f->number = value;
}

void DiagnosticLifecycleEvent::addString (const char* name, const char* text)
{
    if (DiagnosticLifecycleField* f = nextField (*this, name, kLifecycleFieldString))
        copyBoundedText (f->text, sizeof f->text, text);
}

void DiagnosticLifecycleEvent::addBool (const char* name, bool value)
{
    if (DiagnosticLifecycleField* f = nextField (*this, name, kLifecycleFieldBool))
        f->flag = value;
}

void DiagnosticLifecycleEvent::addNull (const char* name)
{
    nextField (*this, name, kLifecycleFieldNull);
}

DiagnosticLifecycleLog::DiagnosticLifecycleLog () : epochNs (monotonicNs ()) {}

DiagnosticLifecycleEvent& DiagnosticLifecycleLog::record (DiagnosticLifecycleKind kind, std::int64_t atFrame)
{
    // Gives up the oldest event by moving head on. With head 0 and 256 held, head becomes 1 and
    // count 255, so the new event goes to (1 + 255) % 256 = 0, the slot just freed.
    if (count == kCapacity)
    {
        head = (head + 1) % kCapacity;
        count = kCapacity - 1;
        ++dropped;
    }
    DiagnosticLifecycleEvent& e = events[(head + count) % kCapacity];
    // A reused slot still holds the overwritten event, whose detail fields would otherwise stay
    // and leave less room for new ones.
    e = DiagnosticLifecycleEvent{};
    // Numbers run on across overwritten events, so a reader can see a gap.
    e.seq = ++lastSeq;
    e.timeMs = msSince (epochNs);
    e.atFrame = atFrame;
    e.kind = kind;
    ++count;
    return e;
}

const DiagnosticLifecycleEvent& DiagnosticLifecycleLog::at (std::uint32_t index) const
{
    if (index >= count)
        index = 0;
    return events[(head + index) % kCapacity];
}

double DiagnosticLifecycleLog::nowMs () const
{
    return msSince (epochNs);
}

void writeDiagnosticLifecycleEventJson (std::string& out, const DiagnosticLifecycleEvent& event)
{
    out.append ("{\"seq\":");
    jsonAppendNumber (out, event.seq);
    out.append (",\"timeMs\":");
    jsonAppendNumber (out, event.timeMs);
    // 0 is a valid frame; only a negative value leaves the member out.
    if (event.atFrame >= 0)
    {
        out.append (",\"atFrame\":");
        jsonAppendNumber (out, static_cast<double> (event.atFrame));
    }
    const char* kind = diagnosticLifecycleKindName (event.kind);
    out.append (",\"kind\":");
    // A kind byte beyond the last name still gives a valid event, under this general name.
    jsonAppendQuoted (out, kind ? kind : "runtimeDiagnostic");
    // The count may come from a record image; never read past the fields.
    const std::uint32_t fields =
        event.fieldCount < kLifecycleMaxFields ? event.fieldCount : kLifecycleMaxFields;
    if (fields > 0)
    {
        out.append (",\"detail\":{");
        for (std::uint32_t i = 0; i < fields; ++i)
        {
            const DiagnosticLifecycleField& f = event.fields[i];
            if (i != 0)
                out.push_back (',');
            jsonAppendQuoted (out, std::string_view (f.name, boundedTextLength (f.name, sizeof f.name)));
            out.push_back (':');
            switch (f.type)
            {
            case kLifecycleFieldNumber:
                jsonAppendNumber (out, f.number);
                break;
            case kLifecycleFieldString:
                jsonAppendQuoted (out, std::string_view (f.text, boundedTextLength (f.text, sizeof f.text)));
                break;
            case kLifecycleFieldBool:
                out.append (f.flag ? "true" : "false");
                break;
            // Covers kLifecycleFieldNull and any type byte outside the four constants, so the name
            // written above always gets a value.
            default:
                out.append ("null");
                break;
            }
        }
        out.push_back ('}');
    }
    out.push_back ('}');
}

bool writeDiagnosticLifecycleJson (std::string& out, const DiagnosticLifecycleEvent* events,
                                   std::uint32_t count, std::uint32_t dropped)
{
    if (events == nullptr || count == 0)
        return false;
    // Events past the 256th are left out and are not added to `dropped`, which is written as the
    // caller gave it.
    const std::uint32_t n =
        count < DiagnosticLifecycleLog::kCapacity ? count : DiagnosticLifecycleLog::kCapacity;
    writeEvents (out, n, dropped,
                 [events] (std::uint32_t i) -> const DiagnosticLifecycleEvent& { return events[i]; });
    return true;
}

bool writeDiagnosticLifecycleReplayJson (std::string& out, const DiagnosticLifecycleLog& log)
{
    if (log.count == 0)
        return false;
    // Reads through at(), because after a wrap the oldest event is no longer in slot 0. The log
    // itself is not changed, so the same history can be written again.
    writeEvents (out, log.count, log.dropped,
                 [&log] (std::uint32_t i) -> const DiagnosticLifecycleEvent& { return log.at (i); });
    return true;
}

} // namespace tevlo
