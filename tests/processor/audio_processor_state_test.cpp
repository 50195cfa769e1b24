// Saving and restoring the state chunk through IBStream, and the messages
// the processor takes from the controller.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio_processor_harness.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "support/case_name.h"
#include "support/test_pack.h"

namespace tevlo::test::processor
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// Feeds state text and controller messages to the processor, then reads the outcome from the
// engine, the text saved again and the messages the peer received. State mostly goes through the
// harness as a string; where the stream itself matters, a TrickleStream is handed to setState or
// getState. The message helpers wrap a payload for notify. Bank loads are followed through the
// engine's diagnostic log, where the load's own entry comes before that of the recall. Parameters
// are addressed by number, such as 30 for output.gain.
constexpr ParamID kOutputGain = 30;

// Hands out at most `chunk` bytes per read; optionally fails after `failAfter`
// reads. Counts the reads.
class TrickleStream : public FObject, public IBStream
{
  public:
    // A negative failAfter means that reads do not fail. The new object already holds one
    // reference, so callers wrap it in owned, which takes that reference over without adding
    // another.
    TrickleStream (std::string text, int32 chunk, int failAfter = -1)
        : text_ (std::move (text)), chunk_ (chunk), failAfter_ (failAfter)
    {
    }
    // Counts successful calls, including the one that returns zero bytes at the end; a refused
    // call is not counted.
    int reads = 0;

    // Running out of text is not an error: the call succeeds with zero bytes. With a chunk of 7, a
    // text of 20 bytes arrives as 7, 7, 6 and then 0.
    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // With failAfter 2 the calls made at counts 0 and 1 succeed and the third is refused,
        // leaving the buffer and the byte count untouched.
        if (failAfter_ >= 0 && reads >= failAfter_)
            return kResultFalse;
        ++reads;
        // pos_ never passes the end of the text, so this unsigned subtraction cannot wrap.
        const std::size_t left = text_.size () - pos_;
        const std::size_t n =
            std::min ({left, static_cast<std::size_t> (numBytes), static_cast<std::size_t> (chunk_)});
        std::memcpy (buffer, text_.data () + pos_, n);
        pos_ += n;
        // The SDK lets a caller pass null when it does not want the count.
        if (numBytesRead)
            *numBytesRead = static_cast<int32> (n);
        return kResultOk;
    }
    // The bytes are discarded; just the count and the result matter to the tests. With a chunk of
    // 16 a longer write is reported as successful but short.
    tresult PLUGIN_API write (void*, int32 numBytes, int32* numBytesWritten) override
    {
        // Takes at most one chunk of what it is given.
        if (numBytesWritten)
            *numBytesWritten = std::min (numBytes, chunk_);
        // A chunk of 0 gives a stream that takes nothing and says so in its result as well.
        return chunk_ > 0 ? kResultOk : kResultFalse;
    }
    // Without seek and tell the processor can neither ask for the length nor rewind, so it has to
    // read straight through to the end.
    tresult PLUGIN_API seek (int64, int32, int64*) override { return kNotImplemented; }
    tresult PLUGIN_API tell (int64*) override { return kNotImplemented; }

    // FObject and IBStream both bring in the reference-counting methods. These macros send them to
    // FObject's single counter and let queryInterface answer for IBStream.
    OBJ_METHODS (TrickleStream, FObject)
    REFCOUNT_METHODS (FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE (IBStream)
    END_DEFINE_INTERFACES (FObject)

  private:
    std::string text_;
    // Position of the next unread byte, at most text_.size ().
    std::size_t pos_ = 0;
    int32 chunk_;
    int failAfter_;
};

// Builds a message without a payload, which the tests use for the case of a missing attribute.
IPtr<IMessage> message (const char* id)
{
    IPtr<IMessage> m = owned (new HostMessage ());
    m->setMessageID (id);
    return m;
}

// The payload goes under the key "json" even when it is plain text, as with preset ids and bank
// requests. Its length is passed explicitly, so zero bytes inside it survive.
IPtr<IMessage> message (const char* id, const std::string& json)
{
    IPtr<IMessage> m = message (id);
    m->getAttributes ()->setBinary ("json", json.data (), static_cast<uint32> (json.size ()));
    return m;
}

// A complete map with one binding, used where a valid map is needed.
const char* kCcMapJson = R"({"version":1,"bindings":[{"cc":7,"path":"output.gain"}]})";
const char* kPadsJson = R"({"kick":{"gain":0.5}})";

