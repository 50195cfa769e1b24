/*
 * Connects the pack loader to the kernel engine: a bank is loaded, wrapped in a shared pointer to
 * const, offered to the engine and answered as reply text. Recall from a saved state takes the
 * same route and reads success from the start of that text. The last function goes the other way,
 * describing the published bank through plain pointers that borrow from the bank and from the
 * caller's strings.
 */
#include "runtime_bank_glue.h"

#include <cstring>
#include <memory>
#include <utility>

#include "banks/bank_locator.h"
#include "banks/bank_reply.h"
#include "banks/sound_pack_loader.h"

namespace tevlo
{

std::string loadAndPublishRuntimeBank (KernelEngine& engine, const std::string& bankDir,
                                       const std::string& source, const std::string& instrument)
{
    RuntimeBankLoad load = loadRuntimeBank (bankDir, 0, instrument);
    if (load.outcome != RUNTIME_BANK_OK)
    {
        engine.recordRuntimeBankFailure (load.outcome, load.message.c_str (), source.c_str ());
        return encodeRuntimeBankReply (runtimeBankOutcomeName (load.outcome), load.message, nullptr);
    }
    // This local reference keeps the bank alive while the reply is encoded below, whatever the
    // engine does with its own.
    const auto bank = std::make_shared<const StagedBank> (std::move (load.bank));
    if (engine.publishRuntimeBank (bank))
        return encodeRuntimeBankReply ("ok", "", bank.get ());
    engine.recordRuntimeBankFailure (RUNTIME_BANK_TOO_LARGE, kEngineRefusedBankMessage, source.c_str ());
    return encodeRuntimeBankReply (runtimeBankOutcomeName (RUNTIME_BANK_TOO_LARGE), kEngineRefusedBankMessage,
                                   nullptr);
}

bool recallRuntimeBankFromChunk (KernelEngine& engine, const StateChunk& chunk, std::string& outSource,
                                 std::string& outLocator, std::string& outSha256, std::string& outInstrument)
{
    if (!chunk.hasBankRef || !chunk.hasLocator || chunk.locator[0] == '\0' ||
        std::strcmp (chunk.source, "embedded") == 0)
        return false;
    const RuntimeBankSite site = runtimeBankSite (chunk.source, chunk.locator, chunk.sha256);
    std::string reply;
    // A refused site loads nothing and leaves the reply empty, so the test below fails and the
    // outputs are cleared.
    if (site.refusal.empty ())
        reply = loadAndPublishRuntimeBank (engine, site.folder, chunk.source, chunk.instrumentId);
    else
        engine.recordRuntimeBankFailure (RUNTIME_BANK_MISSING, site.refusal.c_str (), chunk.source);
    // Success is the whole first line, so an outcome name that merely began with "ok" would not
    // pass.
    if (reply == "ok" || reply.rfind ("ok\n", 0) == 0)
    {
        outSource = chunk.source;
        outLocator = chunk.locator;
        outSha256 = chunk.sha256;
        outInstrument = chunk.instrumentId;
        return true;
    }
    outSource.clear ();
    outLocator.clear ();
    outSha256.clear ();
    outInstrument.clear ();
    return false;
}

bool fillBankStateRef (const KernelEngine& engine, const std::string& source, const std::string& locator,
                       const std::string& presetId, BankStateRefOut& out, std::string& instrumentHolder)
{
    const std::shared_ptr<const StagedBank> bank = engine.runtimeBank ();
    if (!bank || source.empty ())
        return false;
    out.bankId = bank->id.c_str ();
    out.bankVersion = bank->version.c_str ();
    out.sha256 = bank->sha256.c_str ();
    out.source = source.c_str ();
    out.locator = locator.c_str ();
    if (!bank->instrumentId.empty ())
    {
        // The instrument id is copied, so its pointer depends on the caller's holder and not on
        // the bank. The holder must not change while `out` is in use.
        instrumentHolder = bank->instrumentId;
        out.instrumentId = instrumentHolder.c_str ();
    }
    if (!presetId.empty ())
        out.presetId = presetId.c_str ();
    return true;
}

} // namespace tevlo
