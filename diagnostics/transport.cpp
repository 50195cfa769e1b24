// Transport facts: comparison, image reader, ring and JSON writer.
#include "transport.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "formats/json_writer.h"

namespace tevlo
{

// readTransportFactImage fills a TransportFact with memcpy, which is only defined for a trivially
// copyable type.
static_assert (std::is_standard_layout_v<TransportFact> && std::is_trivially_copyable_v<TransportFact>);
static_assert (sizeof (TransportFact) == 88);
// Pins the byte layout that received images must share. The eight flags fill bytes 9 to 16 and
// reserved fills 17 to 23, so tempo starts at 24 with no hidden padding. Moving a field changes
// the image format for whoever produces it.
static_assert (offsetof (TransportFact, source) == 8 && offsetof (TransportFact, playing) == 9 &&
               offsetof (TransportFact, canSetTempo) == 16 && offsetof (TransportFact, tempo) == 24 &&
               offsetof (TransportFact, numerator) == 32 && offsetof (TransportFact, denominator) == 36 &&
               offsetof (TransportFact, ppqPosition) == 40 &&
               offsetof (TransportFact, barPositionPpq) == 48 &&
               offsetof (TransportFact, loopStartPpq) == 56 && offsetof (TransportFact, loopEndPpq) == 64 &&
               offsetof (TransportFact, sampleRate) == 72 &&
               offsetof (TransportFact, projectTimeSamples) == 80);

// atFrame is ignored along with the three position fields. Moving ppqPosition from 4.0 to 8.0 is
// no difference, while a tempo going from 120 to 121, or a moved loop bound, is one. A new field
// takes part only once it is added to this list.
bool TransportFact::differsFrom (const TransportFact& o) const noexcept
{
    // Doubles compare by value: a NaN always differs.
    return source != o.source || playing != o.playing || recording != o.recording || looping != o.looping ||
           hasTempo != o.hasTempo || hasTimeSignature != o.hasTimeSignature || hasPosition != o.hasPosition ||
           hasLoop != o.hasLoop || canSetTempo != o.canSetTempo || !(tempo == o.tempo) ||
           numerator != o.numerator || denominator != o.denominator || !(loopStartPpq == o.loopStartPpq) ||
           !(loopEndPpq == o.loopEndPpq) || !(sampleRate == o.sampleRate);
}

bool readTransportFactImage (const void* data, std::size_t size, TransportFact& out) noexcept
{
    if (!data || size != sizeof (TransportFact))
        return false;
    // A bool object holding a byte other than 0 or 1 is undefined behaviour:
    // fix the flag bytes before the record is looked at as a TransportFact.
    unsigned char bytes[sizeof (TransportFact)];
    // Copying to a local buffer first also means data needs no particular alignment.
    std::memcpy (bytes, data, sizeof bytes);
    // Relies on the flags being contiguous from playing to canSetTempo; a flag byte of 2 becomes
    // 1. The source byte lies before the range and is kept as received, since an integer may hold
    // any value.
    for (std::size_t i = offsetof (TransportFact, playing); i <= offsetof (TransportFact, canSetTempo); ++i)
        bytes[i] = bytes[i] != 0 ? 1 : 0;
    std::memcpy (static_cast<void*> (&out), bytes, sizeof bytes);
    return true;
}

// Both counters run freely and are reduced to a slot only on access. Since 32 divides 2^32, slot
// order continues unbroken when a counter wraps.
void DiagnosticTransportRing::push (const TransportFact& fact) noexcept
{
    const std::uint32_t w = write_.load (std::memory_order_relaxed);
    const std::uint32_t r = read_.load (std::memory_order_acquire);
    // The unsigned difference is the number of unread facts, even across a wrap: write 2 and read
    // 4294967294 give 4. With write 32 and read 0 the ring is full, so read moves to 1, dropped
    // rises by one and the new fact takes slot 0.
    if (w - r >= kSlots)
    {
        read_.store (r + 1, std::memory_order_release);
        dropped_.fetch_add (1, std::memory_order_relaxed);
    }
    slots_[w % kSlots] = fact;
    // Stored after the slot with release order, so a consumer that loads this value with acquire
    // also sees the fact written before it.
    write_.store (w + 1, std::memory_order_release);
}

bool DiagnosticTransportRing::drainLatest (TransportFact& out) noexcept
{
    const std::uint32_t w = write_.load (std::memory_order_acquire);
    // Equal counters mean nothing is unread; out keeps its previous content.
    if (w == read_.load (std::memory_order_relaxed))
        return false;
    // The write counter points one past the newest fact. With write 5 and read 2 this takes slot
    // 4, and facts 2 and 3 are skipped without being counted in dropped.
    out = slots_[(w - 1) % kSlots];
    read_.store (w, std::memory_order_release);
    return true;
}

namespace
{

void appendBool (std::string& out, bool v)
{
    out.append (v ? "true" : "false");
}

} // namespace

void writeDiagnosticTransportJson (std::string& out, const TransportFact& f)
{
    out.append ("{\"type\":\"tevlo.transport\",\"frame\":{\"atFrame\":");
    jsonAppendNumber (out, static_cast<double> (f.atFrame));
    out.append (",\"source\":");
    // A source value outside 1 and 2, which an image may carry, is reported as "none".
    jsonAppendQuoted (out, f.source == 1 ? "host" : (f.source == 2 ? "internal" : "none"));
    out.append (",\"state\":{\"playing\":");
    appendBool (out, f.playing);
    out.append (",\"recording\":");
    appendBool (out, f.recording);
    out.append (",\"looping\":");
    appendBool (out, f.looping);
    out.append (",\"tempo\":");
    // Tempo and time signature are written even when the host gave none, so the defaults 120 and
    // 4/4 can appear; the capabilities block below tells a reader whether they are real.
    jsonAppendNumber (out, f.tempo);
    out.append (",\"timeSignature\":{\"numerator\":");
    jsonAppendNumber (out, f.numerator);
    out.append (",\"denominator\":");
    jsonAppendNumber (out, f.denominator);
    out.append ("},\"ppqPosition\":");
    jsonAppendNumber (out, f.ppqPosition);
    out.append (",\"barPositionPpq\":");
    jsonAppendNumber (out, f.barPositionPpq);
    out.append (",\"loopStartPpq\":");
    // Without a loop the number writer gets NaN instead of the stored 0.0, which could pass for a
    // real loop point.
    jsonAppendNumber (out, f.hasLoop ? f.loopStartPpq : NAN);
    out.append (",\"loopEndPpq\":");
    jsonAppendNumber (out, f.hasLoop ? f.loopEndPpq : NAN);
    out.append (",\"sampleRate\":");
    // The default 0 means no known rate. The comparison is also false for NaN, so both take the
    // same branch.
    jsonAppendNumber (out, f.sampleRate > 0 ? f.sampleRate : NAN);
    out.append (",\"projectTimeSamples\":");
    jsonAppendNumber (out, static_cast<double> (f.projectTimeSamples));
    out.append ("},\"capabilities\":{\"tempo\":");
    appendBool (out, f.hasTempo);
    out.append (",\"timeSignature\":");
    appendBool (out, f.hasTimeSignature);
    out.append (",\"position\":");
    appendBool (out, f.hasPosition);
    out.append (",\"loop\":");
    appendBool (out, f.hasLoop);
    out.append (",\"canSetTempo\":");
    appendBool (out, f.canSetTempo);
    // Closes capabilities, frame and the outer object, in that order; state was closed before
    // capabilities began.
    out.append ("}}}");
}

} // namespace tevlo