TEST (AudioProcessorState, RoundTripsValuesVariationCcMapAndPads)
{
    ProcessorHarness a;
    a.start (48000.0, 128);
    tevlo::hosting::ParameterChanges changes;
    // Queued changes reach the engine with a processed block, which is why one is run before
    // anything is saved.
    fillChanges (changes, {{0, kOutputGain, 0.8}, {0, 14, 0.25}, {0, 20, 1.0}});
    ASSERT_EQ (a.process (nullptr, nullptr, 128, &changes), kResultOk);
    // Has to come before the pad message: a state without pads clears the pad overrides, so
    // loading it later would empty what the test wants to save.
    ASSERT_EQ (a.loadState (R"({"variation":7})"), kResultOk);
    ASSERT_EQ (a.connection ()->notify (message ("tevlo.ccMap", kCcMapJson)), kResultOk);
    ASSERT_EQ (a.connection ()->notify (message ("tevlo.padOverrides", kPadsJson)), kResultOk);
    const std::string saved = a.saveState ();
    EXPECT_NE (saved.find ("\"output.gain\":"), std::string::npos) << saved;
    EXPECT_NE (saved.find ("\"ccMap\":"), std::string::npos) << saved;
    EXPECT_NE (saved.find ("\"sampler\":"), std::string::npos) << saved;
    EXPECT_NE (saved.find ("\"variation\":7"), std::string::npos) << saved;

    ProcessorHarness b;
    b.start (48000.0, 128);
    ASSERT_EQ (b.loadState (saved), kResultOk);
    // Saving the restored state must give the same text, which covers whatever the four searches
    // above do not look for.
    EXPECT_EQ (b.saveState (), saved);
    for (std::uint32_t id = 0; id < TEVLO_PARAM_COUNT; ++id)
        EXPECT_EQ (b.processor ().engine ().paramValue (id), a.processor ().engine ().paramValue (id)) << id;
    EXPECT_TRUE (b.processor ().ccMapValid ());
    EXPECT_EQ (b.processor ().engine ().variation (), 7);
    // ASSERT keeps a null pointer from being dereferenced on the next line.
    ASSERT_TRUE (b.processor ().engine ().padOverrides ());
    EXPECT_EQ (b.processor ().engine ().padOverrides ()->size (), 1u);

    // The restored instance sounds like the one it was saved from.
    const std::vector<float> l = noise (128, 1);
    // Instance a has already run a block and b has not, so equal output also shows that the
    // earlier block left nothing audible behind.
    ASSERT_EQ (a.process (l.data (), l.data (), 128), kResultOk);
    ASSERT_EQ (b.process (l.data (), l.data (), 128), kResultOk);
    EXPECT_EQ (std::memcmp (a.out (0), b.out (0), 128 * sizeof (float)), 0);
}

// Whether a reader takes a bare NaN is the reader's business; the processor
// must keep working either way.
constexpr tresult kAnyResult = -12345;

// One state text with an extreme or unusable number. A result of kAnyResult means that the return
// code is not checked.
struct PoisonCase
{
    const char* name;
    const char* json;
    tresult result;
};

class AudioProcessorPoisonedState : public ::testing::TestWithParam<PoisonCase>
{
};

TEST_P (AudioProcessorPoisonedState, KeepsProcessingNormally)
{
    ProcessorHarness h;
    h.start (48000.0, 128);
    const tresult result = h.loadState (GetParam ().json);
    if (GetParam ().result != kAnyResult)
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_EQ (result, GetParam ().result);
    }
    // NaN fails both comparisons, so this range check rejects it along with values that are too
    // large.
    const double gain = h.processor ().engine ().paramValue (kOutputGain);
    EXPECT_TRUE (gain >= -24.0 && gain <= 24.0) << gain;

    const std::vector<float> l = noise (128, 2);
    // Several blocks are run because a bad value held in a filter's memory can show up after the
    // block that took it in.
    for (int block = 0; block < 8; ++block)
    {
        ASSERT_EQ (h.process (l.data (), l.data (), 128), kResultOk);
        for (int i = 0; i < 128; ++i)
            ASSERT_TRUE (std::isfinite (h.out (0)[i]) && std::isfinite (h.out (1)[i])) << block << ":" << i;
    }
    // A cleared block is finite too and would pass the loop above; flags of 0 show that real
    // output was produced.
    EXPECT_EQ (h.silenceFlags (), 0u);
    EXPECT_FALSE (h.processor ().engine ().blockFailed ());
}

