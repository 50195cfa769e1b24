/*
 * Turns the page's bank messages into host calls and reports the result back as one JSON state
 * text. A bank request is remembered in the source, locator, pin and instrument fields, then
 * handed to the host; the reply text later replaces the instrument, positionings and presets, or
 * clears them on failure. Choosing a preset edits parameters and may first ask for the same bank
 * again with another instrument. Because a reply can arrive inside the request call, fields are
 * set before asking and values still needed afterwards are copied.
 */
#include "bank_control.h"

#include <cmath>
#include <string_view>

#include "banks/bank_reply.h"
#include "banks/hosted_download.h"
#include "formats/json_writer.h"
#include "formats/number_text.h"
#include "processor/factory_presets.h"
#include "processor/parameters.h"

namespace tevlo
{

bool BankControl::handleMessage (const BridgeMessage& message)
{
    const std::string& type = message.type;
    if (type == "tevlo.setPadOverrides")
    {
        // A bank message that lacks its required field returns false, so the caller treats it like
        // one of no known type.
        if (!message.hasPads)
            return false;
        // A refusal is silent: the page keeps showing the pads in force.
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
        // Any source but an empty one or "embedded" names a runtime bank; those two need an id and
        // go to the compiled path.
        if (!message.source.empty () && message.source != "embedded")
        {
            handleRuntimeBank (message.source, message.bankPath, message.instrument, message.url,
                               message.sha256);
            return true;
        }
        if (message.id.empty ())
            return false;
        handleCompiledBank (message.id);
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
    // Copies: the caller may pass this control's own fields, and the answer
    // can arrive (and clear them) before the request returns.
    const std::string requestSource = source;
    const std::string requestInstrument = instrument;
    const std::string requestUrl = url;
    const std::string requestSha256 = sha256;
    std::string dir = bankPath;
    // For a hosted bank the fetch supplies the folder in dir. On failure the page gets the code
    // and the URL, not the error text, and the fields still describe the previous bank.
    if (requestSource == "hosted")
    {
        std::string error;
        if (!fetchHostedBank (requestUrl, requestSha256, dir, error))
        {
            sendBankState ("loadBank", "bank-fetch-failed", requestUrl.c_str ());
            return;
        }
    }
    // Also catches a fetch that succeeds but leaves dir empty. Nothing has been stored yet, so the
    // earlier bank reference survives.
    if (dir.empty ())
    {
        sendBankState ("loadBank", "bank-missing", requestSource.c_str ());
        return;
    }
    // Stored before the request because the reply may come during it: a failure reply reads the
    // instrument or locator and then clears the source, locator and pin. Storing afterwards would
    // bring a failed request back.
    source_ = requestSource;
    // A hosted bank is remembered by its URL, since the folder is obtained again on each request;
    // other sources are remembered by folder.
    locator_ = requestSource == "hosted" ? requestUrl : dir;
    sha256_ = requestSha256;
    requestedInstrument_ = requestInstrument;
    host_->requestRuntimeBank (requestSource, dir, requestSha256, requestInstrument);
}

void BankControl::handleBankPreset (const std::string& id)
{
    const BankControlPreset* found = nullptr;
    // With duplicate ids the first preset received wins.
    for (const BankControlPreset& preset : presets_)
        if (preset.id == id)
        {
            found = &preset;
            break;
        }
    if (!found)
    {
        sendBankState ("loadBank", "bank-missing", id.c_str ());
        return;
    }
    // A copy: asking for the bank again can bring an answer at once that
    // empties the preset list.
    const BankControlPreset p = *found;
    // A preset without an instrument applies to whatever is loaded. With "piano" loaded, a preset
    // for "organ" asks for the bank again, while one for "piano" or for none only edits
    // parameters.
    const bool otherInstrument = !p.instrument.empty () && p.instrument != instrumentId_;
    // The locator is passed both as folder and as URL; the source decides which of the two is
    // used.
    if (otherInstrument && !source_.empty () && !locator_.empty ())
        handleRuntimeBank (source_, locator_, p.instrument, locator_, sha256_);

    for (const auto& [name, value] : p.params)
    {
        // A negative index means the name matches no parameter; that entry is skipped and the rest
        // still apply.
        const std::int32_t index = tevlo_param_index_for_path (name);
        if (index >= 0)
            host_->editParam (static_cast<std::uint32_t> (index), value);
    }
    selectedPresetId_ = p.id;
    host_->notePresetSelected (p.id, p.name);
    // For another instrument the processor's answer brings the bank state.
    if (!otherInstrument)
        sendBankState ("loadBank");
}

// Answers with one of three shapes: ok true with a path, ok false with an error, or ok false with
// cancelled true when no error text was given.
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

void BankControl::handleCompiledBank (const std::string& id)
{
    sendBankState ("loadBank", "bank-missing", id.c_str ());
}

// Expects the outcome, a message, then the bank's lines. For "ok\nm\npiano\tGrand\tA", the outcome
// is "ok", "m" is skipped, and the third line sets id "piano", name "Grand" and list "A". Any
// outcome but "ok" drops the bank and becomes the error code sent to the page.
void BankControl::adoptRuntimeBankReply (const std::string& reply)
{
    // Without a newline find gives npos, and substr then takes the whole reply as the outcome.
    const std::size_t outcomeEnd = reply.find ('\n');
    const std::string outcome = reply.substr (0, outcomeEnd);
    if (outcome != "ok")
    {
        // Copied before clearRuntimeFacts empties the locator. The instrument is preferred as the
        // id because it is the narrower part of the request.
        const std::string requestedId = !requestedInstrument_.empty () ? requestedInstrument_ : locator_;
        clearRuntimeFacts ();
        sendBankState ("loadBank", outcome.c_str (), requestedId.c_str ());
        return;
    }
    runtimeValid_ = true;
    // Emptied first, so a reply with fewer lines keeps nothing of the previous bank.
    instrumentId_.clear ();
    instrumentName_.clear ();
    instrumentList_.clear ();
    positioningLines_.clear ();
    presets_.clear ();
    if (outcomeEnd != std::string::npos)
    {
        // With no newline after the message there are no bank lines, and the bank counts as valid
        // but empty.
        const std::size_t messageEnd = reply.find ('\n', outcomeEnd + 1);
        if (messageEnd != std::string::npos)
            adoptReplyLines (reply, messageEnd + 1);
    }
    sendBankState ("loadBank");
}

// The lines after the message: the instrument line (first only), then
// positionings; a leading 0x01 marks a preset wherever it stands.
void BankControl::adoptReplyLines (const std::string& reply, std::size_t from)
{
    // True for the very first line only, whatever it holds: after a leading preset or empty line,
    // the next plain line is a positioning, not the instrument.
    bool first = true;
    std::size_t start = from;
    while (true)
    {
        // When the text ends in a newline, start equals its size; substr allows that and yields an
        // empty line, which ends the loop.
        const std::size_t end = reply.find ('\n', start);
        const std::string line =
            reply.substr (start, end == std::string::npos ? std::string::npos : end - start);
        if (line.empty ())
        {
            // Skipped; an empty first line still means there is no instrument line.
        }
        else if (line[0] == '\x01')
        {
            adoptPresetLine (line);
        }
        else if (first)
        {
            std::vector<std::string> fields = splitFields (line, '\t', 3);
            instrumentId_ = std::move (fields[0]);
            instrumentName_ = std::move (fields[1]);
            instrumentList_ = std::move (fields[2]);
        }
        else
        {
            positioningLines_.push_back (line);
        }
        first = false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

void BankControl::adoptPresetLine (const std::string& line)
{
    // The leading mark is cut off first. "\x01p1\tSoft\tpiano\tgain=0.5\x1Fpan=0" gives id "p1",
    // name "Soft", instrument "piano" and two parameters.
    std::vector<std::string> fields = splitFields (line.substr (1), '\t', 4);
    BankControlPreset preset;
    preset.id = std::move (fields[0]);
    preset.name = std::move (fields[1]);
    preset.instrument = std::move (fields[2]);
    const std::string& params = fields[3];
    std::size_t start = 0;
    // An empty list still makes one pass, with an empty piece that holds no '='. For "a=1" the end
    // is 3, start becomes 4 and the loop stops.
    while (start <= params.size ())
    {
        std::size_t end = params.find ('\x1F', start);
        if (end == std::string::npos)
            end = params.size ();
        const std::string piece = params.substr (start, end - start);
        const std::size_t eq = piece.find ('=');
        // Needs at least one character before the first '='; a bad piece is dropped without losing
        // the others.
        if (eq != std::string::npos && eq >= 1)
        {
            double value = 0.0;
            const char* text = piece.data () + eq + 1;
            // Text after the number is ignored.
            if (parseDoublePrefix (text, piece.data () + piece.size (), value) > 0 && std::isfinite (value))
                preset.params.emplace_back (piece.substr (0, eq), value);
        }
        start = end + 1;
    }
    // A preset needs an id, because handleMessage refuses an empty one, and at least one parameter
    // that parsed to a finite number.
    if (!preset.id.empty () && !preset.params.empty ())
        presets_.push_back (std::move (preset));
}

void BankControl::adoptRestoredRef (const std::string& source, const std::string& locator,
                                    const std::string& sha256, const std::string& requestedInstrument,
                                    const std::string& selectedPresetId)
{
    // The valid flag and the adopted lists are left alone; only a reply of "ok" makes a bank
    // valid.
    source_ = source;
    locator_ = locator;
    sha256_ = sha256;
    requestedInstrument_ = requestedInstrument;
    selectedPresetId_ = selectedPresetId;
}

void BankControl::clearRuntimeFacts ()
{
    runtimeValid_ = false;
    source_.clear ();
    locator_.clear ();
    sha256_.clear ();
    instrumentId_.clear ();
    instrumentName_.clear ();
    instrumentList_.clear ();
    positioningLines_.clear ();
    presets_.clear ();
}

void BankControl::sendBankState (const char* reason, const char* errorCode, const char* requestedId)
{
    std::string out = "{\"type\":\"tevlo.bankState\",\"reason\":";
    jsonAppendQuoted (out, reason ? reason : "query");
    out.append (",\"stateVersion\":1,\"pads\":");
    writeSamplerPadOverridesJson (out, pads_);
    out.append (",\"banks\":[]");
    // A request still waiting for its first reply has a source but no valid bank, so the runtime
    // block is left out.
    if (runtimeValid_ && !source_.empty ())
        appendRuntime (out);
    appendPresets (out);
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

namespace
{

// Opens an item with its "id" and "name"; the caller closes it.
void openIdName (std::string& out, std::string_view id, std::string_view name)
{
    out.append ("{\"id\":");
    jsonAppendQuoted (out, id);
    out.append (",\"name\":");
    jsonAppendQuoted (out, name);
}

void appendIdNameList (std::string& out, const std::string& id, const std::string& name,
                       const std::string& list)
{
    openIdName (out, id, name);
    out.append (",\"list\":");
    jsonAppendQuoted (out, list);
    out.push_back ('}');
}

} // namespace

void BankControl::appendRuntime (std::string& out) const
{
    out.append (",\"runtime\":{\"source\":");
    jsonAppendQuoted (out, source_);
    out.append (",\"locator\":");
    jsonAppendQuoted (out, locator_);
    // With no instrument id, as after a reply without an instrument line, the key is omitted
    // rather than sent empty.
    if (!instrumentId_.empty ())
    {
        out.append (",\"instrument\":");
        appendIdNameList (out, instrumentId_, instrumentName_, instrumentList_);
    }
    out.append (",\"positionings\":[");
    for (std::size_t i = 0; i < positioningLines_.size (); ++i)
    {
        if (i > 0)
            out.push_back (',');
        // Positionings are kept as raw lines and split at each report; missing fields come out as
        // empty strings.
        const std::vector<std::string> fields = splitFields (positioningLines_[i], '\t', 3);
        appendIdNameList (out, fields[0], fields[1], fields[2]);
    }
    out.append ("]}");
}

void BankControl::appendPresets (std::string& out) const
{
    // Bank presets replace the factory list instead of joining it. A valid bank that brought no
    // usable preset falls back to the factory items, which carry only id and name.
    const bool bankScoped = runtimeValid_ && !presets_.empty ();
    out.append (",\"presets\":{\"bankScoped\":");
    out.append (bankScoped ? "true" : "false");
    out.append (",\"items\":[");
    if (bankScoped)
    {
        for (std::size_t i = 0; i < presets_.size (); ++i)
        {
            const BankControlPreset& p = presets_[i];
            if (i > 0)
                out.push_back (',');
            openIdName (out, p.id, p.name);
            out.append (",\"instrument\":");
            jsonAppendQuoted (out, p.instrument);
            out.append (",\"params\":{");
            for (std::size_t k = 0; k < p.params.size (); ++k)
            {
                if (k > 0)
                    out.push_back (',');
                jsonAppendKey (out, p.params[k].first.c_str ());
                jsonAppendNumber17 (out, p.params[k].second);
            }
            out.append ("}}");
        }
    }
    else
    {
        for (std::uint32_t i = 0; i < TEVLO_FACTORY_PRESET_COUNT; ++i)
        {
            if (i > 0)
                out.push_back (',');
            openIdName (out, TEVLO_FACTORY_PRESETS[i].id, TEVLO_FACTORY_PRESETS[i].name);
            out.push_back ('}');
        }
    }
    out.append ("]}");
}

// The namespace qualifier in the call is needed: the bare name would find this member and recurse
// without end.
std::string BankControl::encodeRuntimeBankReply (const char* outcomeName, const std::string& message,
                                                 const StagedBank* bank)
{
    // The processor writes the same text; one writer serves both sides.
    return tevlo::encodeRuntimeBankReply (outcomeName, message, bank);
}

std::vector<std::string> BankControl::splitFields (const std::string& text, char separator, std::size_t count)
{
    std::vector<std::string> fields;
    if (count == 0)
        return fields;
    fields.reserve (count);
    std::size_t start = 0;
    // Stops one field short, so the last keeps any further separators: "a\tb\tc\td" with count 3
    // gives "a", "b" and "c\td".
    while (fields.size () + 1 < count && start <= text.size ())
    {
        const std::size_t end = text.find (separator, start);
        if (end == std::string::npos)
            break;
        fields.push_back (text.substr (start, end - start));
        start = end + 1;
    }
    // A text ending in a separator leaves start at its size, which gives an empty last field. The
    // resize then pads, so "a" with count 3 gives "a" and two empty fields, and callers may index
    // up to count - 1.
    fields.push_back (start <= text.size () ? text.substr (start) : std::string ());
    fields.resize (count);
    return fields;
}

} // namespace tevlo
