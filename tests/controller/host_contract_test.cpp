// Host calls out of contract, host names, short state writes, runtime reports
// and editor views that outlive their controller: nothing throws, nothing
// crashes, every text the page gets stays JSON.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "controller/controller_view.h"
#include "controller/program_change.h"
#include "pluginterfaces/base/ustring.h"
#include "processor/factory_presets.h"
#include "support/case_name.h"
#include "support/controller_harness.h"
#include "support/poll_run_loop.h"

namespace tevlo::test::controller
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;
using test::json;

// Converts at most 128 UTF-16 units, the length of a String128, so a text that lacks its
// terminator is not read past the buffer. A unit of 0x80 or more becomes '#', which keeps the
// result plain ASCII for comparing and printing.
std::string ascii (const TChar* text)
{
    std::string out;
    for (int i = 0; i < 128 && text[i]; ++i)
        out.push_back (text[i] < 0x80 ? static_cast<char> (text[i]) : '#');
    return out;
}

// One row is a call and the result code it must give. Where the method returns a value or a
// pointer instead of a tresult, or where an output also matters, the lambda folds its own check
// into the code it returns.
struct HostCallCase
{
    const char* name;
    std::function<tresult (TevloController&)> call;
    tresult expected;
};

// ControllerTest supplies the initialized controller; WithParamInterface adds the row, since the
// fixture base is already taken and TestWithParam would bring in a second testing::Test.
class OutOfContract : public test::ControllerTest, public testing::WithParamInterface<HostCallCase>
{
};

TEST_P (OutOfContract, AnswersWithoutThrowing)
{
    // If the call throws, the assignment never happens, so result needs a value of its own for the
    // second check. The throw is still reported by EXPECT_NO_THROW.
    tresult result = kResultOk;
    EXPECT_NO_THROW (result = GetParam ().call (*controller));
    EXPECT_EQ (result, GetParam ().expected);
}

// Comparisons with NaN are false, so a clamp made of plain less-than and greater-than tests can
// let it through. That is why it gets its own rows here and in ProgramRow below, apart from the
// infinities.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();

// Passes on the result code alone; the text is thrown away. What the text says for out-of-range
// values is checked in ProgramTexts.
tresult textOf (TevloController& c, ParamID id, double v)
{
    String128 text = {};
    return c.getParamStringByValue (id, v, text);
}