// 1e39 is beyond the range of float but not of double, 1e300 likewise, and 1e999 is beyond both
// and turns infinite. A bare NaN is not valid JSON, whereas null is valid but no number.
INSTANTIATE_TEST_SUITE_P (
    Cases, AudioProcessorPoisonedState,
    ::testing::Values (
        PoisonCase{"HugeGain", R"({"params":{"output.gain":1e39}})", kResultOk},
        PoisonCase{"HugeNegativeGain", R"({"params":{"output.gain":-1e39,"band3.gain":1e300}})", kResultOk},
        PoisonCase{"InfiniteGain", R"({"params":{"output.gain":1e999}})", kResultOk},
        PoisonCase{"NaNGain", R"({"params":{"output.gain":NaN}})", kAnyResult},
        PoisonCase{"NullGain", R"({"params":{"output.gain":null,"band1.freq":-5}})", kResultOk}),
    CaseName{});

// Finite values are pulled to the nearest limit: 1e39 becomes 24 and -5 becomes 20, the lowest
// frequency of that band. No set-up comes first, so a state is accepted before the host has
// configured anything.
TEST (AudioProcessorState, HugeValuesAreClampedToTheirRows)
{
    ProcessorHarness h;
    ASSERT_EQ (h.loadState (R"({"params":{"output.gain":1e39,"band1.freq":-5,"band2.gain":1e999}})"),
               kResultOk);
    EXPECT_EQ (h.processor ().engine ().paramValue (kOutputGain), 24.0);
    EXPECT_EQ (h.processor ().engine ().paramValue (2), 20.0);
    EXPECT_EQ (h.processor ().engine ().paramValue (9), 0.0); // infinite: ignored, default kept
}

TEST (AudioProcessorState, ShortReadsDoNotEndTheState)
{
    ProcessorHarness source;
    ASSERT_EQ (source.loadState (R"({"params":{"output.gain":-7.5,"band6.freq":9000},"variation":3})"),
               kResultOk);
    const std::string saved = source.saveState ();

    ProcessorHarness h;
    // Pieces of 7 bytes split names and numbers across reads, so the text parses just when the
    // pieces are joined before parsing.
    IPtr<TrickleStream> stream = owned (new TrickleStream (saved, 7));
    ASSERT_EQ (h.component ()->setState (stream), kResultOk);
    EXPECT_EQ (h.processor ().engine ().paramValue (kOutputGain), -7.5);
    EXPECT_EQ (h.processor ().engine ().paramValue (27), 9000.0);
    EXPECT_EQ (h.processor ().engine ().variation (), 3);
}

TEST (AudioProcessorState, StateOfExactlyOneReadTakesTwoReads)
{
    std::string text = R"({"params":{"output.gain":2}})";
    // The JSON is 28 bytes long, so 4068 spaces are added. Trailing white space is legal, which
    // keeps the document valid at exactly 4096 bytes.
    text.append (4096 - text.size (), ' ');
    ProcessorHarness h;
    // The chunk of 1048576 bytes exceeds the text, so the size of each read is set by the
    // processor's request.
    IPtr<TrickleStream> stream = owned (new TrickleStream (text, 1 << 20));
    ASSERT_EQ (h.component ()->setState (stream), kResultOk);
    // The first read takes all 4096 bytes and the second returns zero, which marks the end.
    // Requests smaller than 4096 would need at least three.
    EXPECT_EQ (stream->reads, 2);
    EXPECT_EQ (h.processor ().engine ().paramValue (kOutputGain), 2.0);
}

TEST (AudioProcessorState, UnreadableOrMalformedStateAppliesNothing)
{
    ProcessorHarness h;
    EXPECT_EQ (h.component ()->setState (nullptr), kResultFalse);
    EXPECT_EQ (h.component ()->getState (nullptr), kResultFalse);
    // The gain is valid and comes first, yet the wrong type of variation refuses the whole
    // document; nothing may be applied before everything has been checked.
    EXPECT_EQ (h.loadState (R"({"params":{"output.gain":5},"variation":"x"})"), kResultFalse);
    EXPECT_EQ (h.loadState (R"({"params":{"output.gain":5}} trailing)"), kResultFalse);
    EXPECT_EQ (h.loadState (""), kResultFalse);
    // A stream that fails part-way leaves a document that does not parse.
    IPtr<TrickleStream> failing = owned (new TrickleStream (R"({"params":{"output.gain":5}})", 10, 2));
    // Two reads of 10 bytes deliver {"params":{"output.g and the third is refused, so the text is
    // cut inside a name.
    EXPECT_EQ (h.component ()->setState (failing), kResultFalse);
    // The gain was 5 in these documents, so one check of the default at the end covers the refused
    // loads together.
    EXPECT_EQ (h.processor ().engine ().paramValue (kOutputGain), 0.0);
}

