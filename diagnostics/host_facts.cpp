// Host facts: the record's defaults, its bus list, the image reader, the JSON
// writers and the change-kind rule.
#include "host_facts.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "bounded_text.h"
#include "formats/json_writer.h"

namespace tevlo
{

// The image is exchanged between builds of the same bundle; these pin it.
static_assert (std::is_standard_layout_v<HostFacts> && std::is_trivially_copyable_v<HostFacts>);
// The members fill 65 bytes (32 for id, input, 3 of padding, 4 for channels, active, 24 for
// layout), and 4-byte alignment rounds that up to 68.
static_assert (sizeof (HostBusFact) == 68);
static_assert (offsetof (HostBusFact, input) == 32 && offsetof (HostBusFact, channels) == 36 &&
               offsetof (HostBusFact, active) == 40 && offsetof (HostBusFact, layout) == 41);
// The bus array starts at 764 and takes 8 * 68 = 544 bytes, so busCount sits at 1308 and the
// record ends at 1312. Changing kHostFactsMaxBuses or a field's size moves these numbers, and
// readHostFactsImage then refuses images from builds with another size.
static_assert (sizeof (HostFacts) == 1312);
// Offsets are pinned as well as the size, because two swapped fields could leave the size at 1312
// and still be misread. validatorHost, for example, is one byte at 704, and the double after it is
// aligned to 712.
static_assert (offsetof (HostFacts, hostVersion) == 128 && offsetof (HostFacts, hostPath) == 192 &&
               offsetof (HostFacts, validatorHost) == 704 && offsetof (HostFacts, sampleRate) == 712 &&
               offsetof (HostFacts, maxBlockFrames) == 720 && offsetof (HostFacts, lastBlockFrames) == 724 &&
               offsetof (HostFacts, processMode) == 728 && offsetof (HostFacts, sampleSize) == 732 &&
               offsetof (HostFacts, latencySamples) == 736 && offsetof (HostFacts, tailKind) == 740 &&
               offsetof (HostFacts, tailSamples) == 744 && offsetof (HostFacts, internalSampleRate) == 752 &&
               offsetof (HostFacts, bypassKnown) == 760 && offsetof (HostFacts, bypassed) == 761 &&
               offsetof (HostFacts, buses) == 764 && offsetof (HostFacts, busCount) == 1308);

namespace
{

// Bounds each walk over the bus array, since busCount is a plain field that can hold more than the
// array does: a count of 9 gives 8.
std::uint32_t busesInUse (const HostFacts& f)
{
    return f.busCount < kHostFactsMaxBuses ? f.busCount : kHostFactsMaxBuses;
}

// The texts are compared through boundedText rather than as whole arrays, and the padding inside
// the struct plays no part, as it would with memcmp.
bool sameBus (const HostBusFact& a, const HostBusFact& b)
{
    return a.input == b.input && a.channels == b.channels && a.active == b.active &&
           boundedText (a.id) == boundedText (b.id) && boundedText (a.layout) == boundedText (b.layout);
}

// Order matters: the same buses in another order count as a change. Once the counts are known to
// be equal, the clamped count of `after` bounds both arrays.
bool busesDiffer (const HostFacts& before, const HostFacts& after)
{
    if (before.busCount != after.busCount)
        return true;
    const std::uint32_t n = busesInUse (after);
    for (std::uint32_t i = 0; i < n; ++i)
        if (!sameBus (before.buses[i], after.buses[i]))
            return true;
    return false;
}

// Kind and sample count form one fact, because appendTail writes them as a single member.
bool tailDiffers (const HostFacts& before, const HostFacts& after)
{
    return before.tailKind != after.tailKind || before.tailSamples != after.tailSamples;
}

// Only a known state in `after` can be a change. Going from unknown to known counts even when the
// bypassed bytes are equal, while going from known to unknown does not.
bool bypassChanged (const HostFacts& before, const HostFacts& after)
{
    return after.bypassKnown == 1 && (before.bypassKnown != 1 || before.bypassed != after.bypassed);
}

// Doubles compare by value, so a NaN always counts as a change.
bool differs (double a, double b)
{
    return !(a == b);
}

// Null for 0 and for a value above 5; the caller then leaves the member out. The numbers must
// match the kinds in the rule table of host_identity.cpp.
const char* validatorName (std::uint8_t kind)
{
    switch (kind)
    {
    case 1:
        return "pluginval";
    case 2:
        return "clap-validator";
    case 3:
        return "auval";
    case 4:
        return "steinberg-validator";
    case 5:
        return "tevlo-probe";
    default:
        return nullptr;
    }
}

// A value other than 1 or 2 reads as "realtime", so a mode byte from a received image still gives
// a valid name.
const char* processModeName (std::uint8_t mode)
{
    return mode == 1 ? "offline" : (mode == 2 ? "prefetch" : "realtime");
}

// Members are joined by commas; the first one opens nothing.
void memberKey (std::string& out, bool& first, const char* key)
{
    if (!first)
        out.push_back (',');
    // The delta writer also reads this flag at its end: if it is still true, no member was
    // written.
    first = false;
    jsonAppendKey (out, key);
}

// The value is a JSON number for kind 1 and a string otherwise, so a reported tail of 0 samples
// stays distinct from "unreported".
void appendTail (std::string& out, const HostFacts& f)
{
    if (f.tailKind == 2)
        jsonAppendQuoted (out, "infinite");
    else if (f.tailKind == 1)
        jsonAppendNumber (out, f.tailSamples);
    else
        jsonAppendQuoted (out, "unreported");
}

void appendBuses (std::string& out, const HostFacts& f)
{
    out.push_back ('[');
    const std::uint32_t n = busesInUse (f);
    for (std::uint32_t i = 0; i < n; ++i)
    {
        const HostBusFact& b = f.buses[i];
        if (i != 0)
            out.push_back (',');
        out.append ("{\"id\":");
        jsonAppendQuoted (out, boundedText (b.id));
        out.append (",\"direction\":");
        jsonAppendQuoted (out, b.input ? "input" : "output");
        out.append (",\"channels\":");
        jsonAppendNumber (out, b.channels);
        out.append (",\"active\":");
        out.append (b.active ? "true" : "false");
        const std::string_view layout = boundedText (b.layout);
        // An empty layout is left out instead of being written as an empty string; the other four
        // bus members are written for each bus.
        if (!layout.empty ())
        {
            out.append (",\"layout\":");
            jsonAppendQuoted (out, layout);
        }
        out.push_back ('}');
    }
    out.push_back (']');
}

} // namespace

HostFacts::HostFacts () noexcept
{
    // This must come before the two assignments below, which it would otherwise wipe. It also
    // clears bytes that member initialisers would not reach, such as the seven between
    // validatorHost and sampleRate.
    std::memset (static_cast<void*> (this), 0, sizeof *this);
    lastBlockFrames = -1;
    sampleSize = 32;
}

void HostFacts::addBus (const char* id, bool input, std::int32_t channels, bool active,
                        const char* layout) noexcept
{
    // With 8 buses held, a further one is dropped without a sign to the caller, and the record
    // stays unchanged.
    if (busCount >= kHostFactsMaxBuses)
        return;
    HostBusFact& b = buses[busCount];
    copyBoundedText (b.id, sizeof b.id, id);
    b.input = input ? 1 : 0;
    b.channels = channels;
    b.active = active ? 1 : 0;
    copyBoundedText (b.layout, sizeof b.layout, layout);
    ++busCount;
}

bool readHostFactsImage (const void* data, std::size_t size, HostFacts& out) noexcept
{
    // The size must match exactly, as the image has no version field to tell one layout from
    // another.
    if (!data || size != sizeof (HostFacts))
        return false;
    // The work is done on a local copy, so the caller's record changes only once the image is
    // repaired. memcpy also puts no alignment demand on `data`.
    HostFacts f;
    std::memcpy (static_cast<void*> (&f), data, sizeof f);
    // A text that fills its field loses its last byte here: hostName keeps at most 127 bytes. The
    // bus texts below get the same treatment in all eight slots, whatever busCount says.
    f.hostName[sizeof f.hostName - 1] = 0;
    f.hostVersion[sizeof f.hostVersion - 1] = 0;
    f.hostPath[sizeof f.hostPath - 1] = 0;
    for (HostBusFact& b : f.buses)
    {
        b.id[sizeof b.id - 1] = 0;
        b.layout[sizeof b.layout - 1] = 0;
    }
    // Done before the copy to `out`, so a caller may index buses by busCount. Numbers, modes and
    // flags are taken as received.
    if (f.busCount > kHostFactsMaxBuses)
        f.busCount = kHostFactsMaxBuses;
    out = f;
    return true;
}

// Appends one complete object to `out`. Unknown or unreported facts are mostly left out rather
// than written as placeholders, so a reader must accept missing members; the tail is the exception
// and says "unreported".
void writeDiagnosticHostJson (std::string& out, const HostFacts& f)
{
    out.push_back ('{');
    bool first = true;
    const std::string_view name = boundedText (f.hostName);
    const std::string_view version = boundedText (f.hostVersion);
    const std::string_view path = boundedText (f.hostPath);
    if (!name.empty ())
    {
        memberKey (out, first, "hostName");
        jsonAppendQuoted (out, name);
    }
    if (!version.empty ())
    {
        memberKey (out, first, "hostVersion");
        jsonAppendQuoted (out, version);
    }
    if (!path.empty ())
    {
        memberKey (out, first, "hostPath");
        jsonAppendQuoted (out, path);
    }
    if (const char* validator = validatorName (f.validatorHost))
    {
        memberKey (out, first, "validatorHost");
        jsonAppendQuoted (out, validator);
    }
    memberKey (out, first, "sampleRate");
    jsonAppendNumber (out, f.sampleRate);
    memberKey (out, first, "maxBlockFrames");
    jsonAppendNumber (out, f.maxBlockFrames);
    // 0 is a real value and is written; only a negative count means unknown.
    if (f.lastBlockFrames >= 0)
    {
        memberKey (out, first, "lastBlockFrames");
        jsonAppendNumber (out, f.lastBlockFrames);
    }
    memberKey (out, first, "processMode");
    jsonAppendQuoted (out, processModeName (f.processMode));
    memberKey (out, first, "sampleSize");
    jsonAppendNumber (out, f.sampleSize);
    memberKey (out, first, "latencySamples");
    jsonAppendNumber (out, f.latencySamples);
    memberKey (out, first, "tailSamples");
    appendTail (out, f);
    // The comparison also leaves out a NaN.
    if (f.internalSampleRate > 0)
    {
        memberKey (out, first, "internalSampleRate");
        jsonAppendNumber (out, f.internalSampleRate);
    }
    memberKey (out, first, "buses");
    appendBuses (out, f);
    if (f.bypassKnown == 1)
    {
        memberKey (out, first, "bypassed");
        out.append (f.bypassed ? "true" : "false");
    }
    out.push_back ('}');
}

// Writes only the members that changed, with their new values, and a changed bus list is sent
// whole. Host name, version, path and validator are not compared, so a change in those alone
// returns false.
bool writeDiagnosticHostDeltaJson (std::string& out, const HostFacts& before, const HostFacts& after)
{
    // Members are gathered apart from `out`, so that nothing is appended when no member turns out
    // to have changed.
    std::string members;
    bool first = true;
    if (differs (before.sampleRate, after.sampleRate))
    {
        memberKey (members, first, "sampleRate");
        jsonAppendNumber (members, after.sampleRate);
    }
    if (before.maxBlockFrames != after.maxBlockFrames)
    {
        memberKey (members, first, "maxBlockFrames");
        jsonAppendNumber (members, after.maxBlockFrames);
    }
    // A change from 512 to -1 is not written, because the message has no form for an unknown block
    // size.
    if (before.lastBlockFrames != after.lastBlockFrames && after.lastBlockFrames >= 0)
    {
        memberKey (members, first, "lastBlockFrames");
        jsonAppendNumber (members, after.lastBlockFrames);
    }
    if (before.processMode != after.processMode)
    {
        memberKey (members, first, "processMode");
        jsonAppendQuoted (members, processModeName (after.processMode));
    }
    if (before.sampleSize != after.sampleSize)
    {
        memberKey (members, first, "sampleSize");
        jsonAppendNumber (members, after.sampleSize);
    }
    if (before.latencySamples != after.latencySamples)
    {
        memberKey (members, first, "latencySamples");
        jsonAppendNumber (members, after.latencySamples);
    }
    if (tailDiffers (before, after))
    {
        memberKey (members, first, "tailSamples");
        appendTail (members, after);
    }
    // Likewise, a rate that falls back to 0 (not reported) adds no member.
    if (differs (before.internalSampleRate, after.internalSampleRate) && after.internalSampleRate > 0)
    {
        memberKey (members, first, "internalSampleRate");
        jsonAppendNumber (members, after.internalSampleRate);
    }
    if (busesDiffer (before, after))
    {
        memberKey (members, first, "buses");
        appendBuses (members, after);
    }
    if (bypassChanged (before, after))
    {
        memberKey (members, first, "bypassed");
        members.append (after.bypassed ? "true" : "false");
    }
    if (first)
        return false;
    out.push_back ('{');
    out.append (members);
    out.push_back ('}');
    return true;
}

// Names one kind for the whole change, the first match in this order. If the sample rate goes from
// 44100 to 48000 and the latency from 0 to 64, the kind is "sampleRateChanged", while the delta
// carries both. Each name returned is also a lifecycle kind name that
// diagnosticLifecycleKindFromName finds, so the spellings must stay the same in both places.
const char* diagnosticHostChangeKind (const HostFacts& before, const HostFacts& after)
{
    if (differs (before.sampleRate, after.sampleRate))
        return "sampleRateChanged";
    if (before.maxBlockFrames != after.maxBlockFrames)
        return "blockSizeChanged";
    if (busesDiffer (before, after))
        return "busLayoutChanged";
    if (before.latencySamples != after.latencySamples)
        return "latencyChanged";
    if (tailDiffers (before, after))
        return "tailChanged";
    if (before.processMode != after.processMode)
        return "processModeChanged";
    if (bypassChanged (before, after))
        return "bypassChanged";
    // Shares its kind with the maximum block size but is tested late, so a different last block
    // does not hide a latency, tail or bypass change.
    if (before.lastBlockFrames != after.lastBlockFrames)
        return "blockSizeChanged";
    if (before.sampleSize != after.sampleSize)
        return "configured";
    if (differs (before.internalSampleRate, after.internalSampleRate))
        return "sampleRateChanged";
    return nullptr;
}

bool writeDiagnosticHostChangedJson (std::string& out, const HostFacts& before, const HostFacts& after,
                                     std::uint32_t seq, double timeMs)
{
    std::string delta;
    // The delta decides whether there is a message at all: without a changed member nothing is
    // appended and `seq` goes unused.
    if (!writeDiagnosticHostDeltaJson (delta, before, after))
        return false;
    out.append ("{\"type\":\"tevlo.hostChanged\",\"host\":");
    out.append (delta);
    // Every condition that adds a delta member also gives a kind, so the event accompanies each
    // message written here.
    if (const char* kind = diagnosticHostChangeKind (before, after))
    {
        out.append (",\"event\":{\"seq\":");
        jsonAppendNumber (out, seq);
        out.append (",\"timeMs\":");
        jsonAppendNumber (out, timeMs);
        out.append (",\"kind\":");
        jsonAppendQuoted (out, kind);
        out.push_back ('}');
    }
    out.push_back ('}');
    return true;
}

} // namespace tevlo
