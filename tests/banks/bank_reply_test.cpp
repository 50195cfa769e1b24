// The bank reply text as the processor writes it.
#include <string>

#include <gtest/gtest.h>

#include "banks/bank_reply.h"

namespace tevlo::test::banks
{
namespace
{

// A null status is written as "missing", the message follows on its own line even when empty, and
// a null bank adds nothing after it.
TEST (BankReply, AFailureIsTheOutcomeAndItsMessage)
{
    EXPECT_EQ (encodeRuntimeBankReply (nullptr, "x", nullptr), "missing\nx");
    EXPECT_EQ (encodeRuntimeBankReply ("bank-missing", "", nullptr), "bank-missing\n");
}

TEST (BankReply, ABankWithoutListsIsThreeLines)
{
    StagedBank bank;
    bank.instrumentId = "drums";
    bank.instrumentName = "Drums";
    bank.instrumentList = "instruments";
    EXPECT_EQ (encodeRuntimeBankReply ("ok", "", &bank), "ok\n\ndrums\tDrums\tinstruments");
}

// Fields are split by tabs and empty ones keep their place, so a bank without id or name starts
// with two tabs.
TEST (BankReply, PositioningsThenPresetsWithSeventeenDigitValues)
{
    StagedBank bank;
    bank.instrumentList = "kits";
    bank.positionings = {{"a", "A", "instruments"}, {"b", "", "kits"}};
    // At 17 significant digits 0.1 prints as 0.10000000000000001, while 2 stays 2.
    bank.presets = {{"p", "P", "a", {{"band1.gain", 0.1}, {"output.gain", 2}, {"z", 1e21}}},
                    {"q", "Q", "", {}}};
    // No letter after an \x escape here is a hex digit, so none is swallowed.
    EXPECT_EQ (encodeRuntimeBankReply ("ok", "", &bank),
               "ok\n\n\t\tkits\na\tA\tinstruments\nb\t\tkits"
               "\n\x01p\tP\ta\tband1.gain=0.10000000000000001\x1Foutput.gain=2\x1Fz=1e+21"
               "\n\x01q\tQ\t\t");
}

} // namespace
} // namespace tevlo::test::banks