// Rows come in groups: indexes just outside and just inside the range, values that are no ordinary
// number, null pointers for inputs and outputs, and unknown ids. The first string of a row becomes
// part of the test's name through CaseName, so it has to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P (
    Controller, OutOfContract,
    testing::Values (
        HostCallCase{"ParameterInfoBelow",
                     [] (TevloController& c)
                     {
                         ParameterInfo info;
                         return c.getParameterInfo (-1, info);
                     },
                     kInvalidArgument},
        HostCallCase{"ParameterInfoAbove",
                     [] (TevloController& c)
                     {
                         // Together with the next row this pins the count at 32: index 31 is the
                         // last one answered and 32 the first one refused.
                         ParameterInfo info;
                         return c.getParameterInfo (32, info);
                     },
                     kInvalidArgument},
        HostCallCase{"ParameterInfoLast",
                     [] (TevloController& c)
                     {
                         ParameterInfo info;
                         return c.getParameterInfo (31, info);
                     },
                     kResultOk},
        HostCallCase{"UnitInfoBelow",
                     [] (TevloController& c)
                     {
                         UnitInfo info;
                         return c.getUnitInfo (-1, info);
                     },
                     kInvalidArgument},
        HostCallCase{"UnitInfoAbove",
                     [] (TevloController& c)
                     {
                         // One unit exists at most as far as this call goes, so index 1 is already
                         // past the end.
                         UnitInfo info;
                         return c.getUnitInfo (1, info);
                     },
                     kInvalidArgument},
        HostCallCase{"ProgramListInfoAbove",
                     [] (TevloController& c)
                     {
                         // An index past the program lists gives kResultFalse, while the parameter
                         // and unit calls above give kInvalidArgument for the same mistake. The
                         // two codes are not interchangeable in this table.
                         ProgramListInfo info;
                         return c.getProgramListInfo (1, info);
                     },
                     kResultFalse},
        HostCallCase{"ProgramTextBelowFirstRow",
                     [] (TevloController& c) { return textOf (c, kProgramChangeParamId, -1.0 / 7.0 - 0.01); },
                     kResultOk},
        HostCallCase{"ProgramTextNaN",
                     [] (TevloController& c) { return textOf (c, kProgramChangeParamId, kNaN); }, kResultOk},
        HostCallCase{"ProgramTextInfinity",
                     [] (TevloController& c) { return textOf (c, kProgramChangeParamId, kInf); }, kResultOk},
        HostCallCase{"ProgramTextMinusInfinity",
                     [] (TevloController& c) { return textOf (c, kProgramChangeParamId, -kInf); }, kResultOk},
        HostCallCase{"ProgramTextHuge",
                     [] (TevloController& c) { return textOf (c, kProgramChangeParamId, 1e300); }, kResultOk},
        HostCallCase{"GainTextNaN", [] (TevloController& c) { return textOf (c, 4, kNaN); }, kResultOk},
        HostCallCase{"TextIntoNull",
                     [] (TevloController& c) { return c.getParamStringByValue (4, 0.5, nullptr); },
                     kInvalidArgument},
        HostCallCase{"UnknownIdText", [] (TevloController& c) { return textOf (c, 99, 0.5); }, kResultFalse},
        HostCallCase{"ProgramValueOfNullText",
                     [] (TevloController& c)
                     {
                         // Null text is tried on the program-change parameter and, in the next
                         // row, on parameter 4, so both have to refuse it before reading a
                         // character.
                         ParamValue v = 0;
                         return c.getParamValueByString (kProgramChangeParamId, nullptr, v);
                     },
                     kInvalidArgument},
        HostCallCase{"GainValueOfNullText",
                     [] (TevloController& c)
                     {
                         ParamValue v = 0;
                         return c.getParamValueByString (4, nullptr, v);
                     },
                     kInvalidArgument},
        HostCallCase{"ProgramValueOfUnknownName",
                     [] (TevloController& c)
                     {
                         ParamValue v = 0;
                         // The rest of the array is zero-filled, so the text is well formed and
                         // properly ended. It simply names no program, which is kResultFalse and
                         // not kInvalidArgument.
                         TChar text[128] = {u'N', u'o', u'p', u'e', 0};
                         return c.getParamValueByString (kProgramChangeParamId, text, v);
                     },
                     kResultFalse},
        HostCallCase{"ProgramNameBelow",
                     [] (TevloController& c)
                     {
                         String128 name;
                         return c.getProgramName (kFactoryProgramListId, -1, name);
                     },
                     kResultFalse},
        HostCallCase{"ProgramNameAbove",
                     [] (TevloController& c)
                     {
                         // Seven programs take the indexes 0 to 6, so 7 is the first one out of
                         // range. The row before tries -1, the nearest one below.
                         String128 name;
                         return c.getProgramName (kFactoryProgramListId, 7, name);
                     },
                     kResultFalse},
        HostCallCase{"ProgramNameIntoNull",
                     [] (TevloController& c) { return c.getProgramName (kFactoryProgramListId, 0, nullptr); },
                     kInvalidArgument},
        HostCallCase{"ProgramInfoNullAttribute",
                     [] (TevloController& c)
                     {
                         // The output buffer is valid here and the attribute name is null; the
                         // next row swaps the two, so each pointer is shown to be checked by
                         // itself.
                         String128 value;
                         return c.getProgramInfo (kFactoryProgramListId, 0, nullptr, value);
                     },
                     kInvalidArgument},
        HostCallCase{"ProgramInfoIntoNull",
                     [] (TevloController& c)
                     { return c.getProgramInfo (kFactoryProgramListId, 0, "name", nullptr); },
                     kInvalidArgument},
        HostCallCase{"ProgramInfoAbove",
                     [] (TevloController& c)
                     {
                         String128 value;
                         return c.getProgramInfo (kFactoryProgramListId, 99, "name", value);
                     },
                     kResultFalse},
        HostCallCase{"PitchNameIntoNull",
                     [] (TevloController& c)
                     { return c.getProgramPitchName (kFactoryProgramListId, 0, 60, nullptr); },
                     kInvalidArgument},
        HostCallCase{"PitchNamesAbove",
                     [] (TevloController& c) { return c.hasProgramPitchNames (kFactoryProgramListId, 99); },
                     kResultFalse},
        HostCallCase{"InterfaceNullId",
                     [] (TevloController& c)
                     {
                         // The output starts as a non-null pointer so that the row can tell
                         // whether queryInterface cleared it. A refused query that left the old
                         // pointer would give kInternalError and fail, even if the call itself had
                         // returned kInvalidArgument.
                         void* obj = &c;
                         const tresult r = c.queryInterface (nullptr, &obj);
                         return obj == nullptr ? r : kInternalError;
                     },
                     kInvalidArgument},
        HostCallCase{"InterfaceIntoNull",
                     [] (TevloController& c) { return c.queryInterface (IUnitInfo::iid, nullptr); },
                     kInvalidArgument},
        HostCallCase{"MidiMappingOutOfRange",
                     [] (TevloController& c)
                     {
                         // Bus, channel and controller number are all negative at once. No mapping
                         // found is an ordinary answer for this call, so kResultFalse is expected,
                         // not an argument error.
                         ParamID id = 0;
                         return c.getMidiControllerAssignment (-1, -1, -5, id);
                     },
                     kResultFalse},
        HostCallCase{"ComponentStateNull", [] (TevloController& c) { return c.setComponentState (nullptr); },
                     kResultFalse},
        HostCallCase{"StateNull", [] (TevloController& c) { return c.setState (nullptr); }, kResultFalse},
        HostCallCase{"GetStateNull", [] (TevloController& c) { return c.getState (nullptr); }, kResultFalse},
        HostCallCase{"ConnectNull", [] (TevloController& c) { return c.connect (nullptr); },
                     kInvalidArgument},
        HostCallCase{"ViewOfNullName",
                     [] (TevloController& c)
                     { return c.createView (nullptr) == nullptr ? kResultOk : kResultFalse; },
                     kResultOk},
        HostCallCase{"ProgramChangeNaN",
                     [] (TevloController& c) { return c.setParamNormalized (kProgramChangeParamId, kNaN); },
                     kResultOk},
        HostCallCase{"PlainOfNaN",
                     [] (TevloController& c)
                     { return c.normalizedParamToPlain (2, kNaN) == 20.0 ? kResultOk : kResultFalse; },
                     kResultOk},
        HostCallCase{"NormalizedOfNaN",
                     [] (TevloController& c)
                     { return c.plainParamToNormalized (2, kNaN) == 0.0 ? kResultOk : kResultFalse; },
                     kResultOk},
        HostCallCase{"ProgramPlainOfHuge",
                     [] (TevloController& c) {
                         // The value is clamped to 1 before it is scaled: 1 * 6 = 6, the last of
                         // the seven rows. Scaling first would give 6e300, which is no row at all.
                         return c.normalizedParamToPlain (kProgramChangeParamId, 1e300) == 6.0 ? kResultOk
                                                                                               : kResultFalse;
                     },
                     kResultOk}),
    CaseName{});

