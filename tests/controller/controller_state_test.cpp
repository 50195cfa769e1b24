// The controller's own state chunk and the processor's chunk handed to it.
#include <string>

#include "formats/state_chunk.h"
#include "support/controller_harness.h"

namespace tevlo::test::controller
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

using ControllerState = ControllerTest;

// The in-memory twin of the JSON pad used in these tests: "kick" with gain 0.5. The mask tells
// which fields are overridden, so gain has to be marked as well as set for the two to compare
// equal.
SamplerPadOverrides onePad ()
{
    SamplerPadOverrides pads;
    SamplerPadOverride pad;
    pad.key = "kick";
    pad.mask = 1u << 2; // gain
    pad.gain = 0.5;
    pads.pads.push_back (pad);
    return pads;
}

// Binds CC 11 to parameter 4 and leaves channel and enabled at their defaults.
CcMap oneBinding ()
{
    CcMap map;
    map.count = 1;
    map.bindings[0].paramIndex = 4;
    map.bindings[0].cc = 11;
    return map;
}

// Saves into a fresh stream that owned() releases at the end. The check is an EXPECT because a
// fatal ASSERT cannot be used in a function that returns a value.
std::string savedState (TevloController& c)
{
    auto stream = owned (new MemoryStream);
    EXPECT_EQ (c.getState (stream), kResultOk);
    return textOf (*stream);
}

TEST_F (ControllerState, NullStreamsAreRefused)
{
    EXPECT_EQ (controller->getState (nullptr), kResultFalse);
    EXPECT_EQ (controller->setState (nullptr), kResultFalse);
    EXPECT_EQ (controller->setComponentState (nullptr), kResultFalse);
}

// Parameter values are not part of the controller's own chunk; with no CC map and no pads, nothing
// is left to write.
TEST_F (ControllerState, FreshStateIsEmptyObject)
{
    EXPECT_EQ (savedState (*controller), "{}");
}

// The map comes before the pads when both are present, so the separator must depend on whether a
// map was written.
TEST_F (ControllerState, PadsOnlyHaveNoLeadingComma)
{
    controller->setState (streamOf ("{\"sampler\":{\"v\":1,\"pads\":{\"kick\":{\"gain\":0.5}}}}"));
    EXPECT_EQ (savedState (*controller), "{\"sampler\":{\"v\":1,\"pads\":{\"kick\":{\"gain\":0.5}}}}");
}

TEST_F (ControllerState, RoundTripsCcMapAndPads)
{
    controller->adoptCcMap (oneBinding (), true);
    // This chunk has no "ccMap" key, and the map adopted just before must survive it: an absent
    // key leaves the map alone.
    controller->setState (streamOf ("{\"sampler\":{\"v\":1,\"pads\":{\"kick\":{\"gain\":0.5}}}}"));
    const std::string saved = savedState (*controller);
    const json doc = json::parse (saved);
    EXPECT_TRUE (doc.contains ("ccMap"));
    EXPECT_TRUE (doc.contains ("sampler"));

    // A second controller starts without map or pads, so whatever it holds afterwards can only
    // have come from the saved text.
    TestHost otherHost;
    otherHost.offerRunLoop = false;
    auto* other = new TevloController ();
    ASSERT_EQ (other->initialize (&otherHost), kResultOk);
    ASSERT_EQ (other->setState (streamOf (saved)), kResultOk);
    EXPECT_TRUE (other->hasCcMap ());
    EXPECT_TRUE (ccMapsEqual (other->currentCcMap (), oneBinding ()));
    EXPECT_EQ (other->banks ().pads (), onePad ());
    // Saving what was restored must reproduce the same bytes, not merely an equivalent document.
    EXPECT_EQ (savedState (*other), saved);
    other->terminate ();
    other->release ();
}

// An empty stream counts as "nothing saved" and succeeds, whereas broken JSON is refused. It also
// sends nothing, not even the bank state that follows a real restore.
TEST_F (ControllerState, EmptyControllerChunkChangesNothing)
{
    controller->adoptCcMap (oneBinding (), true);
    // Discards the texts caused by adopting the map, so the later check sees only what setState
    // sends.
    takeTexts ();
    EXPECT_EQ (controller->setState (streamOf ("")), kResultOk);
    EXPECT_TRUE (controller->hasCcMap ());
    EXPECT_TRUE (takeTexts ().empty ());
}

TEST_F (ControllerState, UnparsableControllerChunkIsRefused)
{
    EXPECT_EQ (controller->setState (streamOf ("{\"ccMap\":")), kResultFalse);
    EXPECT_FALSE (controller->hasCcMap ());
}

// Parameter values belong to the processor's chunk. If they appear in the controller's chunk they
// are skipped without an error, and the page still gets one bank state.
TEST_F (ControllerState, ControllerChunkIgnoresParametersAndRestoresBankState)
{
    const double before = controller->getParamNormalized (30);
    ASSERT_EQ (controller->setState (streamOf ("{\"params\":{\"output.gain\":12}}")), kResultOk);
    EXPECT_EQ (controller->getParamNormalized (30), before);
    const auto states = takeOfType ("tevlo.bankState");
    ASSERT_EQ (states.size (), 1u);
    EXPECT_EQ (states[0]["reason"], "restore");
}

// Builds the chunk with the state writer itself instead of hand-written text. The values are
// plain, such as Hz and dB, not normalized.
std::string processorChunk (const double plain[TEVLO_PARAM_COUNT], const CcMap* map,
                            const SamplerPadOverrides* pads)
{
    return writeStateJson (plain, 3, map, SAMPLER_ASSET_NONE, 0, nullptr, pads, nullptr);
}

