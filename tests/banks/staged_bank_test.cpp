/*
 * Pins the text reported for outcome codes and the values a default-constructed load result and
 * zone hold before anything fills them in. Each test builds its own objects, so their order
 * doesn't matter.
 */
#include <string>

#include <gtest/gtest.h>

#include "banks/staged_bank.h"

namespace tevlo::test::banks
{
namespace
{

TEST (RuntimeBankOutcome, Names)
{
    const char* names[] = {"ok",
                           "bank-missing",
                           "bank-hash-mismatch",
                           "bank-malformed",
                           "bank-unsupported-codec",
                           "bank-too-large",
                           "bank-instrument-unknown"};
    for (RuntimeBankOutcome v = 0; v <= 6; ++v)
        EXPECT_STREQ (runtimeBankOutcomeName (v), names[v]);
    EXPECT_STREQ (runtimeBankOutcomeName (5), "bank-too-large");
    // Codes past 6 fall back to a failure name rather than "ok", so an unknown code can't read as
    // success.
    EXPECT_STREQ (runtimeBankOutcomeName (7), "bank-missing");
    EXPECT_STREQ (runtimeBankOutcomeName (255), "bank-missing");
}

TEST (RuntimeBankLoad, FreshResultReportsAMissingEmptyBank)
{
    RuntimeBankLoad load;
    EXPECT_EQ (load.outcome, RUNTIME_BANK_MISSING);
    EXPECT_TRUE (load.message.empty ());
    EXPECT_EQ (load.bank.sampleRate, 48000.0);
    EXPECT_TRUE (load.bank.id.empty ());
    EXPECT_TRUE (load.bank.zones.empty ());
    EXPECT_TRUE (load.bank.samples.empty ());
    EXPECT_TRUE (load.bank.presets.empty ());
    EXPECT_TRUE (load.bank.positionings.empty ());
}

TEST (StagedZone, LoopFieldsStartUndeclared)
{
    StagedZone z;
    // -1 keeps an undeclared loop field distinct from one declared as 0.
    EXPECT_EQ (z.declaredLoopStart, -1);
    EXPECT_EQ (z.declaredLoopEnd, -1);
    EXPECT_EQ (z.declaredLoopCrossfade, -1);
    EXPECT_EQ (z.loopEnabled, 0u);
}

} // namespace
} // namespace tevlo::test::banks
