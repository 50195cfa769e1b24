#include "bank_control.h"

#include "formats/json_writer.h"
#include "processor/factory_presets.h"

namespace tevlo
{

bool BankControl::handleMessage (const BridgeMessage& message)
{
    const std::string& type = message.type;
    if (type == "tevlo.setPadOverrides")
    {
        if (!message.hasPads)
            return false;
        if (host_->applyPadOverrides (message.pads))
        {
            pads_ = message.pads;
            sendBankState ("setPadOverrides");
        }
        return true;
    }
    if (type == "tevlo.loadBankPreset")
    {
        if (message.id.empty ())
            return false;
        handleBankPreset (message.id);
        return true;
    }
    if (type == "tevlo.loadBank")
    {
        if (!message.source.empty () && message.source != "embedded")
        {
            handleRuntimeBank (message.source, message.bankPath, message.instrument, message.url,
                               message.sha256);
            return true;
        }
        if (message.id.empty ())
            return false;
        sendBankState ("loadBank", "bank-missing", message.id.c_str ());
        return true;
    }
    if (type == "tevlo.pickFolder")
    {
        handlePickFolder ();
        return true;
    }
    if (type == "tevlo.getBankState")
    {
        sendBankState ("query");
        return true;
    }
    return false;
}

void BankControl::handleRuntimeBank (const std::string& source, const std::string& bankPath,
                                     const std::string& instrument, const std::string& url,
                                     const std::string& sha256)
{
    // This build has no hosted download, so a hosted bank cannot be fetched.
    if (source == "hosted")
    {
        sendBankState ("loadBank", "bank-fetch-failed", url.c_str ());
        return;
    }
    if (bankPath.empty ())
    {
        sendBankState ("loadBank", "bank-missing", source.c_str ());
        return;
    }
    source_ = source;
    locator_ = bankPath;
    sha256_ = sha256;
    requestedInstrument_ = instrument;
    host_->requestRuntimeBank (source, bankPath, sha256, instrument);
}

void BankControl::handleBankPreset (const std::string& id)
{
    // Bank presets come only with an adopted runtime bank, which this build
    // never holds.
    sendBankState ("loadBank", "bank-missing", id.c_str ());
}

void BankControl::handlePickFolder ()
{
    std::string path;
    std::string error;
    const bool ok = host_->pickFolder (path, error);
    std::string out = "{\"type\":\"tevlo.folderPicked\",\"ok\":";
    if (ok)
    {
        out.append ("true,\"path\":");
        jsonAppendQuoted (out, path);
    }
    else if (!error.empty ())
    {
        out.append ("false,\"error\":");
        jsonAppendQuoted (out, error);
    }
    else
    {
        out.append ("false,\"cancelled\":true");
    }
    out.push_back ('}');
    host_->sendBankJson (out);
}

void BankControl::adoptRuntimeBankReply (const std::string& reply)
{
    const std::string outcome = reply.substr (0, reply.find ('\n'));
    // The processor of this build answers every request with a refusal; an
    // "ok" reply would need the runtime bank facts this control does not keep.
    if (outcome == "ok")
        return;
    const std::string requestedId = !requestedInstrument_.empty () ? requestedInstrument_ : locator_;
    clearRuntimeFacts ();
    sendBankState ("loadBank", outcome.c_str (), requestedId.c_str ());
}

void BankControl::clearRuntimeFacts ()
{
    runtimeValid_ = false;
    source_.clear ();
    locator_.clear ();
    sha256_.clear ();
}

void BankControl::sendBankState (const char* reason, const char* errorCode, const char* requestedId)
{
    std::string out = "{\"type\":\"tevlo.bankState\",\"reason\":";
    jsonAppendQuoted (out, reason ? reason : "query");
    out.append (",\"stateVersion\":1,\"pads\":");
    writeSamplerPadOverridesJson (out, pads_);
    out.append (",\"banks\":[],\"presets\":{\"bankScoped\":false,\"items\":[");
    for (std::uint32_t i = 0; i < TEVLO_FACTORY_PRESET_COUNT; ++i)
    {
        if (i > 0)
            out.push_back (',');
        out.append ("{\"id\":");
        jsonAppendQuoted (out, TEVLO_FACTORY_PRESETS[i].id);
        out.append (",\"name\":");
        jsonAppendQuoted (out, TEVLO_FACTORY_PRESETS[i].name);
        out.push_back ('}');
    }
    out.append ("]}");
    if (errorCode)
    {
        out.append (",\"error\":{\"code\":");
        jsonAppendQuoted (out, errorCode);
        out.append (",\"requestedId\":");
        jsonAppendQuoted (out, requestedId ? requestedId : "");
        out.push_back ('}');
    }
    out.push_back ('}');
    host_->sendBankJson (out);
}

} // namespace tevlo
