// Bank and pad-override members of the kernel engine.
#include <cstring>
#include <memory>
#include <string>

#include "engine_test_support.h"
#include "formats/state_chunk.h"
#include "support/case_name.h"

namespace tevlo::test::engine
{
namespace
{

// Drives the engine's bank and pad-override calls without calling setupAt, and reads the results
// back from return values, the diagnostic log and published snapshots. The bank cases show that a
// refused publish leaves no trace, while a failed recall or a recorded load failure adds an entry
// with a code, a text and a JSON detail. The pad cases publish lists made by small builder
// functions, then compare snapshot pointers, contents and the generation counter to tell a
// replaced list from a refused one.
TEST_F (EngineTest, EveryRuntimeBankIsRefusedAndNoneKept)
{
    auto bank = std::make_shared<StagedBank> ();
    bank->id = "drums";
    EXPECT_FALSE (engine->publishRuntimeBank (bank));
    EXPECT_FALSE (engine->publishRuntimeBank (nullptr));
    EXPECT_EQ (engine->runtimeBank (), nullptr);
    // The test's own pointer is the sole owner again, so the refused call left no reference
    // behind.
    EXPECT_EQ (bank.use_count (), 1);
    EXPECT_EQ (engine->diagnosticLog ().count, 0u);
}

TEST_F (EngineTest, StateNamingABankIsARecallFailure)
{
    StateChunk chunk;
    EXPECT_EQ (engine->recallSampleBank (chunk), 0);
    chunk.hasBankRef = true;
    EXPECT_EQ (engine->recallSampleBank (chunk), 0) << "an empty id names no bank";
    EXPECT_EQ (engine->diagnosticLog ().count, 0u);

    std::strcpy (chunk.bankId, "factory-kit");
    EXPECT_EQ (engine->recallSampleBank (chunk), 2);
    const auto& log = engine->diagnosticLog ();
    ASSERT_EQ (log.count, 1u);
    EXPECT_EQ (log.entries[0].code, 27u);
    EXPECT_EQ (log.entries[0].severity, 2);
    EXPECT_EQ (log.entries[0].phase, 9);
    EXPECT_STREQ (log.entries[0].message,
                  "state recall named a bank this build does not contain; parameters kept, "
                  "output silent, no bank substituted");
    EXPECT_STREQ (log.entries[0].detail, "{\"bank\":\"factory-kit\",\"banks\":0}");
}

// Of the three recorded outcomes just the hash mismatch is logged, so the count ends at 1. A null
// id is accepted and written as an empty string.
TEST_F (EngineTest, RecallFailureTextsByOutcome)
{
    engine->recordBankRecallFailure (BANK_RECALL_HASH_MISMATCH, nullptr);
    engine->recordBankRecallFailure (BANK_RECALL_OK, "x");
    engine->recordBankRecallFailure (1, "x");
    const auto& log = engine->diagnosticLog ();
    ASSERT_EQ (log.count, 1u);
    EXPECT_EQ (log.entries[0].code, 28u);
    EXPECT_STREQ (log.entries[0].message,
                  "state recall named a bank whose manifest hash differs from the one compiled "
                  "in; parameters kept, output silent");
    EXPECT_STREQ (log.entries[0].detail, "{\"bank\":\"\",\"banks\":0}");
}

// Four calls leave three entries: the OK outcome is skipped, so entries[0] belongs to the second
// call. Null message and source texts become empty strings.
TEST_F (EngineTest, RuntimeBankFailuresAreLoggedByOutcome)
{
    engine->recordRuntimeBankFailure (RUNTIME_BANK_OK, "fine", "user-folder");
    engine->recordRuntimeBankFailure (RUNTIME_BANK_HASH_MISMATCH, "digest differs", "hosted");
    engine->recordRuntimeBankFailure (RUNTIME_BANK_TOO_LARGE, nullptr, nullptr);
    const std::string longMessage (400, 'z');
    engine->recordRuntimeBankFailure (RUNTIME_BANK_MALFORMED, longMessage.c_str (), "user-folder");
    const auto& log = engine->diagnosticLog ();
    ASSERT_EQ (log.count, 3u);
    EXPECT_EQ (log.entries[0].code, 28u);
    EXPECT_EQ (log.entries[0].phase, 4);
    EXPECT_EQ (log.entries[0].severity, 2);
    EXPECT_STREQ (log.entries[0].message, "runtime bank load refused (bank-hash-mismatch): digest differs");
    EXPECT_STREQ (log.entries[0].detail, "{\"reason\":\"bank-hash-mismatch\",\"source\":\"hosted\"}");
    EXPECT_EQ (log.entries[1].code, 27u);
    EXPECT_STREQ (log.entries[1].message, "runtime bank load refused (bank-too-large): ");
    EXPECT_STREQ (log.entries[1].detail, "{\"reason\":\"bank-too-large\",\"source\":\"\"}");
    // The 400-character text is cut so that the whole message, prefix included, ends at 191
    // characters.
    EXPECT_EQ (std::strlen (log.entries[2].message), 191u);
}

// The defaults make an entry that publishing accepts, so a refusal case can spoil one field at a
// time.
SamplerPadOverride pad (const std::string& key, std::uint32_t mask = 1u << 14, double sensitivity = 0.5)
{
    SamplerPadOverride p;
    p.key = key;
    p.mask = mask;
    p.velocitySensitivity = sensitivity;
    return p;
}

struct BadPads
{
    const char* name;
    SamplerPadOverrides pads;
};

using tevlo::test::PrintTo;

class EnginePadOverrideRefusal : public EngineTest, public ::testing::WithParamInterface<BadPads>
{
};

// Publishes a good list first so that there is something to lose. Comparing the shared pointers
// also catches a new snapshot with equal contents, and the generation stays at 1 from the good
// publish.
TEST_P (EnginePadOverrideRefusal, ChangesNothing)
{
    SamplerPadOverrides good;
    good.pads.push_back (pad ("kick"));
    ASSERT_TRUE (engine->publishSamplerPadOverrides (good));
    const auto before = engine->padOverrides ();
    EXPECT_FALSE (engine->publishSamplerPadOverrides (GetParam ().pads));
    EXPECT_EQ (engine->padOverrides (), before);
    EXPECT_EQ (engine->padOverridesGeneration (), 1u);
}

SamplerPadOverrides manyPads (std::size_t n)
{
    SamplerPadOverrides p;
    for (std::size_t i = 0; i < n; ++i)
        p.pads.push_back (pad ("pad" + std::to_string (i)));
    return p;
}

SamplerPadOverrides onePad (SamplerPadOverride p)
{
    SamplerPadOverrides list;
    list.pads.push_back (std::move (p));
    return list;
}

// The count and length rows sit one past the limit: 257 pads against 256, and a 161-character key
// against 160. The snapshot test below covers the accepted sides.
INSTANTIATE_TEST_SUITE_P (Table, EnginePadOverrideRefusal,
                          ::testing::Values (BadPads{"TooMany", manyPads (257)},
                                             BadPads{"EmptyKey", onePad (pad (""))},
                                             BadPads{"LongKey", onePad (pad (std::string (161, 'k')))},
                                             BadPads{"NoMask", onePad (pad ("snare", 0))}),
                          CaseName{});

TEST_F (EngineTest, PadOverridesArePublishedAsSnapshotsAndRetiredOnTheNextPublish)
{
    SamplerPadOverrides list = manyPads (256);
    list.pads[0].key = std::string (160, 'k');
    ASSERT_TRUE (engine->publishSamplerPadOverrides (list));
    EXPECT_EQ (engine->padOverridesGeneration (), 1u);
    const auto first = engine->padOverrides ();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (*first, list);
    list.pads.clear ();
    EXPECT_EQ (first->size (), 256u) << "the snapshot is a copy";

    // An empty list is a valid publish, not a refusal: it raises the generation to 2 and leaves an
    // empty snapshot rather than a null pointer.
    ASSERT_TRUE (engine->publishSamplerPadOverrides (SamplerPadOverrides{}));
    EXPECT_EQ (engine->padOverridesGeneration (), 2u);
    EXPECT_TRUE (engine->padOverrides ()->empty ());
    // Nothing on the audio side holds a snapshot, so the old one is released.
    EXPECT_EQ (engine->retiredPadOverrideCount (), 0u);
    EXPECT_EQ (first.use_count (), 1);
}

// The override for "kick" is accepted, yet with no bank its 0.25 reaches none of the 128 keys, and
// each answers 1.0.
TEST_F (EngineTest, WithoutABankEveryKeyKeepsFullVelocitySensitivity)
{
    ASSERT_TRUE (engine->publishSamplerPadOverrides (onePad (pad ("kick", 1u << 14, 0.25))));
    for (std::uint32_t key = 0; key < 128; ++key)
        ASSERT_EQ (engine->padVelocitySensitivity (key), 1.0f);
    // No velocity parameters in this product: velocities pass unchanged.
    EXPECT_EQ (engine->resolveSamplerVelocity (36, 0.3), 0.3);
}

} // namespace
} // namespace tevlo::test::engine
