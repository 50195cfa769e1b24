// The state chunk: the processor's (and the controller's) saved state as one
// JSON document, its parsed record and the lookups on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cc_map.h"
#include "pad_overrides.h"
#include "processor/parameters.h"

namespace tevlo
{

struct Reader;

using SamplerAssetDiagnostic = std::uint32_t;
inline constexpr SamplerAssetDiagnostic SAMPLER_ASSET_NONE = 0;
inline constexpr SamplerAssetDiagnostic SAMPLER_ASSET_MISSING_IN_MEMORY = 0x53410001;
inline constexpr SamplerAssetDiagnostic SAMPLER_ASSET_CORRUPT_IN_MEMORY = 0x53410002;
inline constexpr SamplerAssetDiagnostic SAMPLER_ASSET_MOVED_IN_MEMORY = 0x53410003;
inline constexpr SamplerAssetDiagnostic SAMPLER_ASSET_CHANGED_IN_MEMORY = 0x53410004;
inline constexpr SamplerAssetDiagnostic SAMPLER_ASSET_UNSUPPORTED_STEREO = 0x53410005;

using SamplerZoneProgram = std::uint32_t;
inline constexpr SamplerZoneProgram kSamplerZoneProgramCount = 8;

// The largest authored state a chunk takes, in decoded bytes.
inline constexpr std::size_t kAuthoredStateLimit = 1048576;

struct StateChunk
{
    double params[TEVLO_PARAM_COUNT] = {};
    bool present[TEVLO_PARAM_COUNT] = {};
    std::int32_t variation = -1;
    CcMap ccMap;
    bool hasCcMap = false;
    SamplerAssetDiagnostic assetFault = 0;
    bool hasAssetFault = false;
    SamplerZoneProgram zoneProgram = 0;
    bool hasZoneProgram = false;
    SamplerPadOverrides pads;
    bool hasPads = false;
    std::vector<std::uint8_t> authoredBytes;
    std::int32_t authoredVersion = 0;
    bool hasAuthored = false;
    // Bank reference; each field NUL-terminated within its width.
    char bankId[128] = {};
    char bankVersion[32] = {};
    char sha256[65] = {};
    char source[24] = {};
    char presetId[64] = {};
    char instrumentId[64] = {};
    char locator[1024] = {};
    bool hasLocator = false;
    bool hasBankRef = false;
    bool hasPresetId = false;
};

// What a writer hands in; any pointer may be null.
struct BankStateRefOut
{
    const char* bankId = nullptr;
    const char* bankVersion = nullptr;
    const char* sha256 = nullptr;
    const char* source = nullptr;
    const char* presetId = nullptr;
    const char* instrumentId = nullptr;
    const char* locator = nullptr;
};

struct AuthoredStateOut
{
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    std::int32_t version = 0;
};

std::string writeStateJson (const double params[TEVLO_PARAM_COUNT], std::int32_t variation,
                            const CcMap* ccMap, SamplerAssetDiagnostic assetFault,
                            SamplerZoneProgram zoneProgram, const BankStateRefOut* bank,
                            const SamplerPadOverrides* pads, const AuthoredStateOut* authored);

// Fills the caller's fresh chunk; a failed document leaves it partly filled.
bool parseStateJson (const char* text, std::size_t length, StateChunk& chunk);

// The member reader behind parseStateJson. With a null target the object is
// only skipped. With `paramMap` set the members are parameter values; with it
// off and a target, the state chunk's top-level members are recognised.
bool parseObject (Reader& r, StateChunk* target, int level, bool paramMap);

bool bankSourceNameKnown (const char* name);
// 2 (a named bank this build does not carry) when the chunk names a bank,
// else 0. Never writes `index`.
std::int32_t resolveBankStateRef (const StateChunk& chunk, std::uint32_t& index);

bool samplerZoneProgramNameKnown (const char* name);
SamplerZoneProgram samplerZoneProgramFromName (const char* name);
// The program's name; numbers above 7 give "legacy-single-zone".
const char* samplerZoneProgramName (SamplerZoneProgram program);
// The fault's name, "none" outside the five codes.
const char* samplerAssetFaultName (SamplerAssetDiagnostic fault);

} // namespace tevlo
