// TevloProcessor: the messages it takes from the edit controller (main
// thread). Payloads are the binary attribute "json", never NUL-terminated.
#include <cstring>
#include <string>

#include "banks/staged_bank.h"

#include "formats/pad_overrides.h"
#include "formats/state_chunk.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "processor/tevlo_processor.h"

namespace tevlo
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

struct Payload
{
    const char* data = nullptr;
    std::size_t size = 0;
};

// The "json" attribute when it reads and has data.
bool readPayload (IMessage* message, Payload& payload)
{
    IAttributeList* attributes = message->getAttributes ();
    if (!attributes)
        return false;
    const void* data = nullptr;
    uint32 size = 0;
    if (attributes->getBinary ("json", data, size) != kResultOk || !data || size == 0)
        return false;
    payload.data = static_cast<const char*> (data);
    payload.size = size;
    return true;
}

bool idIs (const char* id, const char* expected)
{
    return std::strcmp (id, expected) == 0;
}

} // namespace

tresult PLUGIN_API TevloProcessor::notify (IMessage* message)
{
    const char* id = message ? message->getMessageID () : nullptr;
    if (!id)
        return AudioEffect::notify (message);

    if (idIs (id, "tevlo.diag.transportPoll"))
    {
        int64 reset = 0;
        IAttributeList* attributes = message->getAttributes ();
        if (attributes && attributes->getInt ("reset", reset) == kResultOk && reset != 0)
            transportFlag_ = false;
        return kResultOk;
    }
    if (idIs (id, "tevlo.diag.feedDrain") || idIs (id, "tevlo.diag.resetCounters"))
        return kResultOk;
    if (idIs (id, "tevlo.diag.presetLoaded"))
    {
        Payload payload;
        if (readPayload (message, payload))
            bankPresetId_.assign (payload.data, payload.size);
        else
            bankPresetId_.clear ();
        return kResultOk;
    }
    if (idIs (id, "tevlo.loadRuntimeBank"))
    {
        receiveRuntimeBankRequest (message);
        return kResultOk;
    }
    if (idIs (id, "tevlo.padOverrides"))
    {
        Payload payload;
        SamplerPadOverrides pads;
        if (readPayload (message, payload) && parseSamplerPadOverridesJson (payload.data, payload.size, pads))
            (void)engine_.publishSamplerPadOverrides (pads);
        return kResultOk;
    }
    if (idIs (id, "tevlo.stageResourceSlot"))
        return kResultFalse;
    if (idIs (id, "tevlo.ccMap"))
    {
        Payload payload;
        CcMap map;
        if (readPayload (message, payload) && parseCcMapJson (payload.data, payload.size, map))
        {
            ccMap_ = map;
            ccMapValid_ = true;
        }
        return kResultOk;
    }
    return AudioEffect::notify (message);
}

// The sound-pack loader is not in this build, and the engine refuses every
// staged bank anyway: a folder that is named ends the way every load ends
// here, as the engine's refusal, logged and reported at once.
RuntimeBankOutcome TevloProcessor::loadRuntimeBankFromPath (const std::string&, const std::string& source,
                                                            const std::string&, std::string& message)
{
    message = "the engine refused the staged bank (arena capacity)";
    engine_.recordRuntimeBankFailure (RUNTIME_BANK_TOO_LARGE, message.c_str (), source.c_str ());
    sendRuntimeDiagnostics (false);
    return RUNTIME_BANK_TOO_LARGE;
}

void TevloProcessor::receiveRuntimeBankRequest (IMessage* message)
{
    Payload payload;
    if (!readPayload (message, payload))
        return;
    // source, dir, sha256 and instrument, one per line; a missing line is
    // empty and anything after the fourth is ignored.
    std::string fields[4];
    std::size_t at = 0;
    for (std::size_t line = 0; line < 4 && at <= payload.size; ++line)
    {
        const void* lf = std::memchr (payload.data + at, '\n', payload.size - at);
        const std::size_t end =
            lf ? static_cast<std::size_t> (static_cast<const char*> (lf) - payload.data) : payload.size;
        fields[line].assign (payload.data + at, end - at);
        at = end + 1;
    }
    std::string& source = fields[0];
    const std::string& dir = fields[1];
    if (source.empty ())
        source = "user-folder";

    RuntimeBankOutcome outcome = RUNTIME_BANK_MISSING;
    std::string text;
    if (!dir.empty ())
        outcome = loadRuntimeBankFromPath (dir, source, fields[3], text);
    if (outcome == RUNTIME_BANK_OK)
    {
        bankSource_ = source;
        bankLocator_ = dir;
        bankSha256_ = fields[2];
        bankInstrument_.clear ();
    }
    std::string reply = runtimeBankOutcomeName (outcome);
    reply += '\n';
    reply += text;
    sendBinaryMessage ("tevlo.runtimeBankResult", reply.data (), reply.size ());
}

bool TevloProcessor::recallRuntimeBank (const StateChunk& chunk)
{
    if (!chunk.hasBankRef || !chunk.hasLocator || chunk.locator[0] == '\0' ||
        std::strcmp (chunk.source, "embedded") == 0)
        return false;
    // A hosted pack would be found in the download cache by its digest; that
    // cache is not in this build, so the locator is used as it stands.
    std::string message;
    if (loadRuntimeBankFromPath (chunk.locator, chunk.source, chunk.instrumentId, message) == RUNTIME_BANK_OK)
    {
        bankSource_ = chunk.source;
        bankLocator_ = chunk.locator;
        bankSha256_ = chunk.sha256;
        bankInstrument_ = chunk.instrumentId;
        return true;
    }
    bankSource_.clear ();
    bankLocator_.clear ();
    bankSha256_.clear ();
    bankInstrument_.clear ();
    return false;
}

} // namespace tevlo
