// Reads one sound pack from its folder: verifies every asset of the manifest,
// chooses one instrument or kit, decodes the assets it uses into one mono
// sample pool and stages the result. Runs on the calling thread, reads whole
// files and keeps nothing between calls.
//
// A pack is untrusted: each load has a budget, each distinct file is read
// and hashed once (however many entries name it) and each distinct preset
// document parsed once. Past the budget, or when memory runs out, the load
// ends as bank-too-large; no exception leaves it.
#pragma once

#include <cstdint>
#include <string>

#include "banks/staged_bank.h"

namespace tevlo
{

// What one load may take. Bytes count each distinct file read once.
struct RuntimeBankBudget
{
    std::uint64_t maxBytesRead = 1ull << 30;
    std::uint64_t maxDecodedFrames = 1ull << 27; // 512 MiB of pool samples
    std::uint32_t maxAssets = 4096;
    std::uint32_t maxZones = 16384;
    std::uint32_t maxPresets = 4096;
};

// arenaFrames is the kernel's sample arena in frames, 0 for no limit;
// instrument is the id of the instrument or kit asked for, empty for the
// first one with a document. The bank is meaningful only for outcome ok.
RuntimeBankLoad loadRuntimeBank (const std::string& bankDir, std::uint64_t arenaFrames,
                                 const std::string& instrument,
                                 const RuntimeBankBudget& budget = {}) noexcept;

} // namespace tevlo