// The host supplied this state, so the values are set and echoed to the page but not performed
// back to the host as edits.
TEST_F (ControllerState, ComponentStateSetsParametersWithoutHostEdits)
{
    double plain[TEVLO_PARAM_COUNT];
    for (std::uint32_t i = 0; i < TEVLO_PARAM_COUNT; ++i)
        plain[i] = TEVLO_PARAMS[i].defaultPlain;
    plain[2] = 1000.0;
    plain[30] = -6.0;
    const CcMap map = oneBinding ();
    const SamplerPadOverrides pads = onePad ();
    const std::string chunk = processorChunk (plain, &map, &pads);

    ASSERT_EQ (controller->setComponentState (streamOf (chunk)), kResultOk);
    // Frequency maps linearly from 20..20000, so 1000 gives 980 / 19980. Output gain covers
    // -24..24, so -6 gives 18 / 48 = 0.375.
    EXPECT_DOUBLE_EQ (controller->getParamNormalized (2), (1000.0 - 20.0) / 19980.0);
    EXPECT_DOUBLE_EQ (controller->getParamNormalized (30), 18.0 / 48.0);
    EXPECT_TRUE (handler.performed ().empty ());
    EXPECT_EQ (controller->currentPresetFacts ().lastStateBytes, static_cast<std::int64_t> (chunk.size ()));
    EXPECT_TRUE (ccMapsEqual (controller->currentCcMap (), map));
    EXPECT_EQ (controller->banks ().pads (), pads);

    const auto all = takeTexts ();
    int echoes = 0;
    // Adds the comparison as 0 or 1, which counts the echoes.
    for (const json& j : all)
        echoes += j["type"] == "tevlo.paramChanged";
    EXPECT_EQ (echoes, 31);
    // The bank state must come last, so the page has the parameter values before it hears that the
    // restore is done.
    EXPECT_EQ (all.back ()["type"], "tevlo.bankState");
    EXPECT_EQ (all.back ()["reason"], "restore");

    const DiagnosticLifecycleEvent& event = controller->lifecycle ().at (controller->lifecycle ().count - 1);
    EXPECT_EQ (event.kind, DiagnosticLifecycleKind::stateRestored);
    EXPECT_EQ (event.fields[0].number, static_cast<double> (chunk.size ()));
    EXPECT_STREQ (event.fields[1].text, "component");
}

// Parameters missing from the chunk keep their values instead of returning to defaults, and only
// the one present is echoed.
TEST_F (ControllerState, PartialComponentStateTouchesOnlyItsParameters)
{
    controller->setParamNormalized (4, 0.25);
    takeTexts ();
    const std::string chunk = "{\"params\":{\"band1.freq\":20000}}";
    ASSERT_EQ (controller->setComponentState (streamOf (chunk)), kResultOk);
    EXPECT_EQ (controller->getParamNormalized (2), 1.0);
    EXPECT_EQ (controller->getParamNormalized (4), 0.25);
    EXPECT_EQ (takeOfType ("tevlo.paramChanged").size (), 1u);
    EXPECT_EQ (controller->currentPresetFacts ().lastStateBytes, static_cast<std::int64_t> (chunk.size ()));
}

// Pads behave differently from parameters: a component chunk without them means there are none, so
// the old ones go. "{}" is a real two-byte state, not an empty stream.
TEST_F (ControllerState, ComponentStateWithoutPadsClearsThem)
{
    controller->setState (streamOf ("{\"sampler\":{\"v\":1,\"pads\":{\"kick\":{\"gain\":0.5}}}}"));
    ASSERT_EQ (controller->setComponentState (streamOf ("{}")), kResultOk);
    EXPECT_TRUE (controller->banks ().pads ().empty ());
    EXPECT_EQ (controller->currentPresetFacts ().lastStateBytes, 2);
}

// The outer brace is missing, although the frequency before it reads well. The text must therefore
// be parsed to its end before anything is applied. The byte count stays at -1, its value before
// any state is loaded.
TEST_F (ControllerState, UnparsableComponentStateChangesNothing)
{
    const double before = controller->getParamNormalized (2);
    EXPECT_EQ (controller->setComponentState (streamOf ("{\"params\":{\"band1.freq\":100}")), kResultFalse);
    EXPECT_EQ (controller->getParamNormalized (2), before);
    EXPECT_EQ (controller->currentPresetFacts ().lastStateBytes, -1);
    EXPECT_TRUE (takeTexts ().empty ());
}

TEST_F (ControllerState, LongChunkIsReadWhole)
{
    // More than one 4096-byte read, and exactly one read's worth.
    for (std::size_t size : {std::size_t{4096}, std::size_t{9000}})
    {
        // The outer object is left open at 28 bytes. For 4096, 4067 spaces and the brace fill it
        // up; because the brace is the last byte, a read that stops early leaves unparsable text.
        std::string chunk = "{\"params\":{\"band1.freq\":500}";
        chunk.append (size - chunk.size () - 1, ' ');
        chunk.push_back ('}');
        ASSERT_EQ (chunk.size (), size);
        ASSERT_EQ (controller->setComponentState (streamOf (chunk)), kResultOk);
        EXPECT_EQ (controller->currentPresetFacts ().lastStateBytes, static_cast<std::int64_t> (size));
    }
}

} // namespace
} // namespace tevlo::test::controller
