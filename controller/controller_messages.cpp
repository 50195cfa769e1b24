// The processor's messages to the controller: bank replies, lifecycle names,
// transport and host facts, runtime-health reports.
#include <cstring>

#include "diagnostics/bounded_text.h"
#include "strict_json.h"
#include "tevlo_controller.h"
#include "vst3/host_call.h"

namespace tevlo
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// The raw images the processor sends; a layout change must break the build,
// not the exchange.
static_assert (sizeof (TransportFact) == 88);
static_assert (sizeof (HostFacts) == 1312);

namespace
{

// One less than the 64-byte name buffer in receiveMessage, which keeps room for the closing NUL.
constexpr std::uint32_t kMaxLifecycleNameBytes = 63;
constexpr std::uint32_t kMaxRuntimeReportBytes = 65536;
// Milliseconds between repeats of an unchanged transport when no positive feed rate is set.
constexpr double kDefaultResendMs = 1000.0 / 30.0;

// Every payload read here sits under the "json" attribute, even the raw struct images and the bank
// reply. An empty payload counts as success, so a caller that needs bytes checks the size itself.
bool jsonPayload (IMessage* message, const void*& data, uint32& size)
{
    IAttributeList* attributes = message->getAttributes ();
    data = nullptr;
    size = 0;
    return attributes && attributes->getBinary ("json", data, size) == kResultOk && (data || size == 0);
}

} // namespace

tresult PLUGIN_API TevloController::notify (IMessage* message)
{
    return guardedHostCall (
        tresult (kInternalError), [&] { return receiveMessage (message); });
}

// Picks the handler by message id. A known id is answered kResultOk even when its payload is
// refused; a null message, a missing id or an unknown one goes to the base class.
tresult TevloController::receiveMessage (IMessage* message)
{
    const char* id = message ? message->getMessageID () : nullptr;
    if (!id)
        return EditControllerEx1::notify (message);

    const void* data = nullptr;
    uint32 size = 0;
    if (std::strcmp (id, "tevlo.runtimeBankResult") == 0)
    {
        // The length is passed explicitly, so the payload need not end in NUL.
        if (jsonPayload (message, data, size))
            bankControl_.adoptRuntimeBankReply (std::string (static_cast<const char*> (data), size));
        return kResultOk;
    }
    if (std::strcmp (id, "tevlo.diag.lifecycle") == 0)
    {
        if (!jsonPayload (message, data, size) || size < 1 || size > kMaxLifecycleNameBytes)
            return kResultOk;
        // Zero-filled, so the bytes copied in, 63 at most, are always followed by a NUL.
        char name[64] = {};
        std::memcpy (name, data, size);
        DiagnosticLifecycleKind kind;
        // A name that matches no kind is dropped without an event.
        if (diagnosticLifecycleKindFromName (name, kind))
            emitLifecycle (kind, -1);
        return kResultOk;
    }
    if (std::strcmp (id, "tevlo.diag.transport") == 0)
    {
        TransportFact fact;
        if (jsonPayload (message, data, size) && readTransportFactImage (data, size, fact))
            adoptTransportFact (fact);
        return kResultOk;
    }
    if (std::strcmp (id, "tevlo.diag.signal") == 0)
    {
        jsonPayload (message, data, size);
        return kResultOk;
    }
    if (std::strcmp (id, "tevlo.diag.hostFacts") == 0)
    {
        HostFacts facts;
        if (jsonPayload (message, data, size) && readHostFactsImage (data, size, facts))
            adoptHostFacts (facts);
        return kResultOk;
    }
    if (std::strcmp (id, "tevlo.runtimeDiagnostics") == 0)
    {
        if (!jsonPayload (message, data, size) || size < 1 || size > kMaxRuntimeReportBytes)
            return kResultOk;
        const char* text = static_cast<const char*> (data);
        // Embedded unchanged in later texts to the page: it must be one
        // strict JSON document.
        if (!isStrictJsonDocument (text, size))
            return kResultOk;
        // Kept even when no page is attached. The lifecycle event below records only the size, not
        // the text.
        lastRuntimeReport_.assign (text, size);
        DiagnosticLifecycleEvent& event = recordLifecycle (DiagnosticLifecycleKind::runtimeDiagnostic, -1);
        event.addNumber ("reportBytes", size);
        publishLastLifecycle ();
        if (bridgeSink_)
        {
            std::string out = "{\"type\":\"tevlo.runtimeDiagnostics\",\"report\":";
            out.append (lastRuntimeReport_);
            out.push_back ('}');
            deliver (out);
        }
        return kResultOk;
    }
    return EditControllerEx1::notify (message);
}

