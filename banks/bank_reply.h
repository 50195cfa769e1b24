// The bank reply text: the answer to a runtime-bank request, as plain lines.
//
// Line 1 the outcome name, line 2 the message; for a bank the engine took,
// then the instrument line, one line per positioning and one per preset
// (each led by the byte 0x01). Fields are separated by TAB, preset
// parameters by 0x1F; nothing is escaped, so the reader tells lines apart by
// position and by the leading 0x01 only.
#pragma once

#include <string>

#include "banks/staged_bank.h"

namespace tevlo
{

// What every refusal of a staged bank by the engine reports.
inline constexpr const char* kEngineRefusedBankMessage =
    "the engine refused the staged bank (arena capacity)";

// outcomeName null gives "missing"; bank null ends the text after the message.
std::string encodeRuntimeBankReply (const char* outcomeName, const std::string& message,
                                    const StagedBank* bank);

} // namespace tevlo
