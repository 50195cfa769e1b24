// The controller as the host sees it: parameters, unit and program list,
// program changes, MIDI mapping, host identity and interfaces.
#include <cmath>
#include <string>

#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "processor/factory_presets.h"
#include "support/controller_harness.h"

namespace tevlo::test::controller
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// Converts a host string for comparison with plain literals. At most 128 characters are converted,
// and the zeroed 129th byte keeps the result terminated even when they are all used. The
// const_cast is there because UString wraps a writable buffer, though toAscii only reads it.
std::string ascii (const TChar* s)
{
    char buf[129] = {};
    UString (const_cast<TChar*> (s), 128).toAscii (buf, 128);
    return buf;
}

using ControllerParameters = ControllerTest;

// The parameter list is the table's 31 rows in table order, followed by the program change at
// index 31. A row added to the table moves that last index, so the literals here have to change
// with it.
TEST_F (ControllerParameters, PublishesTheTableAndTheProgramChange)
{
    ASSERT_EQ (controller->getParameterCount (), 32);
    for (int32 i = 0; i < 31; ++i)
    {
        ParameterInfo info = {};
        ASSERT_EQ (controller->getParameterInfo (i, info), kResultTrue);
        EXPECT_EQ (info.id, TEVLO_PARAMS[i].id);
        EXPECT_EQ (ascii (info.title), TEVLO_PARAMS[i].title);
        EXPECT_EQ (ascii (info.units), TEVLO_PARAMS[i].units);
        // Compares the whole flag word, so an extra flag such as read-only or list would fail here
        // too.
        EXPECT_EQ (info.flags, ParameterInfo::kCanAutomate);
        // Exact equality is intended: the default must be passed through as stored, not worked out
        // again from the plain value.
        EXPECT_EQ (controller->getParamNormalized (info.id), TEVLO_PARAMS[i].defaultNormalized);
    }
    ParameterInfo program = {};
    ASSERT_EQ (controller->getParameterInfo (31, program), kResultTrue);
    EXPECT_EQ (program.id, kProgramChangeParamId);
    // Automation is absent from the expected flags, so the program change is offered as a list but
    // not as an automatable parameter.
    EXPECT_EQ (program.flags, ParameterInfo::kIsList | ParameterInfo::kIsProgramChange);
    // A step count is one less than the number of choices: seven presets give 6 steps, and
    // therefore the positions 0/6 to 6/6.
    EXPECT_EQ (program.stepCount, 6);
}

// Follows the links a host would follow: the single unit names a program list, and that list gives
// the preset names by index.
TEST_F (ControllerParameters, RootUnitCarriesTheFactoryPresets)
{
    ASSERT_EQ (controller->getUnitCount (), 1);
    UnitInfo unit = {};
    ASSERT_EQ (controller->getUnitInfo (0, unit), kResultTrue);
    EXPECT_EQ (ascii (unit.name), "Root");
    EXPECT_EQ (unit.id, 0);
    // -1 is the VST 3 value for a unit without a parent.
    EXPECT_EQ (unit.parentUnitId, -1);
    EXPECT_EQ (unit.programListId, static_cast<ProgramListID> (kFactoryProgramListId));

    ASSERT_EQ (controller->getProgramListCount (), 1);
    ProgramListInfo list = {};
    ASSERT_EQ (controller->getProgramListInfo (0, list), kResultTrue);
    EXPECT_EQ (ascii (list.name), "Factory Presets");
    ASSERT_EQ (list.programCount, 7);
    // The order matters as much as the names, because a program change selects a preset by its
    // position in this list.
    const char* names[] = {"Flat",         "Low Cut 80", "Vocal Air", "Drum Punch",
                           "Bass Tighten", "Telephone",  "De-Harsh"};
    for (int32 i = 0; i < 7; ++i)
    {
        String128 name = {};
        ASSERT_EQ (controller->getProgramName (list.id, i, name), kResultTrue);
        EXPECT_EQ (ascii (name), names[i]);
    }
}