// Variations end at 19, so 25 is brought down to it. The -3 is loaded while 19 is set, which tells
// ignoring it (still 19) from clamping it (0).
TEST (AudioProcessorState, VariationIsClampedAndNegativeOnesIgnored)
{
    ProcessorHarness h;
    ASSERT_EQ (h.loadState (R"({"variation":25})"), kResultOk);
    EXPECT_EQ (h.processor ().engine ().variation (), 19);
    ASSERT_EQ (h.loadState (R"({"variation":-3})"), kResultOk);
    EXPECT_EQ (h.processor ().engine ().variation (), 19);
}

TEST (AudioProcessorState, RestoringAStateWithoutPadsClearsThem)
{
    ProcessorHarness h;
    ASSERT_EQ (h.connection ()->notify (message ("tevlo.padOverrides", kPadsJson)), kResultOk);
    ASSERT_EQ (h.processor ().engine ().padOverrides ()->size (), 1u);
    ASSERT_EQ (h.loadState ("{}"), kResultOk);
    // Clearing publishes an empty set instead of a null pointer, and an empty set is left out of
    // the saved text.
    ASSERT_TRUE (h.processor ().engine ().padOverrides ());
    EXPECT_TRUE (h.processor ().engine ().padOverrides ()->empty ());
    EXPECT_EQ (h.saveState ().find ("\"sampler\""), std::string::npos);
}

// The named pack fails to load (logged and reported at once, no bank reply),
// then the recall logs that the bank is not contained; the rest applies.
TEST (AudioProcessorState, ANamedBankIsLoggedAsNotContained)
{
    ProcessorHarness h;
    // The load succeeds although the bank is missing; the failure goes to the log and the
    // parameters still apply.
    ASSERT_EQ (
        h.loadState (R"({"params":{"output.gain":-3},)"
                     R"("bank":{"id":"drums","locator":"/nonexistent/drums","source":"user-folder"}})"),
        kResultOk);
    const tevlo_runtime_diagnostic_ring& log = h.processor ().engine ().diagnosticLog ();
    // ASSERT, because both entries are indexed below.
    ASSERT_EQ (log.count, 2u);
    EXPECT_EQ (log.entries[0].code, 27u);
    EXPECT_EQ (log.entries[0].phase, 4u);
    EXPECT_STREQ (log.entries[0].message,
                  "runtime bank load refused (bank-missing): cannot read /nonexistent/drums/bank.json");
    EXPECT_STREQ (log.entries[0].detail, R"({"reason":"bank-missing","source":"user-folder"})");
    EXPECT_EQ (log.entries[1].code, 27u);
    // Both entries share code 27, so the phase tells them apart: 4 for the refused load, 9 for the
    // recall after it.
    EXPECT_EQ (log.entries[1].phase, 9u);
    EXPECT_STREQ (log.entries[1].detail, R"({"bank":"drums","banks":0})");
    // Two entries are in the log, but a single report has gone out.
    EXPECT_EQ (h.peer ().count ("tevlo.runtimeDiagnostics"), 1u);
    EXPECT_EQ (h.peer ().count ("tevlo.runtimeBankResult"), 0u);
    EXPECT_NE (h.saveState ().find ("\"output.gain\":-3"), std::string::npos);
    // No bank was published, so the saved state names none.
    EXPECT_EQ (h.saveState ().find ("\"bank\""), std::string::npos);
}

// A pack that loads is offered to the engine, which refuses it; a hosted pack
// without a pinned digest is looked for at its locator.
TEST (AudioProcessorState, ARestoredValidPackIsRefusedByTheEngine)
{
    tevlo::test::TempFolder pack;
    tevlo::test::writeMinimalPack (pack);
    for (const char* source : {"user-folder", "hosted"})
    {
        // A new harness for each source keeps the log count at 2; a shared one would add the
        // entries of both rounds.
        ProcessorHarness h;
        ASSERT_EQ (h.loadState (R"({"bank":{"id":"mini","locator":")" + pack.path () + R"(","source":")" +
                                source + R"(","instrument":"keys"}})"),
                   kResultOk);
        const tevlo_runtime_diagnostic_ring& log = h.processor ().engine ().diagnosticLog ();
        ASSERT_EQ (log.count, 2u) << source;
        EXPECT_STREQ (log.entries[0].message,
                      "runtime bank load refused (bank-too-large): the engine refused the "
                      "staged bank (arena capacity)");
        // The reason is the proof that the pack was found and read. Had its folder not been
        // readable, it would be bank-missing.
        EXPECT_EQ (std::string (log.entries[0].detail),
                   std::string (R"({"reason":"bank-too-large","source":")") + source + "\"}");
        EXPECT_EQ (log.entries[1].phase, 9u);
        EXPECT_EQ (h.peer ().count ("tevlo.runtimeBankResult"), 0u);
        EXPECT_EQ (h.saveState ().find ("\"bank\""), std::string::npos);
    }
}

