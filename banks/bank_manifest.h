// The members of a sound pack's bank.json and of its preset documents, read
// from the document tree with each member's type and default. Checking them
// (format, required ids, paths, files) is the loader's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "banks/sound_pack_document.h"

namespace tevlo
{

inline constexpr const char* kSoundPackFormat = "tevlo-sound-pack/v1";

struct BankAssetEntry
{
    std::string id;
    std::string path;
    std::string sha256; // empty: the digest is not compared
    // The declared size, truncated to 64 bits; empty when "bytes" is
    // negative, NaN or not a number, and then the size is not compared.
    std::optional<std::uint64_t> bytes;
    std::string codec = "wav";
};

// An entry of "instruments" or "kits".
struct BankInstrumentEntry
{
    std::string id;
    std::string name;
    std::string document;
};

struct BankPresetEntry
{
    std::string id;
    std::string name;
    std::string instrument;
    std::string document;
};

struct BankManifest
{
    std::string format;
    std::string id;
    std::string version;
    std::string name;
    // "assetTable" is an array with at least one element, of any kind.
    bool declaresAssetTable = false;
    // Array elements that are not objects are left out of every list.
    std::vector<BankAssetEntry> assets;
    std::vector<BankInstrumentEntry> instruments;
    std::vector<BankInstrumentEntry> kits;
    std::vector<BankPresetEntry> presets;
};

// False when the root is not an object; then `out` is left as it was.
bool readBankManifest (const JsonValue& root, BankManifest& out);

// The finite numbers of a preset document's "params" object, in ascending
// byte-wise order of their names. False when the root is not an object or
// has no "params" object; an empty list is a success.
bool readPresetParams (const JsonValue& root, std::vector<std::pair<std::string, double>>& out);

} // namespace tevlo
