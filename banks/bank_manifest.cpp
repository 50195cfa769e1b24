/*
 * Copies the known members of a parsed bank.json, or a preset's parameters, into plain structs.
 * Missing text members become defaults, and list elements that are not objects are dropped, so a
 * caller sees gaps as empty fields and not as errors.
 */
#include "bank_manifest.h"

#include <cmath>

#include "formats/double_to_int.h"

namespace tevlo
{

namespace
{

// Calls `each` for every object element of the array member `key`; a member
// that is absent or not an array contributes nothing.
template <typename Each> void forEachObject (const JsonValue& root, const char* key, Each&& each)
{
    const JsonValue* list = root.find (key);
    if (list == nullptr || list->tag != JsonValue::TAG_ARRAY)
        return;
    for (const JsonValue& v : list->array)
        if (v.tag == JsonValue::TAG_OBJECT)
            each (v);
}

std::optional<std::uint64_t> declaredBytes (const JsonValue& entry)
{
    const JsonValue* v = entry.find ("bytes");
    // Written as a negated >= so that NaN, for which each comparison is false, is refused together
    // with negative numbers.
    if (v == nullptr || v->tag != JsonValue::TAG_NUMBER || !(v->number >= 0.0))
        return std::nullopt;
    // Numbers beyond 64 bits get this far, and a plain cast of those would be undefined behaviour.
    return saturatingCast<std::uint64_t> (v->number);
}

std::vector<BankInstrumentEntry> instrumentEntries (const JsonValue& root, const char* key)
{
    std::vector<BankInstrumentEntry> entries;
    forEachObject (root, key,
                   [&] (const JsonValue& v) {
                       entries.push_back ({v.str ("id", ""), v.str ("name", ""), v.str ("document", "")});
                   });
    return entries;
}

} // namespace

bool readBankManifest (const JsonValue& root, BankManifest& out)
{
    if (root.tag != JsonValue::TAG_OBJECT)
        return false;
    BankManifest m;
    m.format = root.str ("format", "");
    m.id = root.str ("id", "");
    m.version = root.str ("version", "");
    m.name = root.str ("name", "");
    const JsonValue* table = root.find ("assetTable");
    // Looks at the raw array, not at the entries kept: [3] declares a table although assets ends
    // up empty.
    m.declaresAssetTable = table != nullptr && table->tag == JsonValue::TAG_ARRAY && !table->array.empty ();
    forEachObject (root, "assetTable",
                   [&] (const JsonValue& v)
                   {
                       m.assets.push_back ({v.str ("id", ""), v.str ("path", ""), v.str ("sha256", ""),
                                            declaredBytes (v), v.str ("codec", "wav")});
                   });
    m.instruments = instrumentEntries (root, "instruments");
    m.kits = instrumentEntries (root, "kits");
    forEachObject (root, "presets",
                   [&] (const JsonValue& v)
                   {
                       m.presets.push_back ({v.str ("id", ""), v.str ("name", ""), v.str ("instrument", ""),
                                             v.str ("document", "")});
                   });
    // Filled locally and moved at the end, so a failed call leaves out untouched.
    out = std::move (m);
    return true;
}

bool readPresetParams (const JsonValue& root, std::vector<std::pair<std::string, double>>& out)
{
    const JsonValue* params = root.find ("params");
    if (params == nullptr || params->tag != JsonValue::TAG_OBJECT)
        return false;
    // Cleared only once params is known to be an object, so a false return keeps the old contents.
    out.clear ();
    // Parameters that are not numbers, or are infinite or NaN, are left out without failing the
    // call.
    for (const auto& [name, v] : params->object)
        if (v.tag == JsonValue::TAG_NUMBER && std::isfinite (v.number))
            out.emplace_back (name, v.number);
    return true;
}

} // namespace tevlo
