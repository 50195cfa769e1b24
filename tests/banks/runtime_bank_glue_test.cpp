// Loading a pack for the engine and describing the bank it holds, without a
// processor. The engine of this product refuses every staged bank.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "banks/runtime_bank_glue.h"
#include "test_pack.h"

namespace tevlo::test
{
namespace
{

// A reply is the outcome's name, a newline and the message. The log entry carries the same two
// parts on one line.
const char* kRefusal = "bank-too-large\nthe engine refused the staged bank (arena capacity)";

// Returns void because ASSERT_LT needs that. A failed assertion leaves this function but not its
// caller, so the field then keeps its former content and the test is marked as failed.
void setField (char* field, std::size_t width, const std::string& text)
{
    ASSERT_LT (text.size (), width);
    // The extra byte copies the terminator, which is why the text must be strictly shorter than
    // the field.
    std::memcpy (field, text.c_str (), text.size () + 1);
}

// Builds a saved state that passes both flags and names a bank, so a test can take away one thing
// at a time and see what recall makes of it.
StateChunk chunkNaming (const std::string& source, const std::string& locator, const std::string& sha256)
{
    StateChunk chunk;
    chunk.hasBankRef = true;
    chunk.hasLocator = true;
    setField (chunk.bankId, sizeof chunk.bankId, "mini");
    setField (chunk.source, sizeof chunk.source, source);
    setField (chunk.locator, sizeof chunk.locator, locator);
    setField (chunk.sha256, sizeof chunk.sha256, sha256);
    setField (chunk.instrumentId, sizeof chunk.instrumentId, "keys");
    return chunk;
}

// Each test gets a new engine and a new pack folder, so the log counts below start at zero and a
// count of 1 means that one load was reported once.
class RuntimeBankGlue : public ::testing::Test
{
  protected:
    void SetUp () override { writeMinimalPack (pack); }

