/*
 * Checks that module entries and exits are counted together under both pairs of names, so that
 * InitModule runs on the first entry and DeinitModule on the last exit. This program defines those
 * two hooks itself, as counters, and initResult makes the first one fail on demand. The module's
 * count outlives a test, so each test has to balance its successful entries with exits.
 */
#include "vst3/module_entry.h"

#include <gtest/gtest.h>

extern "C"
{
    bool ModuleEntry (void*);
    bool ModuleExit ();
    bool bundleEntry (void*);
    bool bundleExit ();
}

namespace
{
int inits = 0;
int deinits = 0;
bool initResult = true;
} // namespace

bool InitModule ()
{
    ++inits;
    return initResult;
}

bool DeinitModule ()
{
    ++deinits;
    return true;
}

namespace
{

TEST (ModuleEntry, OnlyFirstEntryInitsAndLastExitDeinits)
{
    inits = deinits = 0;
    int handle1 = 0, handle2 = 0;
    EXPECT_TRUE (ModuleEntry (&handle1));
    EXPECT_TRUE (bundleEntry (&handle2));
    EXPECT_EQ (inits, 1);
    // The nested entry must not replace the first handle.
    EXPECT_EQ (Steinberg::moduleHandle, &handle1);
    EXPECT_TRUE (bundleExit ());
    EXPECT_EQ (deinits, 0);
    EXPECT_TRUE (ModuleExit ());
    EXPECT_EQ (deinits, 1);
    EXPECT_EQ (Steinberg::moduleHandle, nullptr);
}

TEST (ModuleEntry, ExitWithoutEntryFailsAndDoesNotUnbalance)
{
    inits = deinits = 0;
    EXPECT_FALSE (ModuleExit ());
    EXPECT_FALSE (bundleExit ());
    EXPECT_EQ (deinits, 0);
    // The stray exits do not eat a later entry's count.
    EXPECT_TRUE (ModuleEntry (nullptr));
    EXPECT_EQ (inits, 1);
    EXPECT_TRUE (ModuleExit ());
    EXPECT_EQ (deinits, 1);
}

TEST (ModuleEntry, FailedInitReturnsItsResultAndCanBeRetried)
{
    inits = deinits = 0;
    initResult = false;
    EXPECT_FALSE (ModuleEntry (nullptr));
    initResult = true;
    EXPECT_TRUE (ModuleEntry (nullptr));
    // The failed entry was not counted, so a single exit is enough.
    EXPECT_EQ (inits, 2);
    EXPECT_TRUE (ModuleExit ());
    EXPECT_EQ (deinits, 1);
}

} // namespace
