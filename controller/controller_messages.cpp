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

constexpr std::uint32_t kMaxLifecycleNameBytes = 63;
constexpr std::uint32_t kMaxRuntimeReportBytes = 65536;
constexpr double kDefaultResendMs = 1000.0 / 30.0;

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
    return guardedHostCall (tresult (kInternalError), [&] { return receiveMessage (message); });
}

tresult TevloController::receiveMessage (IMessage* message)
{
    const char* id = message ? message->getMessageID () : nullptr;
    if (!id)
        return EditControllerEx1::notify (message);

    const void* data = nullptr;
    uint32 size = 0;
    if (std::strcmp (id, "tevlo.runtimeBankResult") == 0)
    {
        if (jsonPayload (message, data, size))
            bankControl.adoptRuntimeBankReply (std::string (static_cast<const char*> (data), size));
        return kResultOk;
    }
    if (std::strcmp (id, "tevlo.diag.lifecycle") == 0)
    {
        if (!jsonPayload (message, data, size) || size < 1 || size > kMaxLifecycleNameBytes)
            return kResultOk;
        char name[64] = {};
        std::memcpy (name, data, size);
        DiagnosticLifecycleKind kind;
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
        lastRuntimeReport.assign (text, size);
        DiagnosticLifecycleEvent& event = recordLifecycle (DiagnosticLifecycleKind::runtimeDiagnostic, -1);
        event.addNumber ("reportBytes", size);
        publishLastLifecycle ();
        if (bridgeSink)
        {
            std::string out = "{\"type\":\"tevlo.runtimeDiagnostics\",\"report\":";
            out.append (lastRuntimeReport);
            out.push_back ('}');
            deliver (out);
        }
        return kResultOk;
    }
    return EditControllerEx1::notify (message);
}

void TevloController::adoptTransportFact (const TransportFact& fact)
{
    if (fact.hasTempo)
    {
        if (lastTransportValid && lastTransport.hasTempo && fact.tempo != previousTempo)
        {
            DiagnosticLifecycleEvent& event = recordLifecycle (DiagnosticLifecycleKind::tempoChanged,
                                                               static_cast<std::int64_t> (fact.atFrame));
            event.addNumber ("tempo", fact.tempo);
            event.addNumber ("previous", previousTempo);
            publishLastLifecycle ();
        }
        previousTempo = fact.tempo;
    }
    if (fact.hasTimeSignature)
    {
        if (lastTransportValid && lastTransport.hasTimeSignature &&
            (fact.numerator != previousNumerator || fact.denominator != previousDenominator))
        {
            DiagnosticLifecycleEvent& event = recordLifecycle (DiagnosticLifecycleKind::timeSignatureChanged,
                                                               static_cast<std::int64_t> (fact.atFrame));
            event.addNumber ("numerator", fact.numerator);
            event.addNumber ("denominator", fact.denominator);
            event.addNumber ("previousNumerator", previousNumerator);
            event.addNumber ("previousDenominator", previousDenominator);
            publishLastLifecycle ();
        }
        previousNumerator = fact.numerator;
        previousDenominator = fact.denominator;
    }
    const bool changed = !lastTransportValid || fact.differsFrom (lastTransport);
    lastTransport = fact;
    lastTransportValid = true;

    if (!bridgeSink || (feedMask & kDiagFeedTransport) == 0)
        return;
    const double now = lifecycleLog.nowMs ();
    if (!changed)
    {
        if (!fact.playing)
            return;
        const double resendMs = feedRate > 0.0 ? 1000.0 / feedRate : kDefaultResendMs;
        if (lastTransportSentMs >= 0.0 && now - lastTransportSentMs < resendMs)
            return;
    }
    lastTransportSentMs = now;
    std::string out;
    writeDiagnosticTransportJson (out, fact);
    deliver (out);
}

void TevloController::adoptHostFacts (const HostFacts& incoming)
{
    HostFacts facts = incoming;
    copyBoundedText (facts.hostName, sizeof facts.hostName, hostFacts.hostName);
    copyBoundedText (facts.hostVersion, sizeof facts.hostVersion, hostFacts.hostVersion);
    copyBoundedText (facts.hostPath, sizeof facts.hostPath, hostFacts.hostPath);
    facts.validatorHost = hostFacts.validatorHost;

    const HostFacts previous = hostFacts;
    hostFacts = facts;

    DiagnosticLifecycleKind kind;
    const char* kindName = diagnosticHostChangeKind (previous, hostFacts);
    if (kindName && diagnosticLifecycleKindFromName (kindName, kind))
    {
        DiagnosticLifecycleEvent& event = recordLifecycle (kind, -1);
        switch (kind)
        {
        case DiagnosticLifecycleKind::latencyChanged:
            event.addNumber ("latencySamples", hostFacts.latencySamples);
            event.addNumber ("previous", previous.latencySamples);
            event.addBool ("reported", true);
            break;
        case DiagnosticLifecycleKind::sampleRateChanged:
            event.addNumber ("sampleRate", hostFacts.sampleRate);
            event.addNumber ("previous", previous.sampleRate);
            break;
        case DiagnosticLifecycleKind::blockSizeChanged:
            event.addNumber ("maxBlockFrames", hostFacts.maxBlockFrames);
            event.addNumber ("previous", previous.maxBlockFrames);
            break;
        case DiagnosticLifecycleKind::busLayoutChanged:
            event.addNumber ("buses", hostFacts.busCount);
            event.addString ("layout", hostFacts.busCount > 0 ? hostFacts.buses[0].layout : "");
            break;
        case DiagnosticLifecycleKind::processModeChanged:
            event.addNumber ("processMode", hostFacts.processMode);
            break;
        case DiagnosticLifecycleKind::bypassChanged:
            event.addBool ("bypassed", hostFacts.bypassed != 0);
            break;
        default:
            break;
        }
        publishLastLifecycle ();
    }

    if (helloSent && bridgeSink)
    {
        ++hostChangedSeq;
        std::string out;
        // The message's own event time stays 0; the lifecycle entry above
        // carries the log's time of the same change.
        if (writeDiagnosticHostChangedJson (out, previous, hostFacts, hostChangedSeq, 0.0))
            deliver (out);
        else
            --hostChangedSeq;
    }
}

void TevloController::adoptSignalMessage (const char*, std::size_t) {}

} // namespace tevlo