// A successful queryInterface hands out a reference of its own, so both pointers are released
// here; the fixture's controller stays alive.
TEST_F (ControllerParameters, AnswersItsInterfacesAndClassNames)
{
    IMidiMapping* mapping = nullptr;
    ASSERT_EQ (controller->queryInterface (IMidiMapping::iid, reinterpret_cast<void**> (&mapping)),
               kResultOk);
    mapping->release ();
    IUnitInfo* units = nullptr;
    ASSERT_EQ (controller->queryInterface (IUnitInfo::iid, reinterpret_cast<void**> (&units)), kResultOk);
    units->release ();
    EXPECT_TRUE (controller->isA ("TevloController"));
    // With true as second argument the question climbs the base classes. With false only the
    // class's own name counts, so the same base name is then denied.
    for (const char* base : {"EditControllerEx1", "EditController", "ComponentBase", "FObject"})
        EXPECT_TRUE (controller->isTypeOf (base, true)) << base;
    EXPECT_FALSE (controller->isTypeOf ("EditController", false));
}

// One normalized value as a host might send it, in range or not, and the preset row it must
// select.
struct ProgramCase
{
    double value;
    std::uint32_t row;
};

class ProgramChange : public ControllerTest, public testing::WithParamInterface<ProgramCase>
{
};

// The host's text, the plain value and the preset loaded follow one rule:
// round(v * 6) with v clamped to 0..1 first.
TEST_P (ProgramChange, TextPlainValueAndLoadedPresetAgree)
{
    const double v = GetParam ().value;
    const std::uint32_t row = GetParam ().row;
    String128 text = {};
    ASSERT_EQ (controller->getParamStringByValue (kProgramChangeParamId, v, text), kResultOk);
    EXPECT_EQ (ascii (text), TEVLO_FACTORY_PRESETS[row].name);
    // The plain value is the row number itself: 0.5 gives 3.0.
    EXPECT_EQ (controller->normalizedParamToPlain (kProgramChangeParamId, v), static_cast<double> (row));

    ASSERT_EQ (controller->setParamNormalized (kProgramChangeParamId, v), kResultOk);
    // The row index doubles as the parameter id, so preset values must be stored in id order. The
    // comparison is exact, which means a preset's normalized values reach the parameters
    // unrounded.
    for (ParamID i = 0; i < TEVLO_PARAM_COUNT; ++i)
        EXPECT_EQ (controller->getParamNormalized (i), TEVLO_FACTORY_PRESETS[row].values[i]) << i;
    EXPECT_STREQ (controller->currentPresetFacts ().currentId, TEVLO_FACTORY_PRESETS[row].id);
    // The host's text for the value now held names the same preset.
    ASSERT_EQ (controller->getParamStringByValue (
                   kProgramChangeParamId, controller->getParamNormalized (kProgramChangeParamId), text),
               kResultOk);
    // Asks again with the value the controller kept, which need not be the one passed in. For an
    // input of 2.0 the kept value must still read as row 6.
    EXPECT_EQ (ascii (text), TEVLO_FACTORY_PRESETS[row].name);
}

// The rows sit on both sides of the rounding edges: 0.08 * 6 = 0.48 stays at row 0 while 0.09 * 6
// = 0.54 goes to row 1, and 0.92 * 6 = 5.52 goes to row 6. Values outside 0..1 end at the first or
// last row, and NaN counts as 0.
INSTANTIATE_TEST_SUITE_P (Table, ProgramChange,
                          testing::Values (ProgramCase{-1.0, 0}, ProgramCase{-0.1, 0}, ProgramCase{0.0, 0},
                                           ProgramCase{0.08, 0}, ProgramCase{0.09, 1}, ProgramCase{0.5, 3},
                                           ProgramCase{0.92, 6}, ProgramCase{1.0, 6}, ProgramCase{2.0, 6},
                                           ProgramCase{std::nan (""), 0}));

// Two program changes before a tick are merged into one restart. The request is only noted at
// first, the next run loop tick carries it out, and the tick after that finds nothing left to do.
TEST_F (ControllerParameters, ProgramChangeRestartsOnTheNextTickOnce)
{
    controller->setParamNormalized (kProgramChangeParamId, 2.0 / 6.0);
    controller->setParamNormalized (kProgramChangeParamId, 4.0 / 6.0);
    // Never inside the host's own call: Ardour holds a lock there that its
    // restartComponent takes again.
    EXPECT_EQ (handler.restarts (kParamValuesChanged), 0);
    EXPECT_TRUE (controller->parameterRestartPending ());
    host.runLoop.fireAll ();
    EXPECT_EQ (handler.restarts (kParamValuesChanged), 1);
    host.runLoop.fireAll ();
    EXPECT_EQ (handler.restarts (kParamValuesChanged), 1);
}

