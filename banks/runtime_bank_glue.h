// Loading a sound pack for the kernel engine and describing the bank it holds,
// for callers that have an engine and a state chunk but no processor. All of
// it runs on the main thread and keeps no state of its own.
#pragma once

#include <string>

#include "formats/state_chunk.h"
#include "processor/kernel_engine.h"

namespace tevlo
{

// Loads the pack (no arena limit), offers the staged bank to the engine and
// answers with the bank reply text. Every failure, the engine's refusal
// included, is recorded in the engine's log.
std::string loadAndPublishRuntimeBank (KernelEngine& engine, const std::string& bankDir,
                                       const std::string& source, const std::string& instrument);

// Reloads the bank a restored state names by its locator (a hosted pack from
// its cache folder). False, with the outputs untouched, when the chunk names
// no loadable bank; false with the outputs emptied when the load fails.
bool recallRuntimeBankFromChunk (KernelEngine& engine, const StateChunk& chunk, std::string& outSource,
                                 std::string& outLocator, std::string& outSha256, std::string& outInstrument);

// Points `out` at the engine's published bank and the given strings; they stay
// valid while the engine keeps that bank and the caller keeps its strings.
// False, out untouched, without a published bank or a source.
bool fillBankStateRef (const KernelEngine& engine, const std::string& source, const std::string& locator,
                       const std::string& presetId, BankStateRefOut& out, std::string& instrumentHolder);

} // namespace tevlo
