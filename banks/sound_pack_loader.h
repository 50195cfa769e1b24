// Reads one sound pack from its folder: verifies every asset of the manifest,
// chooses one instrument or kit, decodes the assets it uses into one mono
// sample pool and stages the result. Runs on the calling thread, reads whole
// files and keeps nothing between calls.
#pragma once

#include <cstdint>
#include <string>

#include "banks/staged_bank.h"

namespace tevlo
{

// arenaFrames is the kernel's sample arena in frames, 0 for no limit;
// instrument is the id of the instrument or kit asked for, empty for the
// first one with a document. The bank is meaningful only for outcome ok.
RuntimeBankLoad loadRuntimeBank (const std::string& bankDir, std::uint64_t arenaFrames,
                                 const std::string& instrument);

} // namespace tevlo