// Takes locator and digest separately, so a test can make one of them useless and see which one
// the processor relies on.
std::string hostedState (const std::string& locator, const std::string& sha256)
{
    return R"({"bank":{"id":"mini","locator":")" + locator + R"(","source":"hosted","sha256":")" + sha256 +
           R"(","instrument":"keys"}})";
}

TEST (AudioProcessorState, AHostedStateLoadsFromTheCacheFolderOfItsDigest)
{
    tevlo::test::CachedHostedPack cached;
    ProcessorHarness h;
    ASSERT_EQ (h.loadState (hostedState ("/nonexistent/pack", cached.sha256 ())), kResultOk);
    const tevlo_runtime_diagnostic_ring& log = h.processor ().engine ().diagnosticLog ();
    // The first entry alone decides this test, so the log may hold more.
    ASSERT_GE (log.count, 1u);
    EXPECT_STREQ (log.entries[0].detail, R"({"reason":"bank-too-large","source":"hosted"})")
        << "the cached pack loaded, not the locator";
}

// A cached pack that no longer verifies against its kept archive is not
// loaded, nor is the (loadable) locator: the pack is missing.
class AudioProcessorDamagedHostedCache : public ::testing::TestWithParam<tevlo::test::CacheDamage>
{
};

TEST_P (AudioProcessorDamagedHostedCache, RestoresAsAMissingPack)
{
    // This pack at the locator is intact, so falling back to it would log bank-too-large instead
    // of bank-missing.
    tevlo::test::TempFolder pack;
    tevlo::test::writeMinimalPack (pack);
    tevlo::test::CachedHostedPack cached (GetParam ());
    ProcessorHarness h;
    ASSERT_EQ (h.loadState (hostedState (pack.path (), cached.sha256 ())), kResultOk);
    const tevlo_runtime_diagnostic_ring& log = h.processor ().engine ().diagnosticLog ();
    ASSERT_EQ (log.count, 2u);
    EXPECT_STREQ (log.entries[0].detail, R"({"reason":"bank-missing","source":"hosted"})");
    // rfind with position 0 tests for a prefix; the path that follows depends on the cache folder
    // and is left out.
    EXPECT_EQ (std::string (log.entries[0].message)
                   .rfind ("runtime bank load refused (bank-missing): cannot read ", 0),
               0u)
        << log.entries[0].message;
    EXPECT_EQ (log.entries[1].phase, 9u);
    EXPECT_EQ (h.processor ().engine ().runtimeBank (), nullptr);
    EXPECT_EQ (h.peer ().count ("tevlo.runtimeBankResult"), 0u);
    EXPECT_EQ (h.saveState ().find ("\"bank\""), std::string::npos);
}

// The damage kinds cover a changed file, a missing archive and a missing folder, and all must end
// the same way.
INSTANTIATE_TEST_SUITE_P (Cases, AudioProcessorDamagedHostedCache,
                          ::testing::Values (tevlo::test::CacheDamage::fileChanged,
                                             tevlo::test::CacheDamage::archiveMissing,
                                             tevlo::test::CacheDamage::folderMissing),
                          [] (const ::testing::TestParamInfo<tevlo::test::CacheDamage>& info)
                          {
                              switch (info.param)
                              {
                              case tevlo::test::CacheDamage::fileChanged:
                                  return std::string ("FileChanged");
                              case tevlo::test::CacheDamage::archiveMissing:
                                  return std::string ("ArchiveMissing");
                              // The default stands for folderMissing and gives the lambda a return
                              // value on every path.
                              default:
                                  return std::string ("FolderMissing");
                              }
                          });

// A bank reference the processor cannot load by itself (embedded, or without
// a locator) is never handed to the loader, even when a loadable pack sits at
// the path it names.
TEST (AudioProcessorState, BankReferencesWithoutALoadableLocatorAreNotLoaded)
{
    tevlo::test::TempFolder pack;
    tevlo::test::writeMinimalPack (pack);
    // The first state names a loadable folder but has an embedded source; the other two have a
    // loadable source but no locator or an empty one.
    const std::string states[] = {
        R"({"bank":{"id":"mini","locator":")" + pack.path () + R"(","source":"embedded"}})",
        R"({"bank":{"id":"mini","source":"user-folder"}})",
        R"({"bank":{"id":"mini","locator":"","source":"user-folder"}})",
    };
    for (const std::string& state : states)
    {
        ProcessorHarness h;
        ASSERT_EQ (h.loadState (state), kResultOk) << state;
        const tevlo_runtime_diagnostic_ring& log = h.processor ().engine ().diagnosticLog ();
        // Other entries are allowed, such as the recall's own. Since even a valid pack is refused
        // by the engine, any hand-over to the loader would leave a message with this prefix.
        for (std::uint32_t i = 0; i < log.count; ++i)
            EXPECT_NE (std::string (log.entries[i].message).rfind ("runtime bank load refused", 0), 0u)
                << state << ": " << log.entries[i].message;
        EXPECT_EQ (h.processor ().engine ().runtimeBank (), nullptr) << state;
    }
}