// The program-change texts out of range name the row the clamped value loads.
using ProgramTexts = test::ControllerTest;

// Complements the result codes above by checking which name comes out: anything below the range,
// and NaN, must give the first row, anything above it the last.
TEST_F (ProgramTexts, OutOfRangeValuesNameTheClampedRow)
{
    // The first value is about -0.153. Scaled by 6 without a clamp it would be about -0.92 and
    // round to row -1; clamped, it is 0 and names the first row.
    const std::pair<double, const char*> cases[] = {{-1.0 / 7.0 - 0.01, "Flat"},
                                                    {kNaN, "Flat"},
                                                    {-kInf, "Flat"},
                                                    {kInf, "De-Harsh"},
                                                    {1e300, "De-Harsh"}};
    for (const auto& [v, name] : cases)
    {
        // A fresh zeroed buffer for each value keeps a name left from the case before from passing
        // as this one's answer.
        String128 text = {};
        ASSERT_EQ (controller->getParamStringByValue (kProgramChangeParamId, v, text), kResultOk);
        EXPECT_EQ (ascii (text), name) << v;
    }
}

// ---- Host names ----

struct HostNameCase
{
    // The host's name goes in as UTF-16 and is expected back as ASCII bytes, with a '?' for a
    // character that ASCII lacks and a limit of 127 bytes.
    const char* name;
    std::u16string host;
    std::string stored;
};