// 4/6 selects row 4. Loading it performs an edit for each of the 31 table parameters and echoes
// each to the page; the program change itself is in neither count, since the host made that
// change.
TEST_F (ControllerParameters, APresetEditsEveryParameterAndIsCleanUntilAChange)
{
    controller->setParamNormalized (kProgramChangeParamId, 4.0 / 6.0);
    const auto echoes = takeOfType ("tevlo.paramChanged");
    ASSERT_EQ (echoes.size (), 31u);
    EXPECT_EQ (echoes[2]["path"], "band1.freq");
    // The echo's value is in plain units, here the preset's frequency, while "normalized" travels
    // in a separate field.
    EXPECT_EQ (echoes[2]["value"], 35.0);
    EXPECT_EQ (handler.performed ().size (), 31u);

    const auto loaded = processor.withId ("tevlo.diag.presetLoaded");
    ASSERT_EQ (loaded.size (), 1u);
    EXPECT_FALSE (loaded[0].hasJson);
    // The log is indexed from the oldest entry, so the newest one is at count - 1.
    const DiagnosticLifecycleEvent& event = controller->lifecycle ().at (controller->lifecycle ().count - 1);
    EXPECT_EQ (event.kind, DiagnosticLifecycleKind::presetLoaded);
    EXPECT_STREQ (event.fields[0].text, "bass-tighten");

    // The load itself changes 31 parameters, yet must not count as a user's change to the preset.
    EXPECT_FALSE (controller->presetDirty ());
    controller->setParamNormalized (30, 0.75);
    EXPECT_TRUE (controller->presetDirty ());
}

// Dirty is measured against a loaded preset. Before the first load there is nothing to differ
// from, so the same change that dirties a preset leaves the flag false.
TEST_F (ControllerParameters, NoPresetMeansNotDirty)
{
    controller->setParamNormalized (30, 0.75);
    EXPECT_FALSE (controller->presetDirty ());
}

// Bad numbers are repaired rather than refused: the call still succeeds, and the page is told the
// repaired value. NaN needs its own rule because it compares false with both limits, so a plain
// clamp may let it through.
TEST_F (ControllerParameters, OutOfRangeValuesAreClampedAndNaNReadsAsZero)
{
    EXPECT_EQ (controller->setParamNormalized (2, std::nan ("")), kResultOk);
    EXPECT_EQ (controller->getParamNormalized (2), 0.0);
    EXPECT_EQ (controller->setParamNormalized (2, INFINITY), kResultOk);
    EXPECT_EQ (controller->getParamNormalized (2), 1.0);
    const auto echoes = takeOfType ("tevlo.paramChanged");
    ASSERT_EQ (echoes.size (), 2u);
    EXPECT_EQ (echoes[0]["normalized"], 0.0);
    EXPECT_EQ (echoes[1]["normalized"], 1.0);
}

// An id outside the table is refused, unlike an out-of-range value, and the page hears nothing of
// it.
TEST_F (ControllerParameters, UnknownIdFailsWithoutEcho)
{
    EXPECT_EQ (controller->setParamNormalized (99, 0.5), kResultFalse);
    EXPECT_TRUE (takeTexts ().empty ());
}

// One host query and its answer. The id matters only when the result is kResultTrue; in the
// refused rows the 0 is filler.
struct MidiCase
{
    int32 bus;
    int16 channel;
    int16 controllerNumber;
    tresult result;
    ParamID id;
};

class MidiMapping : public ControllerTest, public testing::WithParamInterface<MidiCase>
{
  protected:
    // The base fixture goes first because it provides the controller that adopts the map. Fields
    // not set below keep their defaults, and the table relies on those meaning enabled and any
    // channel.
    void SetUp () override
    {
        ControllerTest::SetUp ();
        CcMap map;
        map.count = 4;
        map.bindings[0] = {};
        map.bindings[0].paramIndex = 2;
        map.bindings[0].cc = 20; // any channel
        map.bindings[1].paramIndex = 4;
        map.bindings[1].cc = 21;
        // Binding channels count from 1 while the host's count from 0, so this one answers to host
        // channel 2 and not to 0.
        map.bindings[1].channel = 3;
        map.bindings[2].paramIndex = 7;
        map.bindings[2].cc = 22;
        map.bindings[2].enabled = false;
        map.bindings[3].paramIndex = 31; // no such parameter
        map.bindings[3].cc = 23;
        controller->adoptCcMap (map, true);
    }
};