TEST (AudioProcessorState, SavingReportsPendingAudioDiagnosticsFirst)
{
    ProcessorHarness h;
    h.start (48000.0, 128);
    // With nothing pending, saving sends no report, so the one counted later belongs to the failed
    // block.
    h.saveState ();
    EXPECT_EQ (h.peer ().count ("tevlo.runtimeDiagnostics"), 0u);

    const std::vector<float> l = noise (256, 1);
    // 256 frames exceed the 128 of the set-up, so the block is refused and leaves a diagnostic for
    // the next save to send.
    ASSERT_EQ (h.process (l.data (), l.data (), 256), kResultFalse); // longer than the set-up
    h.saveState ();
    ASSERT_EQ (h.peer ().count ("tevlo.runtimeDiagnostics"), 1u);
    const std::string report = h.peer ().last ("tevlo.runtimeDiagnostics").text ();
    EXPECT_NE (report.find ("audio process callback failed; output was cleared"), std::string::npos)
        << report;
    // A single refused block does not turn the instance into a failed one; the set-up still
    // stands.
    EXPECT_NE (report.find ("\"lifecycle\":\"configured\""), std::string::npos) << report;
    h.saveState ();
    EXPECT_EQ (h.peer ().count ("tevlo.runtimeDiagnostics"), 1u); // drained
}

TEST (AudioProcessorState, AStreamThatTakesPartOfTheStateFails)
{
    ProcessorHarness h;
    IPtr<TrickleStream> shortWriter = owned (new TrickleStream ("", 16));
    // The stream takes at most 16 bytes and still returns kResultOk, so the processor has to
    // compare the count with what it offered. A short write is treated as a failure, not
    // continued.
    EXPECT_EQ (h.component ()->getState (shortWriter), kResultFalse);
    IPtr<TrickleStream> refusing = owned (new TrickleStream ("", 0));
    EXPECT_EQ (h.component ()->getState (refusing), kResultFalse);
}

// ---- Messages ----

struct MessageCase
{
    const char* name;
    const char* id;
    const char* json; // null: no attribute
    tresult result;
};

class AudioProcessorMessages : public ::testing::TestWithParam<MessageCase>
{
};

TEST_P (AudioProcessorMessages, AnswerWithTheirResult)
{
    const MessageCase& c = GetParam ();
    ProcessorHarness h;
    // A null json leaves the attribute out altogether, which is a different input from an empty
    // object.
    IPtr<IMessage> m = c.json ? message (c.id, c.json) : message (c.id);
    EXPECT_EQ (h.connection ()->notify (m), c.result);
    // Only a bank request is answered, and always once.
    const bool bankRequest = std::string (c.id) == "tevlo.loadRuntimeBank";
    EXPECT_EQ (h.peer ().count ("tevlo.runtimeBankResult"), bankRequest ? 1u : 0u);
}

// The result says whether a message was recognised, not whether its content was usable: broken pad
// overrides and a map without a payload still give kResultOk. The resource slot message is refused
// with or without a payload, just like an unknown id.
INSTANTIATE_TEST_SUITE_P (
    Cases, AudioProcessorMessages,
    ::testing::Values (
        MessageCase{"TransportPoll", "tevlo.diag.transportPoll", nullptr, kResultOk},
        MessageCase{"FeedDrain", "tevlo.diag.feedDrain", nullptr, kResultOk},
        MessageCase{"PresetLoaded", "tevlo.diag.presetLoaded", "p1", kResultOk},
        MessageCase{"ResetCounters", "tevlo.diag.resetCounters", nullptr, kResultOk},
        MessageCase{"LoadRuntimeBank", "tevlo.loadRuntimeBank", "user-folder\n/tmp/x\n\n", kResultOk},
        MessageCase{"PadOverrides", "tevlo.padOverrides", "{}", kResultOk},
        MessageCase{"PadOverridesMalformed", "tevlo.padOverrides", "{", kResultOk},
        MessageCase{"StageResourceSlot", "tevlo.stageResourceSlot", "{}", kResultFalse},
        MessageCase{"StageResourceSlotEmpty", "tevlo.stageResourceSlot", nullptr, kResultFalse},
        MessageCase{"CcMap", "tevlo.ccMap", "[]", kResultOk},
        MessageCase{"CcMapWithoutPayload", "tevlo.ccMap", nullptr, kResultOk},
        MessageCase{"Unknown", "tevlo.somethingElse", "{}", kResultFalse}),
    CaseName{});