// Built on the bare gtest class and not on ControllerTest, because the host must carry the row's
// name before the controller is initialized with it.
class HostName : public testing::TestWithParam<HostNameCase>
{
};

// Checks the structure of UTF-8: a proper lead byte followed by the right number of continuation
// bytes. It does not look at the code point that results. An empty text passes.
bool validUtf8 (const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size ())
    {
        const auto c = static_cast<unsigned char> (text[i]);
        // The number of continuation bytes is read from the top bits of the lead byte. 9 marks a
        // byte that cannot start a character, such as a stray continuation byte.
        const std::size_t more = c < 0x80             ? 0
                                 : (c & 0xE0) == 0xC0 ? 1
                                 : (c & 0xF0) == 0xE0 ? 2
                                 : (c & 0xF8) == 0xF0 ? 3
                                                      : 9;
        // With continuation bytes to come, the last of them, at i + more, must lie inside the
        // text. For a single-byte character the added 1 makes the test false. So a lone 0xC3 (i =
        // 0, more = 1, size 1) is refused, since 1 >= 1, while a lone 'a' passes, since 0 >= 2 is
        // false.
        if (more == 9 || i + more >= text.size () + (more == 0))
            return false;
        // Reading i + k is within bounds thanks to the check above. A continuation byte has the
        // top bits 10, hence the mask 0xC0 and the value 0x80.
        for (std::size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char> (text[i + k]) & 0xC0) != 0x80)
                return false;
        i += more + 1;
    }
    return true;
}

// Follows one host name from initialize, through the stored facts, into the greeting that the page
// receives, and checks it at both ends.
TEST_P (HostName, IsStoredAsAsciiAndTheHelloStaysUtf8Json)
{
    // Host and processor are locals declared before the controller is created, and the controller
    // is released at the end of the body, so both are still alive while it can call them.
    test::TestHost host;
    host.name = "";
    host.wideName = GetParam ().host;
    test::FakeProcessor processor;
    auto* controller = new TevloController ();
    ASSERT_EQ (controller->initialize (&host), kResultOk);
    controller->connect (&processor);
    EXPECT_EQ (std::string (controller->currentHostFacts ().hostName), GetParam ().stored);

    // Works on a copy and hands it back, so the host name stored by initialize stays in the facts
    // while the audio values are added.
    HostFacts facts = controller->currentHostFacts ();
    // The greeting carries its host block, and with it the name, once a sample rate is known.
    // Without this line the search for the name further down would find nothing.
    facts.sampleRate = 48000.0;
    facts.maxBlockFrames = 512;
    controller->adoptHostFacts (facts);

    std::string hello;
    // The sink has to be in place before the ready message is handled, because the greeting is
    // sent through it in reply. Other texts may come the same way, so just the one holding the
    // greeting's quoted type is kept.
    controller->setBridgeSink (
        [&] (const std::string& text)
        {
            if (text.find ("\"tevlo.hello\"") != std::string::npos)
                hello = text;
        });
    const std::string ready = R"({"type":"tevlo.ready"})";
    controller->handleBridgeMessage (ready.data (), ready.size ());
    // An empty string means that no greeting came. The test stops here, as the checks below would
    // then speak about nothing.
    ASSERT_FALSE (hello.empty ());
    EXPECT_TRUE (validUtf8 (hello));
    // The last argument turns exceptions off, so bad JSON gives a discarded value that the next
    // line can report, instead of an exception that ends the test.
    const json parsed = json::parse (hello, nullptr, false);
    EXPECT_FALSE (parsed.is_discarded ());
    // With an empty name the search text would shrink to two quotes, which would prove nothing
    // about the host, so that row skips it.
    if (!GetParam ().stored.empty ())
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_NE (hello.find ("\"" + GetParam ().stored + "\""), std::string::npos);
    }
    // The controller came from new and the test holds its own reference, so it is shut down first
    // and then released by hand.
    controller->terminate ();
    controller->release ();
}

// Replacement works by character, not by UTF-8 byte: the accented letter would take two bytes and
// the trade mark sign three, but each leaves one '?'. The long row goes in with 200 letters and
// keeps 127.
INSTANTIATE_TEST_SUITE_P (Table, HostName,
                          testing::Values (HostNameCase{"Plain", u"Ardour", "Ardour"},
                                           HostNameCase{"Accented", u"Caf\u00e9 DAW", "Caf? DAW"},
                                           HostNameCase{"TradeMark", u"Studio\u2122", "Studio?"},
                                           HostNameCase{"Long", std::u16string (200, u'x'),
                                                        std::string (127, 'x')},
                                           HostNameCase{"Empty", u"", ""}),
                          CaseName{});