    KernelEngine engine;
    TempFolder pack;
};

TEST_F (RuntimeBankGlue, AValidPackEndsAsTheEnginesRefusalAndIsLogged)
{
    EXPECT_EQ (loadAndPublishRuntimeBank (engine, pack.path (), "user-folder", ""), kRefusal);
    const tevlo_runtime_diagnostic_ring& log = engine.diagnosticLog ();
    ASSERT_EQ (log.count, 1u);
    // Code 27 marks a pack that loaded but was refused by the engine. A pack that fails while
    // loading is logged with 28.
    EXPECT_EQ (log.entries[0].code, 27u);
    EXPECT_STREQ (
        log.entries[0].message,
        "runtime bank load refused (bank-too-large): the engine refused the staged bank (arena capacity)");
    EXPECT_STREQ (log.entries[0].detail, R"({"reason":"bank-too-large","source":"user-folder"})");
    EXPECT_EQ (engine.runtimeBank (), nullptr);
}

TEST_F (RuntimeBankGlue, ALoadFailureIsLoggedWithItsOwnOutcome)
{
    // A digest of two digits cannot equal the 64 digits of a SHA-256, so the load stops at the
    // hash check before the engine is asked.
    pack.write ("bank.json", R"({"format":"tevlo-sound-pack/v1","id":"mini",
        "assetTable":[{"id":"a","path":"a.wav","sha256":"00"}]})");
    const std::string reply = loadAndPublishRuntimeBank (engine, pack.path (), "hosted", "");
    EXPECT_EQ (reply.substr (0, reply.find ('\n')), "bank-hash-mismatch");
    ASSERT_EQ (engine.diagnosticLog ().count, 1u);
    EXPECT_EQ (engine.diagnosticLog ().entries[0].code, 28u);
    EXPECT_STREQ (engine.diagnosticLog ().entries[0].detail,
                  R"({"reason":"bank-hash-mismatch","source":"hosted"})");
}

TEST_F (RuntimeBankGlue, RecallLoadsFromTheLocatorAndEmptiesTheOutputsOnFailure)
{
    // Filled with letters beforehand so that emptying them can be seen. The joined string below is
    // empty only if all four are.
    std::string source = "s", locator = "l", sha = "h", instrument = "i";
    // Hosted without a digest: the locator itself is loaded.
    EXPECT_FALSE (recallRuntimeBankFromChunk (engine, chunkNaming ("hosted", pack.path (), ""), source,
                                              locator, sha, instrument));
    EXPECT_EQ (source + locator + sha + instrument, "");
    ASSERT_EQ (engine.diagnosticLog ().count, 1u);
    EXPECT_STREQ (engine.diagnosticLog ().entries[0].detail,
                  R"({"reason":"bank-too-large","source":"hosted"})");
}

// With a digest in the chunk, the pack is taken from the cache folder and not from the locator.
// The damaged-cache cases further down tell the two apart, since the locator's pack stays loadable
// there.
TEST_F (RuntimeBankGlue, AHostedRecallLoadsFromTheCacheFolderOfItsDigest)
{
    CachedHostedPack cached;
    std::string source, locator, sha256, instrument;
    EXPECT_FALSE (recallRuntimeBankFromChunk (engine, chunkNaming ("hosted", pack.path (), cached.sha256 ()),
                                              source, locator, sha256, instrument));
    ASSERT_EQ (engine.diagnosticLog ().count, 1u);
    EXPECT_STREQ (engine.diagnosticLog ().entries[0].detail,
                  R"({"reason":"bank-too-large","source":"hosted"})")
        << "the cached pack loaded";
    EXPECT_EQ (engine.diagnosticLog ().entries[0].code, 27u);
}

struct DamagedCacheCase
{
    const char* name;
    CacheDamage damage;
    const char* reason; // after the real cache folder's "cannot read" text
};

// WithParamInterface adds just the parameter, as RuntimeBankGlue already brings in testing::Test
// and TestWithParam would bring in a second copy.
class RuntimeBankGlueDamagedCache : public RuntimeBankGlue,
                                    public ::testing::WithParamInterface<DamagedCacheCase>
{
};

// The locator holds a loadable pack too: neither it nor the unverified cache
// folder may be loaded in place of the pinned pack.
TEST_P (RuntimeBankGlueDamagedCache, FailsAsAMissingPack)
{
    CachedHostedPack cached (GetParam ().damage);
    std::string source = "s", locator = "l", sha256 = "h", instrument = "i";
    EXPECT_FALSE (recallRuntimeBankFromChunk (engine, chunkNaming ("hosted", pack.path (), cached.sha256 ()),
                                              source, locator, sha256, instrument));
    EXPECT_EQ (source + locator + sha256 + instrument, "");
    EXPECT_EQ (engine.runtimeBank (), nullptr);
    ASSERT_EQ (engine.diagnosticLog ().count, 1u);
    EXPECT_STREQ (engine.diagnosticLog ().entries[0].detail,
                  R"({"reason":"bank-missing","source":"hosted"})");
    const std::string expected = "runtime bank load refused (bank-missing): cannot read " + cached.folder () +
                                 "/bank.json" + GetParam ().reason;
    // The log keeps what fits of a long temporary path.
    EXPECT_EQ (std::string (engine.diagnosticLog ().entries[0].message),
               expected.substr (0, sizeof engine.diagnosticLog ().entries[0].message - 1));
}

// A changed file and a missing archive both fail the comparison with the pinned archive and say
// so. With the folder gone there is nothing to compare, and the message ends after the path.
INSTANTIATE_TEST_SUITE_P (
    Cases, RuntimeBankGlueDamagedCache,
    ::testing::Values (DamagedCacheCase{"FileChanged", CacheDamage::fileChanged,
                                        ": the cached pack does not match its pinned archive"},
                       DamagedCacheCase{"ArchiveMissing", CacheDamage::archiveMissing,
                                        ": the cached pack does not match its pinned archive"},
                       DamagedCacheCase{"FolderMissing", CacheDamage::folderMissing, ""}),
    [] (const ::testing::TestParamInfo<DamagedCacheCase>& info) { return std::string (info.param.name); });

// False alone does not tell a failed load from a chunk that recall has no business with. The
// outputs do: a failure empties them, while these four chunks leave "slhi" in place and log
// nothing.
TEST_F (RuntimeBankGlue, RecallLeavesChunksWithoutALoadableBankAlone)
{
    std::string source = "s", locator = "l", sha = "h", instrument = "i";
    StateChunk embedded = chunkNaming ("embedded", pack.path (), "");
    StateChunk noLocator = chunkNaming ("user-folder", pack.path (), "");
    noLocator.hasLocator = false;
    StateChunk emptyLocator = chunkNaming ("user-folder", "", "");
    StateChunk noRef = chunkNaming ("user-folder", pack.path (), "");
    noRef.hasBankRef = false;
    for (const StateChunk* c : {&embedded, &noLocator, &emptyLocator, &noRef})
        EXPECT_FALSE (recallRuntimeBankFromChunk (engine, *c, source, locator, sha, instrument));
    EXPECT_EQ (source + locator + sha + instrument, "slhi");
    EXPECT_EQ (engine.diagnosticLog ().count, 0u) << "nothing was loaded";
}

// With no bank published, the reference keeps its null pointers and the holder string keeps its
// text, so a caller must look at the returned value before using either.
TEST_F (RuntimeBankGlue, NoPublishedBankFillsNoReference)
{
    BankStateRefOut out;
    std::string holder = "kept";
    EXPECT_FALSE (fillBankStateRef (engine, "user-folder", "/p", "preset", out, holder));
    EXPECT_EQ (out.bankId, nullptr);
    EXPECT_EQ (out.source, nullptr);
    EXPECT_EQ (holder, "kept");
}

} // namespace
} // namespace tevlo::test