// Works in two stages: tempo and time signature changes become lifecycle events whether or not a
// page listens, then the fact itself goes to the page if the sink, the feed mask and the resend
// interval allow.
void TevloController::adoptTransportFact (const TransportFact& fact)
{
    if (fact.hasTempo)
    {
        // Needs a tempo in the fact just before, so one that returns after a gap is not a change:
        // 120, none, 90 records nothing, and a following 100 records previous 90.
        if (lastTransportValid_ && lastTransport_.hasTempo && fact.tempo != previousTempo_)
        {
            DiagnosticLifecycleEvent& event = recordLifecycle (DiagnosticLifecycleKind::tempoChanged,
                                                               static_cast<std::int64_t> (fact.atFrame));
            event.addNumber ("tempo", fact.tempo);
            event.addNumber ("previous", previousTempo_);
            publishLastLifecycle ();
        }
        previousTempo_ = fact.tempo;
    }
    if (fact.hasTimeSignature)
    {
        // Same rule as for the tempo; a change of either number is enough.
        if (lastTransportValid_ && lastTransport_.hasTimeSignature &&
            (fact.numerator != previousNumerator_ || fact.denominator != previousDenominator_))
        {
            DiagnosticLifecycleEvent& event = recordLifecycle (DiagnosticLifecycleKind::timeSignatureChanged,
                                                               static_cast<std::int64_t> (fact.atFrame));
            event.addNumber ("numerator", fact.numerator);
            event.addNumber ("denominator", fact.denominator);
            event.addNumber ("previousNumerator", previousNumerator_);
            event.addNumber ("previousDenominator", previousDenominator_);
            publishLastLifecycle ();
        }
        previousNumerator_ = fact.numerator;
        previousDenominator_ = fact.denominator;
    }
    // Compared before the stored fact is overwritten, and stored before the early return below, so
    // facts that arrive with no page attached still become the basis of the next comparison.
    const bool changed = !lastTransportValid_ || fact.differsFrom (lastTransport_);
    lastTransport_ = fact;
    lastTransportValid_ = true;

    if (!bridgeSink_ || (feedMask_ & kDiagFeedTransport) == 0)
        return;
    const double now = lifecycleLog_.nowMs ();
    if (!changed)
    {
        // A stopped, unchanged transport is not repeated.
        if (!fact.playing)
            return;
        // At a feed rate of 10 the interval is 100 ms: an unchanged playing fact 60 ms after the
        // last send is held back, one at 100 ms goes out. A changed fact skips this wait.
        const double resendMs = feedRate_ > 0.0 ? 1000.0 / feedRate_ : kDefaultResendMs;
        if (lastTransportSentMs_ >= 0.0 && now - lastTransportSentMs_ < resendMs)
            return;
    }
    // Stamped for changed facts too, so the next repeat is timed from any send. A negative stamp
    // skips the interval check above.
    lastTransportSentMs_ = now;
    std::string out;
    writeDiagnosticTransportJson (out, fact);
    deliver (out);
}

void TevloController::adoptHostFacts (const HostFacts& incoming)
{
    // The host's name, version and path and the validator flag are the controller's own; they
    // overwrite whatever the processor's image held, so they do not show up as changes.
    HostFacts facts = incoming;
    copyBoundedText (facts.hostName, sizeof facts.hostName, hostFacts_.hostName);
    copyBoundedText (facts.hostVersion, sizeof facts.hostVersion, hostFacts_.hostVersion);
    copyBoundedText (facts.hostPath, sizeof facts.hostPath, hostFacts_.hostPath);
    facts.validatorHost = hostFacts_.validatorHost;

    // A full copy, because both the event and the page's message below need the old values after
    // hostFacts_ is replaced.
    const HostFacts previous = hostFacts_;
    hostFacts_ = facts;

    DiagnosticLifecycleKind kind;
    // One kind at most comes back per update, so a single event is recorded even if several facts
    // changed together. A null name records none.
    const char* kindName = diagnosticHostChangeKind (previous, hostFacts_);
    if (kindName && diagnosticLifecycleKindFromName (kindName, kind))
    {
        DiagnosticLifecycleEvent& event = recordLifecycle (kind, -1);
        switch (kind)
        {
        case DiagnosticLifecycleKind::latencyChanged:
            event.addNumber ("latencySamples", hostFacts_.latencySamples);
            event.addNumber ("previous", previous.latencySamples);
            event.addBool ("reported", true);
            break;
        case DiagnosticLifecycleKind::sampleRateChanged:
            event.addNumber ("sampleRate", hostFacts_.sampleRate);
            event.addNumber ("previous", previous.sampleRate);
            break;
        case DiagnosticLifecycleKind::blockSizeChanged:
            event.addNumber ("maxBlockFrames", hostFacts_.maxBlockFrames);
            event.addNumber ("previous", previous.maxBlockFrames);
            break;
        case DiagnosticLifecycleKind::busLayoutChanged:
            event.addNumber ("buses", hostFacts_.busCount);
            // Describes the first bus only; the count check avoids reading it when there is none.
            event.addString ("layout", hostFacts_.busCount > 0 ? hostFacts_.buses[0].layout : "");
            break;
        case DiagnosticLifecycleKind::processModeChanged:
            event.addNumber ("processMode", hostFacts_.processMode);
            break;
        case DiagnosticLifecycleKind::bypassChanged:
            event.addBool ("bypassed", hostFacts_.bypassed != 0);
            break;
        default:
            break;
        }
        publishLastLifecycle ();
    }

    if (helloSent_ && bridgeSink_)
    {
        // Raised first because the number goes into the text, and taken back when nothing is
        // written. From 4, a refused message returns to 4 and the next one sent is 5, so refusals
        // leave no gap in the sequence.
        ++hostChangedSeq_;
        std::string out;
        // The message's own event time stays 0; the lifecycle entry above
        // carries the log's time of the same change.
        if (writeDiagnosticHostChangedJson (out, previous, hostFacts_, hostChangedSeq_, 0.0))
            deliver (out);
        else
            --hostChangedSeq_;
    }
}

void TevloController::adoptSignalMessage (const char*, std::size_t) {}

} // namespace tevlo