// ---- The controller's own state ----

// A stream that takes at most five bytes per write.
class FiveBytesStream : public IBStream
{
  public:
    // Collects what arrives over all calls, so its size also shows whether the caller went on
    // writing after the first short write.
    std::string taken;
    tresult PLUGIN_API read (void*, int32, int32* numBytesRead) override
    {
        // The count is optional for the caller, so it is filled in just when a pointer was given;
        // write does the same.
        if (numBytesRead)
            *numBytesRead = 0;
        return kResultFalse;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const int32 n = numBytes < 5 ? numBytes : 5;
        taken.append (static_cast<const char*> (buffer), static_cast<std::size_t> (n));
        if (numBytesWritten)
            *numBytesWritten = n;
        // Reports success even when bytes were left over, so the caller can notice a short write
        // in no other way than by comparing the written count with what it asked for.
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64, int32, int64*) override { return kResultFalse; }
    tresult PLUGIN_API tell (int64*) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // The stream lives on the test's stack, so the reference count is a constant and release never
    // deletes it.
    uint32 PLUGIN_API addRef () override { return 1; }
    uint32 PLUGIN_API release () override { return 1; }
};

using ControllerOwnState = test::ControllerTest;

// Runs the same stream type twice: once with a state that fits into a single write, once with one
// that does not.
TEST_F (ControllerOwnState, AShortWriteIsAFailure)
{
    FiveBytesStream empty;
    EXPECT_EQ (controller->getState (&empty), kResultOk) << "\"{}\" fits";
    CcMap map;
    // One binding is enough to make the state longer than five bytes. The count goes along with
    // the array entry, as it tells how many entries are in use.
    map.count = 1;
    map.bindings[0].paramIndex = 30;
    map.bindings[0].cc = 7;
    controller->adoptCcMap (map, false);
    FiveBytesStream shortStream;
    EXPECT_EQ (controller->getState (&shortStream), kResultFalse);
    // Exactly five bytes means that getState stopped after the cut write: it neither retried with
    // the rest nor wrote anything further.
    EXPECT_EQ (shortStream.taken.size (), 5u);
}

// ---- Runtime-health reports ----

class RuntimeReport : public test::ControllerTest, public testing::WithParamInterface<const char*>
{
};

// A malformed report could do harm in two places: when it is forwarded to the page at once, and
// when it is kept and put into a later greeting. The test covers both, in that order.
TEST_P (RuntimeReport, IsDroppedUnlessStrictJsonAndTheHelloStaysJson)
{
    const std::string report = GetParam ();
    // The report is handed over as raw text, just as it stands in the row, so judging it is left
    // entirely to the controller.
    auto message = test::processorMessage ("tevlo.runtimeDiagnostics", report);
    controller->notify (message);
    // Every text the page got (the harness parses each strictly) is JSON.
    const auto forwarded = takeOfType ("tevlo.runtimeDiagnostics");
    EXPECT_TRUE (forwarded.empty ()) << report;
    // The greeting is asked for after the bad report arrived. If the report had been remembered,
    // it would show up as runtimeHealth in this answer.
    send (R"({"type":"tevlo.ready"})");
    const auto hellos = takeOfType ("tevlo.hello");
    ASSERT_EQ (hellos.size (), 1u);
    EXPECT_FALSE (hellos[0].contains ("runtimeHealth"));
}

// In the row with the byte 0x01 the letter after it must not be a hex digit, or the C++ escape
// would swallow it. The rows are C strings, so a NUL inside a text cannot be tried here; the
// strict_json tests do that with explicit lengths.
INSTANTIATE_TEST_SUITE_P (Lenient, RuntimeReport,
                          testing::Values ("nan", "0x10", "+1", ".5", "1.", "infinity", "\"\\x\"",
                                           "\"a\x01z\"", "{\"a\":1,}", "[1 2]", "{\"a\":1}{}", "\"\xC3\"",
                                           "-", "01"));

