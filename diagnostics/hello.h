// The diagnostic blocks of the "tevlo.hello" message: identity, host facts,
// capabilities and preset state, and the compiled-bank description (this
// product carries no compiled banks).
#pragma once

#include <cstdint>
#include <string>

#include "host_facts.h"
#include "ui_bundle_facts.h"

namespace tevlo
{

enum class DiagnosticTarget : std::uint8_t
{
    vst3 = 0,
    clap = 1,
    au = 2,
    standalone = 3,
    offline = 4,
};

// The target's name; a value above 4 is "offline".
const char* diagnosticTargetName (DiagnosticTarget target);

// One compiled sample bank; negative counts are unknown.
struct BankFacts
{
    bool present = false;
    std::int32_t index = -1;
    char id[128] = {}; // each text NUL-terminated
    char name[128] = {};
    char kind[16] = {};
    char version[32] = {};
    char sha256[65] = {};
    char source[24] = {};
    char entryId[96] = {};
    std::int32_t zoneCount = -1;
    std::int32_t roundRobinGroups = -1;
    std::int32_t chokeGroups = -1;
    std::int32_t velocityLayers = -1;
    std::int32_t padCount = -1;

    // Back to the cleared values above.
    void clear () { *this = BankFacts (); }
};

struct PresetStateFacts
{
    std::uint32_t factoryCount = 0;
    char currentId[96] = {}; // NUL-terminated
    char currentName[96] = {};
    bool dirty = false;
    bool userPresetsSupported = false;
    std::int64_t lastStateBytes = -1; // negative: no state handled yet
    BankFacts bank;
};

// Appends ,"identity":…, ,"host":… (only when the sample rate is above 0),
// ,"diagnostics":… and ,"presetState":… — each block starts with a comma.
void appendDiagnosticHelloBlocks (std::string& out, DiagnosticTarget target, const HostFacts& host,
                                  const PresetStateFacts& presets);
// The same with the page facts given (the plain form reads them once).
void appendDiagnosticHelloBlocks (std::string& out, DiagnosticTarget target, const HostFacts& host,
                                  const PresetStateFacts& presets, const UiBundleFacts& ui);

// Appends the identity object, with the page facts of readUiBundleFacts.
void writeDiagnosticIdentityJson (std::string& out, DiagnosticTarget target);
void writeDiagnosticIdentityJson (std::string& out, DiagnosticTarget target, const UiBundleFacts& ui);

// {"feeds":[],"commands":[],"maxFeedHz":0}
void writeDiagnosticCapabilitiesJson (std::string& out);

// 0: no compiled banks in this product.
std::uint32_t compiledBankCount ();
// Clears `facts` and returns false.
bool describeCompiledBank (std::uint32_t index, BankFacts& facts);
// Appends nothing (no compiled banks).
void writeDiagnosticBanksJson (std::string& out);

void writeDiagnosticBankJson (std::string& out, const BankFacts& bank);
void writeDiagnosticPresetStateJson (std::string& out, const PresetStateFacts& presets);

} // namespace tevlo
