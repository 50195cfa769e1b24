/*
 * Builds the JSON blocks that describe the plug-in, its host, its diagnostic capabilities and its
 * preset state for the hello message. Each writer appends to the caller's string and never clears
 * it, so the order of calls is the order of the output. appendDiagnosticHelloBlocks joins the
 * blocks; the nested writers produce the objects that become its values. Texts come from fixed
 * record fields and are quoted on the way out, while constant fragments are appended raw and must
 * already be valid JSON. No state is kept between calls.
 */
#include "hello.h"

#include "bounded_text.h"
#include "formats/json_writer.h"
#include "product_identity.h"

namespace tevlo
{

namespace
{

// Indexed by the numeric value of DiagnosticTarget, so the order must follow the enum and the
// length must match the bound in diagnosticTargetName.
constexpr const char* kTargetNames[] = {"vst3", "clap", "au", "standalone", "offline"};

constexpr const char* kCapabilities = "{\"feeds\":[],\"commands\":[],\"maxFeedHz\":0}";

constexpr const char* kPorts =
    "[{\"id\":\"in\",\"kind\":\"audio\",\"direction\":\"input\",\"busRole\":\"main\",\"channels\":2},"
    "{\"id\":\"out\",\"kind\":\"audio\",\"direction\":\"output\",\"busRole\":\"main\",\"channels\":2},"
    "{\"id\":\"midi-in\",\"kind\":\"midi\",\"direction\":\"input\",\"busRole\":\"main\"}]";

// The view points into the record and must not outlive it. A field without a NUL yields all its N
// bytes: a char[4] holding abcd gives four characters.
template <std::size_t N> std::string_view fieldText (const char (&field)[N])
{
    return std::string_view (field, boundedTextLength (field, N));
}

// ,"key":"text" — left out when the text is empty. `first` drops the comma
// before the first member of an object.
template <std::size_t N>
void appendTextMember (std::string& out, const char* key, const char (&field)[N], bool& first)
{
    const std::string_view text = fieldText (field);
    if (text.empty ())
        return;
    if (!first)
        out.push_back (',');
    first = false;
    jsonAppendKey (out, key);
    jsonAppendQuoted (out, text);
}

// A negative count means the fact is left out, while zero is written: 0 gives ,"padCount":0 and -1
// gives nothing. The comma is unconditional, so the object must already have a member.
void appendCountMember (std::string& out, const char* key, std::int32_t count)
{
    if (count < 0)
        return;
    out.push_back (',');
    jsonAppendKey (out, key);
    jsonAppendNumber (out, count);
}

void appendUiFacts (std::string& out, const UiBundleFacts& ui)
{
    // Without this return, three empty fields would produce an empty "ui" object instead of no
    // member.
    if (fieldText (ui.buildTime).empty () && fieldText (ui.sourceRevision).empty () &&
        fieldText (ui.sha256).empty ())
        return;
    out.append (",\"ui\":{");
    // Nothing follows the brace yet, so the first non-empty text goes without a comma. With only
    // sha256 filled the result is ,"ui":{"sha256":"..."}.
    bool first = true;
    appendTextMember (out, "buildTime", ui.buildTime, first);
    appendTextMember (out, "sourceRevision", ui.sourceRevision, first);
    appendTextMember (out, "sha256", ui.sha256, first);
    out.push_back ('}');
}

} // namespace

const char* diagnosticTargetName (DiagnosticTarget target)
{
    const auto t = static_cast<std::uint8_t> (target);
    // The unsigned cast lets one comparison catch every value outside the table; those are
    // reported as "offline".
    return t < 5 ? kTargetNames[t] : "offline";
}

void writeDiagnosticIdentityJson (std::string& out, DiagnosticTarget target, const UiBundleFacts& ui)
{
    out.append ("{\"moduleId\":");
    jsonAppendQuoted (out, kTevloPluginId);
    out.append (",\"name\":");
    jsonAppendQuoted (out, kTevloPluginName);
    out.append (",\"vendor\":");
    jsonAppendQuoted (out, kTevloVendor);
    out.append (",\"version\":");
    jsonAppendQuoted (out, kTevloVersion);
    out.append (",\"hostClass\":\"effect\",\"target\":");
    jsonAppendQuoted (out, diagnosticTargetName (target));
    out.append (
        ",\"sdkVersion\":\"0.0.0\",\"build\":{\"mode\":\"production\",\"configuration\":\"Release\"}");
    appendUiFacts (out, ui);
    out.append (
        ",\"ratePolicy\":{\"mode\":\"host-native\"},\"state\":{\"version\":1,\"maxBytes\":65536},\"ports\":");
    out.append (kPorts);
    out.push_back ('}');
}

void writeDiagnosticIdentityJson (std::string& out, DiagnosticTarget target)
{
    writeDiagnosticIdentityJson (out, target, readUiBundleFacts ());
}

void writeDiagnosticCapabilitiesJson (std::string& out)
{
    out.append (kCapabilities);
}

std::uint32_t compiledBankCount ()
{
    return 0;
}

bool describeCompiledBank (std::uint32_t /*index*/, BankFacts& facts)
{
    // Cleared even though the call fails, so a reused record keeps nothing from an earlier bank.
    facts.clear ();
    return false;
}

// Appends nothing, not even an empty array, so a key written just before this call would be left
// without a value.
void writeDiagnosticBanksJson (std::string& /*out*/) {}

void writeDiagnosticBankJson (std::string& out, const BankFacts& bank)
{
    out.append ("{\"id\":");
    jsonAppendQuoted (out, fieldText (bank.id));
    // The id is written even when empty, so every later member needs its comma.
    bool first = false;
    appendTextMember (out, "name", bank.name, first);
    appendTextMember (out, "kind", bank.kind, first);
    appendTextMember (out, "version", bank.version, first);
    appendTextMember (out, "sha256", bank.sha256, first);
    appendTextMember (out, "source", bank.source, first);
    appendTextMember (out, "entryId", bank.entryId, first);
    appendCountMember (out, "index", bank.index);
    appendCountMember (out, "zoneCount", bank.zoneCount);
    appendCountMember (out, "roundRobinGroups", bank.roundRobinGroups);
    appendCountMember (out, "chokeGroups", bank.chokeGroups);
    appendCountMember (out, "velocityLayers", bank.velocityLayers);
    appendCountMember (out, "padCount", bank.padCount);
    out.push_back ('}');
}

void writeDiagnosticPresetStateJson (std::string& out, const PresetStateFacts& presets)
{
    out.append ("{\"factoryCount\":");
    jsonAppendNumber (out, presets.factoryCount);
    bool first = false;
    appendTextMember (out, "currentId", presets.currentId, first);
    appendTextMember (out, "currentName", presets.currentName, first);
    out.append (presets.dirty ? ",\"dirty\":true" : ",\"dirty\":false");
    out.append (presets.userPresetsSupported ? ",\"userPresetsSupported\":true"
                                             : ",\"userPresetsSupported\":false");
    if (presets.lastStateBytes >= 0)
    {
        out.append (",\"lastStateBytes\":");
        jsonAppendNumber (out, static_cast<double> (presets.lastStateBytes));
    }
    // A bank with an empty id is dropped here, because writeDiagnosticBankJson itself would still
    // write it.
    if (presets.bank.present && !fieldText (presets.bank.id).empty ())
    {
        out.append (",\"bank\":");
        writeDiagnosticBankJson (out, presets.bank);
    }
    out.push_back ('}');
}

// Starts with a comma and closes no outer brace: the caller must have opened an object with at
// least one member, and must close it afterwards.
void appendDiagnosticHelloBlocks (std::string& out, DiagnosticTarget target, const HostFacts& host,
                                  const PresetStateFacts& presets, const UiBundleFacts& ui)
{
    out.append (",\"identity\":");
    writeDiagnosticIdentityJson (out, target, ui);
    // Until a positive sample rate is known, the whole host block is left out.
    if (host.sampleRate > 0)
    {
        out.append (",\"host\":");
        writeDiagnosticHostJson (out, host);
    }
    out.append (",\"diagnostics\":");
    writeDiagnosticCapabilitiesJson (out);
    out.append (",\"presetState\":");
    writeDiagnosticPresetStateJson (out, presets);
}

void appendDiagnosticHelloBlocks (std::string& out, DiagnosticTarget target, const HostFacts& host,
                                  const PresetStateFacts& presets)
{
    appendDiagnosticHelloBlocks (out, target, host, presets, readUiBundleFacts ());
}

} // namespace tevlo