TEST_P (MidiMapping, AnswersFromTheCcMap)
{
    const MidiCase& c = GetParam ();
    // Starts from a value no row expects, so a successful answer that forgot to write the id would
    // be noticed.
    ParamID id = 12345;
    EXPECT_EQ (controller->getMidiControllerAssignment (c.bus, c.channel, c.controllerNumber, id), c.result);
    if (c.result == kResultTrue)
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_EQ (id, c.id);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Table, MidiMapping,
    testing::Values (MidiCase{0, 0, 20, kResultTrue, 2}, MidiCase{0, 15, 20, kResultTrue, 2},
                     MidiCase{1, 0, 20, kResultFalse, 0}, MidiCase{0, 2, 21, kResultTrue, 4},
                     MidiCase{0, 0, 21, kResultFalse, 0}, MidiCase{0, 0, 22, kResultFalse, 0},
                     MidiCase{0, 0, 23, kResultFalse, 0}, MidiCase{0, 0, 24, kResultFalse, 0},
                     MidiCase{0, 0, kAfterTouch, kResultFalse, 0},
                     MidiCase{0, 0, kPitchBend, kResultFalse, 0}));

// Adopting a map informs three parties. The host's restart comes at once, without waiting for a
// tick as the one after a program change does.
TEST_F (ControllerParameters, AdoptedCcMapReachesHostProcessorAndPage)
{
    CcMap map;
    map.count = 1;
    map.bindings[0].paramIndex = 30;
    map.bindings[0].cc = 7;
    controller->adoptCcMap (map, true);
    EXPECT_EQ (handler.restarts (kMidiCCAssignmentChanged), 1);
    const auto sent = processor.withId ("tevlo.ccMap");
    ASSERT_EQ (sent.size (), 1u);
    const json doc = json::parse (sent[0].json);
    EXPECT_EQ (doc["bindings"].size (), 1u);
    const auto changed = takeOfType ("tevlo.ccMapChanged");
    ASSERT_EQ (changed.size (), 1u);
    // Page and processor must be given the same document, so that neither works from a different
    // map.
    EXPECT_EQ (changed[0]["map"], doc);
}

// A host name and the number expected for it; 0 is the answer for a name that matches nothing.
struct HostNameCase
{
    const char* name;
    std::uint8_t kind;
};

// Does not build on ControllerTest, because the host name has to be in place before initialize
// reads it.
class HostIdentity : public testing::TestWithParam<HostNameCase>
{
};

TEST_P (HostIdentity, NamesTheValidator)
{
    TestHost host;
    host.name = GetParam ().name;
    host.offerRunLoop = false;
    auto* controller = new TevloController ();
    ASSERT_EQ (controller->initialize (&host), kResultOk);
    EXPECT_STREQ (controller->currentHostFacts ().hostName, GetParam ().name);
    EXPECT_EQ (controller->currentHostFacts ().validatorHost, GetParam ().kind);
    controller->terminate ();
    controller->release ();
}

// Letter case counts: "AUVal" gives 0. A name that could fit two entries still gets one fixed
// number, as "pluginval auval" does with 1.
INSTANTIATE_TEST_SUITE_P (Table, HostIdentity,
                          testing::Values (HostNameCase{"clap-validator-host", 2}, HostNameCase{"AUVal", 0},
                                           HostNameCase{"pluginval auval", 1},
                                           HostNameCase{"Some Validator", 4}, HostNameCase{"tevlo probe", 5},
                                           HostNameCase{"Ardour", 0}));

// The second initialize is the failing one, since the SDK's base class refuses while a host
// context is already set. The count staying at 32 shows that the parameters were not added a
// second time.
TEST (ControllerLifecycle, FailingBaseInitializeSetsNothingUp)
{
    TestHost host;
    host.offerRunLoop = false;
    auto* controller = new TevloController ();
    ASSERT_EQ (controller->initialize (&host), kResultOk);
    EXPECT_EQ (controller->initialize (&host), kResultFalse);
    EXPECT_EQ (controller->getParameterCount (), 32);
    controller->terminate ();
    controller->release ();
}

// The factory's object arrives with one reference and queryInterface adds another, hence two
// releases.
TEST (ControllerLifecycle, CreateInstanceGivesTheEditController)
{
    FUnknown* made = TevloController::createInstance (nullptr);
    ASSERT_NE (made, nullptr);
    IEditController* edit = nullptr;
    ASSERT_EQ (made->queryInterface (IEditController::iid, reinterpret_cast<void**> (&edit)), kResultOk);
    edit->release ();
    made->release ();
}

} // namespace
} // namespace tevlo::test::controller