// A bank request and what must follow it. The text is a list of lines with the source first, the
// folder second and the instrument fourth.
struct BankRequestCase
{
    const char* name;
    std::string text;         // "$PACK" stands for a valid pack's folder
    std::string reply;        // empty: no reply at all
    const char* loggedSource; // null: nothing logged, no report
    // Has to be set whenever loggedSource is, because the test appends it to a string and a null
    // pointer would be undefined behaviour there.
    const char* loggedReason = nullptr;
};

std::string withPack (std::string text, const std::string& pack)
{
    // Each search restarts at the beginning, so the loop ends only if the folder's path does not
    // itself contain the marker. The 5 is the marker's length.
    for (std::size_t at = text.find ("$PACK"); at != std::string::npos; at = text.find ("$PACK"))
        text.replace (at, 5, pack);
    return text;
}

class AudioProcessorBankRequests : public ::testing::TestWithParam<BankRequestCase>
{
};

// Every load ends in a failure in this build: the loader's own, or the
// engine's refusal of a pack that loads. The reply is the outcome and its
// message; the failure is logged with its source and reported at once.
TEST_P (AudioProcessorBankRequests, AreAnsweredWithTheOutcome)
{
    const BankRequestCase& c = GetParam ();
    tevlo::test::TempFolder pack;
    tevlo::test::writeMinimalPack (pack);
    ProcessorHarness h;
    const std::size_t reportsBefore = h.peer ().count ("tevlo.runtimeDiagnostics");
    // The SDK's attribute list leaks a zero-byte binary: no attribute instead.
    IPtr<IMessage> m = c.text.empty () ? message ("tevlo.loadRuntimeBank")
                                       : message ("tevlo.loadRuntimeBank", withPack (c.text, pack.path ()));
    // The request is accepted even when the load fails; the failure travels in the reply.
    ASSERT_EQ (h.connection ()->notify (m), kResultOk);
    if (c.reply.empty ())
    {
        EXPECT_EQ (h.peer ().count ("tevlo.runtimeBankResult"), 0u);
        return;
    }
    ASSERT_EQ (h.peer ().count ("tevlo.runtimeBankResult"), 1u);
    EXPECT_EQ (h.peer ().last ("tevlo.runtimeBankResult").text (), withPack (c.reply, pack.path ()));
    // Requests without a folder are answered before the loader is involved, so they leave neither
    // a log entry nor a report.
    if (!c.loggedSource)
    {
        EXPECT_EQ (h.peer ().count ("tevlo.runtimeDiagnostics"), reportsBefore);
        return;
    }
    ASSERT_EQ (h.peer ().count ("tevlo.runtimeDiagnostics"), reportsBefore + 1);
    const std::string report = h.peer ().last ("tevlo.runtimeDiagnostics").text ();
    EXPECT_NE (report.find (std::string ("runtime bank load refused (") + c.loggedReason + ")"),
               std::string::npos)
        << report;
    // The detail is JSON text stored inside the JSON report, so its quotes carry backslashes
    // there. For a hosted pack the searched text is \"source\":\"hosted.
    EXPECT_NE (report.find (std::string ("\\\"source\\\":\\\"") + c.loggedSource), std::string::npos)
        << report;
    // A failed load keeps no bank for the next saved state.
    EXPECT_EQ (h.saveState ().find ("\"bank\""), std::string::npos);
}

// The reply for a pack that loads: the reason on the first line, the message on the second.
const char* kRefusal = "bank-too-large\nthe engine refused the staged bank (arena capacity)";