// Borrows the parameterized fixture for a plain test. GetParam has no value in a TEST_F, so it
// must not be called here.
TEST_F (RuntimeReport, AStrictReportIsForwardedAndGreeted)
{
    const std::string report = R"({"ok":true,"entries":[{"n":-1.5e-3,"s":"\u00e9\n"}]})";
    controller->notify (test::processorMessage ("tevlo.runtimeDiagnostics", report));
    const auto forwarded = takeOfType ("tevlo.runtimeDiagnostics");
    ASSERT_EQ (forwarded.size (), 1u);
    EXPECT_EQ (forwarded[0]["report"], json::parse (report));
    send (R"({"type":"tevlo.ready"})");
    const auto hellos = takeOfType ("tevlo.hello");
    ASSERT_EQ (hellos.size (), 1u);
    EXPECT_EQ (hellos[0]["runtimeHealth"], json::parse (report));
}

// ---- Editor views that outlive their controller ----

struct TeardownCase
{
    const char* name;
    // Chooses whether the host calls terminate before it drops its reference or skips straight to
    // the release. Both must leave the view usable.
    bool terminate;
    // Lets the view's timer fire in the time between the end of the controller and the end of the
    // view, the moment when a dangling pointer would be followed.
    bool tickAfter;
};

class ViewOutlivesController : public testing::TestWithParam<TeardownCase>
{
};

// Attaches a view, drops the test's hold on the controller in the way the row says, and lets the
// view go last. The run loop's counters then show whether the view cleaned up after itself.
TEST_P (ViewOutlivesController, StaysSafe)
{
    test::TestHost host;
    test::FakeProcessor processor;
    test::PollRunLoop frame;
    auto* controller = new TevloController ();
    ASSERT_EQ (controller->initialize (&host), kResultOk);
    controller->connect (&processor);
    // The create function returns a view that already carries a reference; owned takes that one
    // over without adding another, so clearing the pointer later really lets it go.
    IPtr<IPlugView> view =
        owned (createControllerEditorView (controller, TEVLO_TEST_UI_ROOT, TEVLO_FAKE_HELPER));
    ASSERT_TRUE (view);
    // The view registers its timer with this frame while it is being attached, so the frame has to
    // be set first. The timer count of 1 below confirms it.
    view->setFrame (&frame);
    // An X11 window id is an integer, but the interface takes a pointer, so the number is widened
    // to pointer size and then cast.
    ASSERT_EQ (view->attached (reinterpret_cast<void*> (static_cast<uintptr_t> (0x400001)),
                               kPlatformTypeX11EmbedWindowID),
               kResultOk);
    EXPECT_EQ (frame.timerCount (), 1u);

    if (GetParam ().terminate)
        controller->terminate ();
    // Gives up the test's reference while the view still exists. Clearing the pointer right after
    // keeps the lines below from using it by mistake.
    controller->release ();
    controller = nullptr;

    if (GetParam ().tickAfter)
    {
        // Fires the timers directly, then runs the loop with a condition that is never met, so it
        // goes on to its time limit and gives file watches a chance to run too.
        frame.fireAll ();
        frame.runUntil ([] { return false; }, 0.1);
    }
    // Releasing the view must take its timer and its watches off the frame. Anything left would
    // point into a destroyed view at the next tick.
    view = nullptr;
    EXPECT_EQ (frame.timerCount (), 0u);
    EXPECT_EQ (frame.watchCount (), 0u);
}

INSTANTIATE_TEST_SUITE_P (Orders, ViewOutlivesController,
                          testing::Values (TeardownCase{"ReleasedThenViewReleased", false, false},
                                           TeardownCase{"TerminatedThenViewReleased", true, false},
                                           TeardownCase{"ReleasedThenTicked", false, true},
                                           TeardownCase{"TerminatedThenTicked", true, true}),
                          CaseName{});

TEST (ProgramRow, RoundsTheClampedValue)
{
    EXPECT_EQ (programRowOfNormalized (0.5 / 6.0, 7), 1u) << "halves away from zero";
    EXPECT_EQ (programRowOfNormalized (0.4 / 6.0, 7), 0u);
    EXPECT_EQ (programRowOfNormalized (-5.0, 7), 0u);
    EXPECT_EQ (programRowOfNormalized (kNaN, 7), 0u);
    EXPECT_EQ (programRowOfNormalized (0.7, 1), 0u);
}

} // namespace
} // namespace tevlo::test::controller
