/*
 * Maps a numeric load outcome to its fixed text through a static table. The entries stand in the
 * order of the RUNTIME_BANK_ values, so a new outcome needs its name at the matching index.
 */
#include "staged_bank.h"

namespace tevlo
{

const char* runtimeBankOutcomeName (RuntimeBankOutcome outcome)
{
    static const char* const names[] = {"ok",
                                        "bank-missing",
                                        "bank-hash-mismatch",
                                        "bank-malformed",
                                        "bank-unsupported-codec",
                                        "bank-too-large",
                                        "bank-instrument-unknown"};
    return outcome < sizeof names / sizeof names[0] ? names[outcome] : "bank-missing";
}

} // namespace tevlo
