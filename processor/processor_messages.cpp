// TevloProcessor: the messages it takes from the edit controller (main
// thread). Payloads are the binary attribute "json", never NUL-terminated.
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "banks/bank_locator.h"
#include "banks/bank_reply.h"
#include "banks/sound_pack_loader.h"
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

// A borrowed view of the attribute's bytes: nothing is copied, so it serves only while the message
// is being handled, and `size` must travel with `data`.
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
    // An empty attribute counts as missing, so a caller that gets true has at least one byte; on
    // false `payload` keeps its defaults.
    if (attributes->getBinary ("json", data, size) != kResultOk || !data || size == 0)
        return false;
    payload.data = static_cast<const char*> (data);
    payload.size = size;
    return true;
}

// Neither argument may be null, which is why notify tests the message id before its first
// comparison.
bool idIs (const char* id, const char* expected)
{
    return std::strcmp (id, expected) == 0;
}

} // namespace

// Nothing thrown below (memory running out while a message is handled)
// reaches the host.
tresult PLUGIN_API TevloProcessor::notify (IMessage* message)
try
{
    MainSide side (*this);
    const char* id = message ? message->getMessageID () : nullptr;
    if (!id)
        return AudioEffect::notify (message);

    if (idIs (id, "tevlo.diag.transportPoll"))
    {
        // Stays 0 when the attribute is missing, so a plain poll leaves transportFlag_ alone and
        // only a non-zero reset clears it.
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
        // A missing or empty payload forgets the preset. getState writes this id only beside a
        // bank reference, and only when it is not empty.
        if (readPayload (message, payload))
            bankPresetId_.assign (payload.data, payload.size);
        else
            bankPresetId_.clear ();
        return kResultOk;
    }
    if (idIs (id, "tevlo.loadRuntimeBank"))
    {
        // The result below is kResultOk even when the load fails; the outcome travels back in the
        // "tevlo.runtimeBankResult" message.
        receiveRuntimeBankRequest (message);
        return kResultOk;
    }
    if (idIs (id, "tevlo.padOverrides"))
    {
        Payload payload;
        SamplerPadOverrides pads;
        // Publishing happens only after both the read and the parse succeed, so a malformed
        // payload leaves the current overrides in place.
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
        // Parsing goes into a local map, so a failed parse cannot disturb ccMap_. Once ccMapValid_
        // is set, getState includes the map.
        if (readPayload (message, payload) && parseCcMapJson (payload.data, payload.size, map))
        {
            ccMap_ = map;
            ccMapValid_ = true;
        }
        return kResultOk;
    }
    return AudioEffect::notify (message);
}
catch (...)
{
    return kOutOfMemory;
}

// The loader's failures are logged with their own outcome; a staged bank goes
// to the engine, and its refusal is reported as an arena that is too small.
RuntimeBankOutcome TevloProcessor::loadRuntimeBankFromPath (const std::string& dir, const std::string& source,
                                                            const std::string& instrument,
                                                            std::string& message)
{
    RuntimeBankLoad load = loadRuntimeBank (dir, 0, instrument);
    message = std::move (load.message);
    RuntimeBankOutcome outcome = load.outcome;
    // The order of the two tests matters: the bank is moved out of `load` only when loading
    // succeeded.
    if (outcome == RUNTIME_BANK_OK &&
        !engine_.publishRuntimeBank (std::make_shared<const StagedBank> (std::move (load.bank))))
    {
        message = kEngineRefusedBankMessage;
        outcome = RUNTIME_BANK_TOO_LARGE;
    }
    if (outcome == RUNTIME_BANK_OK)
        return outcome;
    engine_.recordRuntimeBankFailure (outcome, message.c_str (), source.c_str ());
    sendRuntimeDiagnostics (false);
    return outcome;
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
    // `at` may equal the size, which gives an empty last field, but must not pass it, or the
    // subtraction below would wrap. For "a\nb" (size 3) `at` goes 0, 2, 4: two fields are filled,
    // the loop stops and the other two stay empty.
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
    // The default is written into fields[0] itself, so bankSource_ is never empty after a
    // successful load; getState saves no bank reference without a source.
    if (source.empty ())
        source = "user-folder";

    // An empty folder is answered with this outcome and an empty text, without trying a load.
    RuntimeBankOutcome outcome = RUNTIME_BANK_MISSING;
    std::string text;
    if (!dir.empty ())
        outcome = loadRuntimeBankFromPath (dir, source, fields[3], text);
    // Stays null on failure, so the reply describes no bank, and the bank fields keep their
    // earlier values.
    const StagedBank* published = nullptr;
    if (outcome == RUNTIME_BANK_OK)
    {
        published = engine_.runtimeBank ().get ();
        bankSource_ = source;
        bankLocator_ = dir;
        bankSha256_ = fields[2];
        bankInstrument_ = published ? published->instrumentId : std::string ();
    }
    const std::string reply = encodeRuntimeBankReply (runtimeBankOutcomeName (outcome), text, published);
    sendBinaryMessage ("tevlo.runtimeBankResult", reply.data (), reply.size ());
}

// True means the chunk's bank is now published. On false, applyStateChunk goes on to withdraw a
// located bank and call recallSampleBank.
bool TevloProcessor::recallRuntimeBank (const StateChunk& chunk)
{
    // This early exit leaves bankLocator_ as it was; applyStateChunk reads it next to decide
    // whether to withdraw the published bank.
    if (!chunk.hasBankRef || !chunk.hasLocator || chunk.locator[0] == '\0' ||
        std::strcmp (chunk.source, "embedded") == 0)
        return false;
    std::string message;
    const RuntimeBankSite site = runtimeBankSite (chunk.source, chunk.locator, chunk.sha256);
    bool loaded = false;
    if (!site.refusal.empty ())
    {
        engine_.recordRuntimeBankFailure (RUNTIME_BANK_MISSING, site.refusal.c_str (), chunk.source);
        sendRuntimeDiagnostics (false);
    }
    else
        loaded = loadRuntimeBankFromPath (site.folder, chunk.source, chunk.instrumentId, message) ==
                 RUNTIME_BANK_OK;
    if (loaded)
    {
        bankSource_ = chunk.source;
        // Keeps the locator as saved, not the resolved site.folder, so the next getState writes
        // the same reference.
        bankLocator_ = chunk.locator;
        bankSha256_ = chunk.sha256;
        bankInstrument_ = chunk.instrumentId;
        return true;
    }
    // With the source cleared, getState writes no reference to the bank that failed to load.
    bankSource_.clear ();
    bankLocator_.clear ();
    bankSha256_.clear ();
    bankInstrument_.clear ();
    return false;
}

} // namespace tevlo
