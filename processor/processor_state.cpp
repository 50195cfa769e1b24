// TevloProcessor: saving and restoring the state chunk (main thread).
#include <cstring>
#include <memory>

#include "formats/state_chunk.h"
#include "pluginterfaces/base/ibstream.h"
#include "processor/tevlo_processor.h"
#include "vst3/stream_text.h"

namespace tevlo
{

using namespace Steinberg;

tresult PLUGIN_API TevloProcessor::getState (IBStream* stream)
{
    MainSide side (*this);
    if (!stream)
        return kResultFalse;
    if (engine_.realtimeDiagnosticsPending ())
        sendRuntimeDiagnostics (false);

    double values[TEVLO_PARAM_COUNT];
    for (std::uint32_t id = 0; id < TEVLO_PARAM_COUNT; ++id)
        values[id] = engine_.paramValue (id);

    BankStateRefOut bankRef;
    const StagedBank* bank = engine_.runtimeBank ().get ();
    const bool withBank = bank && !bankSource_.empty ();
    if (withBank)
    {
        bankRef.bankId = bank->id.c_str ();
        bankRef.bankVersion = bank->version.c_str ();
        bankRef.sha256 = bank->sha256.c_str ();
        bankRef.source = bankSource_.c_str ();
        bankRef.locator = bankLocator_.c_str ();
        if (!bank->instrumentId.empty ())
            bankRef.instrumentId = bank->instrumentId.c_str ();
        if (!bankPresetId_.empty ())
            bankRef.presetId = bankPresetId_.c_str ();
    }

    const std::string text =
        writeStateJson (values, engine_.variation (), ccMapValid_ ? &ccMap_ : nullptr, SAMPLER_ASSET_NONE, 0,
                        withBank ? &bankRef : nullptr, engine_.padOverrides ().get (), nullptr);
    int32 written = 0;
    const tresult result =
        stream->write (const_cast<char*> (text.data ()), static_cast<int32> (text.size ()), &written);
    // A stream that took only part of the text has lost the state.
    if (result == kResultOk && written != static_cast<int32> (text.size ()))
        return kResultFalse;
    return result;
}

// Memory running out while a state is restored ends the call, never the
// host; whatever was applied before stays.
tresult PLUGIN_API TevloProcessor::setState (IBStream* stream)
try
{
    MainSide side (*this);
    if (!stream)
        return kResultFalse;

    std::string text;
    if (!readStreamToEnd (stream, text))
        return kResultFalse;

    auto chunk = std::make_unique<StateChunk> ();
    if (!parseStateJson (text.data (), text.size (), *chunk))
        return kResultFalse;
    applyStateChunk (*chunk);
    return kResultOk;
}
catch (...)
{
    return kOutOfMemory;
}

void TevloProcessor::applyStateChunk (const StateChunk& chunk)
{
    // The engine ignores non-finite values and clamps the rest to their rows,
    // so a restored state cannot poison the kernel.
    for (std::uint32_t id = 0; id < TEVLO_PARAM_COUNT; ++id)
        if (chunk.present[id])
            engine_.setParamValue (id, chunk.params[id]);
    if (chunk.variation >= 0)
        engine_.setVariation (chunk.variation);
    if (chunk.hasCcMap)
    {
        ccMap_ = chunk.ccMap;
        ccMapValid_ = true;
    }
    // Restoring a state always replaces the published pad overrides.
    (void)engine_.publishSamplerPadOverrides (chunk.hasPads ? chunk.pads : SamplerPadOverrides{});

    if (recallRuntimeBank (chunk))
        return;
    if (!bankLocator_.empty () || chunk.hasLocator)
        (void)engine_.publishRuntimeBank (nullptr);
    (void)engine_.recallSampleBank (chunk);
}

} // namespace tevlo