// An empty and an absent folder line give the same reply, with nothing after the line break. An
// empty source counts as user-folder, and a fifth line has no effect on the outcome.
INSTANTIATE_TEST_SUITE_P (
    Cases, AudioProcessorBankRequests,
    ::testing::Values (
        BankRequestCase{"EmptyFolderIsMissing", "user-folder\n\nabc\nkit", "bank-missing\n", nullptr},
        BankRequestCase{"OnlyASource", "hosted", "bank-missing\n", nullptr},
        BankRequestCase{"AMissingFolderFailsInTheLoader", "hosted\n/nonexistent/a\n0123\npiano\nextra",
                        "bank-missing\ncannot read /nonexistent/a/bank.json", "hosted", "bank-missing"},
        BankRequestCase{"AnUnknownInstrumentFailsInTheLoader", "user-folder\n$PACK\n\npiano",
                        "bank-instrument-unknown\nbank mini has no instrument or kit \"piano\" (known: keys)",
                        "user-folder", "bank-instrument-unknown"},
        BankRequestCase{"AValidPackIsRefused", "hosted\n$PACK\n0123\nkeys\nextra", kRefusal, "hosted",
                        "bank-too-large"},
        BankRequestCase{"EmptySourceIsTheUserFolder", "\n$PACK", kRefusal, "user-folder", "bank-too-large"},
        BankRequestCase{"NoPayloadNoReply", "", "", nullptr}),
    CaseName{});

TEST (AudioProcessorMessages, NullMessageGoesToTheBase)
{
    ProcessorHarness h;
    // Null gives kInvalidArgument, whereas an unknown id gives kResultFalse.
    EXPECT_EQ (h.connection ()->notify (nullptr), kInvalidArgument);
}

TEST (AudioProcessorMessages, PresetLoadedSetsAndEmptiesThePresetId)
{
    ProcessorHarness h;
    // The length of 6 is needed because the text holds a zero byte; built from the literal alone,
    // the string would stop after "warm".
    ASSERT_EQ (h.connection ()->notify (message ("tevlo.diag.presetLoaded", std::string ("warm\0x", 6))),
               kResultOk);
    EXPECT_EQ (h.processor ().bankPresetId (), std::string ("warm\0x", 6));
    // A message without the attribute is no error; it empties the id.
    ASSERT_EQ (h.connection ()->notify (message ("tevlo.diag.presetLoaded")), kResultOk);
    EXPECT_EQ (h.processor ().bankPresetId (), "");
}

TEST (AudioProcessorMessages, TransportPollClearsTheFlagOnlyWithANonZeroReset)
{
    ProcessorHarness h;
    IPtr<IMessage> poll = message ("tevlo.diag.transportPoll");
    poll->getAttributes ()->setInt ("reset", 0);
    EXPECT_EQ (h.connection ()->notify (poll), kResultOk);
    // The same message is sent again, with setInt replacing the value stored under the key.
    poll->getAttributes ()->setInt ("reset", 1);
    EXPECT_EQ (h.connection ()->notify (poll), kResultOk);
    EXPECT_FALSE (h.processor ().transportFlag ());
}

TEST (AudioProcessorMessages, CcMapIsTakenWholeOrNotAtAll)
{
    ProcessorHarness h;
    ASSERT_EQ (h.connection ()->notify (message ("tevlo.ccMap", kCcMapJson)), kResultOk);
    ASSERT_TRUE (h.processor ().ccMapValid ());
    ASSERT_EQ (h.processor ().ccMap ().count, 1u);
    EXPECT_EQ (h.processor ().ccMap ().bindings[0].cc, 7);

    // The first binding is complete and the array is cut off after it. Filling the live map while
    // parsing would leave cc 9 behind, so the 7 below shows that the old map was kept.
    const std::string bad = R"({"version":1,"bindings":[{"cc":9,"path":"output.gain"},)";
    ASSERT_EQ (h.connection ()->notify (message ("tevlo.ccMap", bad)), kResultOk);
    ASSERT_EQ (h.processor ().ccMap ().count, 1u);
    EXPECT_EQ (h.processor ().ccMap ().bindings[0].cc, 7);
    EXPECT_NE (h.saveState ().find ("\"ccMap\""), std::string::npos);
}

TEST (AudioProcessorMessages, PadOverridesArePublishedOnlyWhenTheyParse)
{
    ProcessorHarness h;
    ASSERT_EQ (h.connection ()->notify (message ("tevlo.padOverrides", kPadsJson)), kResultOk);
    // The generation counts publications, so an unchanged number shows that the broken text did
    // not even publish the old pads again.
    const auto generation = h.processor ().engine ().padOverridesGeneration ();
    EXPECT_EQ (generation, 1u);
    ASSERT_EQ (h.connection ()->notify (message ("tevlo.padOverrides", R"({"snare":)")), kResultOk);
    EXPECT_EQ (h.processor ().engine ().padOverridesGeneration (), generation);
    EXPECT_EQ (h.processor ().engine ().padOverrides ()->pads[0].key, "kick");
}

} // namespace
} // namespace tevlo::test::processor
