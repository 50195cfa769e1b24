// `render`: a WAV file through the plug-in, block by block, with parameters
// set before the first block, ramps sent as points inside the blocks, and the
// plug-in's state loaded before or saved after.
#include "tools/vst3host/commands.h"

#include "tools/vst3_hosting/plugin_instance.h"
#include "tools/vst3_hosting/processing_session.h"
#include "tools/vst3_hosting/state_container.h"
#include "tools/vst3_hosting/text.h"
#include "tools/vst3_hosting/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace tevlo::hosting
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// Renders one WAV file through one audio effect and writes the result to another. parseOptions
// fills a RenderOptions from the arguments; runRender then reads the input, creates the instance,
// restores a state, resolves the parameters, and only after that starts the ProcessingSession it
// feeds block by block. Values given for parameters and ramps pass through toNormalized, which
// needs the controller and so cannot run during parsing. State and WAV are written once the
// session has stopped. A failure on the way prints one message and ends the run.
struct ParamSetting
{
    std::string key;
    // In plain or normalised units, as the flag below says; runRender converts it once the
    // controller exists.
    double value = 0;
    bool normalized = false;
};

// One linear ramp over the whole file. The ends are in the units that the flag selects, and id
// stays 0 until runRender has looked up the key.
struct Automation
{
    std::string key;
    double from = 0;
    double to = 0;
    bool normalized = false;
    ParamID id = 0;
};

struct RenderOptions
{
    std::string bundle;
    std::string input;
    std::string output;
    std::string selector;
    std::vector<ParamSetting> params;
    std::vector<Automation> automations;
    // Empty means that no program was asked for, which differs from asking for program 0.
    std::optional<long long> program;
    std::optional<double> rate;
    int32 block = 512;
    int32 automateStep = 64;
    std::string loadState;
    std::string saveState;
    // Set by --state, so that a first run without the file starts from the plug-in's defaults and
    // later runs continue from what was saved.
    bool loadOnlyIfPresent = false;
    WavEncoding encoding = WavEncoding::float32;
};

// KEY=VALUE with the value after the last '=', so titles may hold '='.
bool splitAssignment (const std::string& text, std::string& key, std::string& value)
{
    auto at = text.rfind ('=');
    // An empty key is refused here, but an empty value passes and is left for the number parser to
    // judge. "Mix=a=0.5" splits into the key "Mix=a" and the value "0.5".
    if (at == std::string::npos || at == 0)
        return false;
    key = text.substr (0, at);
    value = text.substr (at + 1);
    return true;
}

// Expects error to be empty on entry, because the branches use an empty error to tell a malformed
// value from a missing one. An option given twice keeps the later value, except parameters and
// ramps, which accumulate in order.
bool parseOptions (const std::vector<std::string>& args, RenderOptions& options, std::string& error)
{
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size (); ++i)
    {
        const std::string& arg = args[i];
        // Takes the following argument as the option's value and advances i, so the loop does not
        // see that argument again. It is taken whatever it looks like, even if it starts with
        // dashes.
        auto next = [&] (std::string& out)
        {
            if (i + 1 >= args.size ())
            {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string value;
        if (arg == "--param" || arg == "--param-norm")
        {
            ParamSetting setting;
            std::string number;
            if (!next (value) || !splitAssignment (value, setting.key, number))
            {
                // If next failed, its "needs a value" text is kept; the hint about the form is
                // used only when a value was there but did not split.
                error = error.empty () ? arg + " wants ID_OR_TITLE=VALUE" : error;
                return false;
            }
            auto parsed = parseNumber (number);
            if (!parsed)
            {
                error = arg + ": \"" + number + "\" is not a number";
                return false;
            }
            setting.value = *parsed;
            setting.normalized = arg == "--param-norm";
            options.params.push_back (setting);
        }
        else if (arg == "--automate" || arg == "--automate-norm")
        {
            Automation automation;
            std::string range;
            if (!next (value) || !splitAssignment (value, automation.key, range))
            {
                error = error.empty () ? arg + " wants ID_OR_TITLE=FROM:TO" : error;
                return false;
            }
            auto colon = range.find (':');
            // Without a colon both ends become empty, so the one test below covers a missing colon
            // and a bad number alike. "-12:0" gives -12 and 0.
            auto from = colon == std::string::npos ? std::nullopt : parseNumber (range.substr (0, colon));
            auto to = colon == std::string::npos ? std::nullopt : parseNumber (range.substr (colon + 1));
            if (!from || !to)
            {
                error = arg + ": \"" + range + "\" is not FROM:TO";
                return false;
            }
            automation.from = *from;
            automation.to = *to;
            automation.normalized = arg == "--automate-norm";
            options.automations.push_back (automation);
        }
        else if (arg == "--program")
        {
            // The assignment inside the condition stores the parsed index and tests it at once, so
            // the comparison after it reads the optional only when it holds a value.
            if (!next (value) || !(options.program = parseInteger (value)) || *options.program < 0)
            {
                error = error.empty () ? "--program wants a program index" : error;
                return false;
            }
        }
        else if (arg == "--rate")
        {
            if (!next (value) || !(options.rate = parseNumber (value)) || *options.rate < 1000 ||
                *options.rate > 1536000)
            {
                error = error.empty () ? "--rate wants a rate in Hz between 1000 and 1536000" : error;
                return false;
            }
        }
        else if (arg == "--block" || arg == "--automate-step")
        {
            std::optional<long long> n;
            // The lower bound of 1 matters because automateStep is a divisor in runRender and a
            // block of 0 would never advance. The upper bound keeps the cast to int32 exact.
            if (!next (value) || !(n = parseInteger (value)) || *n < 1 || *n > 65536)
            {
                error = error.empty () ? arg + " wants a frame count from 1 to 65536" : error;
                return false;
            }
            (arg == "--block" ? options.block : options.automateStep) = static_cast<int32> (*n);
        }
        else if (arg == "--load-state" || arg == "--save-state" || arg == "--class")
        {
            if (!next (value))
                return false;
            (arg == "--load-state"   ? options.loadState
             : arg == "--save-state" ? options.saveState
                                     : options.selector) = value;
        }
        else if (arg == "--state")
        {
            // One file to restore from when it exists and to save to afterwards.
            if (!next (value))
                return false;
            options.loadState = value;
            options.saveState = value;
            options.loadOnlyIfPresent = true;
        }
        else if (arg == "--format")
        {
            if (!next (value))
                return false;
            if (value == "float")
                options.encoding = WavEncoding::float32;
            else if (value == "pcm16")
                options.encoding = WavEncoding::pcm16;
            else if (value == "pcm24")
                options.encoding = WavEncoding::pcm24;
            else
            {
                error = "--format wants float, pcm16 or pcm24";
                return false;
            }
        }
        else if (arg.size () > 2 && arg.compare (0, 2, "--") == 0)
        {
            // Only arguments that begin with two dashes and go on count as options, so a file name
            // with a single leading dash is taken as positional.
            error = "unknown option " + arg;
            return false;
        }
        else
        {
            positional.push_back (arg);
        }
    }
    // The three paths are counted after the loop, so options may stand before, between or after
    // them.
    if (positional.size () != 3)
    {
        error = "wants BUNDLE IN.wav OUT.wav";
        return false;
    }
    options.bundle = positional[0];
    options.input = positional[1];
    options.output = positional[2];
    return true;
}

// Turns a user's value into the 0..1 range the VST3 interfaces work in. A normalised value outside
// the range is an error, while a plain value is clamped after conversion: if the plug-in maps it
// to 1.2, the result is 1.0. On failure out is left untouched and error names the parameter.
bool toNormalized (IEditController& controller, const ParameterSummary& p, double value, bool normalized,
                   ParamValue& out, std::string& error)
{
    double norm = normalized ? value : controller.plainParamToNormalized (p.info.id, value);
    // Comes before the range handling because NaN fails every comparison and would pass through
    // both the range test and the clamp.
    if (!std::isfinite (norm))
    {
        error = "parameter \"" + p.title + "\": value " + formatNumber (value) + " gives no normalised value";
        return false;
    }
    if (normalized && (norm < 0.0 || norm > 1.0))
    {
        error =
            "parameter \"" + p.title + "\": normalised value " + formatNumber (value) + " is outside 0..1";
        return false;
    }
    out = std::clamp (norm, 0.0, 1.0);
    return true;
}

// Returns the index of the first main audio bus, or 0 when there are buses but none is marked
// main, or -1 when the direction has no audio bus at all. Callers must test for -1 before using it
// as an index.
int32 firstMainBus (const PluginInstance& instance, BusDirection direction)
{
    for (const BusSummary& bus : instance.buses (kAudio, direction))
        if (bus.info.busType == kMain)
            return bus.index;
    return instance.buses (kAudio, direction).empty () ? -1 : 0;
}

// File channels onto the bus: equal counts map straight, mono is copied to
// every channel, several channels onto one are averaged, and the rest are
// taken in order with missing ones silent.
double inputSample (const AudioData& audio, int64 frame, int32 channel, int32 busChannels)
{
    if (audio.channels == 1)
        return audio.at (frame, 0);
    if (busChannels == 1)
    {
        double sum = 0;
        for (int c = 0; c < audio.channels; ++c)
            sum += audio.at (frame, c);
        return sum / audio.channels;
    }
    return channel < audio.channels ? audio.at (frame, channel) : 0.0;
}

// Running totals for one output channel, gathered over all blocks and turned into peak and RMS at
// the end.
struct Level
{
    double peak = 0;
    double sumSquares = 0;
};

// Converts a linear amplitude to decibels relative to 1.0, so 1.0 gives "0.00" and 0.5 gives
// "-6.02". Zero is handled apart because its logarithm is not finite.
std::string decibels (double amplitude)
{
    if (amplitude <= 0)
        return "-inf";
    char text[32];
    std::snprintf (text, sizeof text, "%.2f", 20.0 * std::log10 (amplitude));
    return text;
}

} // namespace

// Returns 2 for wrong arguments, 1 for a failure during the work and 0 on success. State is
// restored before parameters are applied, so options on the command line override what the state
// file holds.
int runRender (const std::vector<std::string>& args)
{
    RenderOptions options;
    std::string error;
    auto fail = [&] (const std::string& message)
    {
        std::fprintf (stderr, "render: %s\n", message.c_str ());
        return 1;
    };
    if (!parseOptions (args, options, error))
    {
        std::fprintf (stderr, "render: %s\n", error.c_str ());
        return 2;
    }

    AudioData input;
    if (!readWav (options.input, input, error))
        return fail (error);
    // The samples are not resampled. The rate given here is the one the plug-in is told and the
    // one written to the output file.
    double rate = options.rate.value_or (static_cast<double> (input.sampleRate));

    // Host, module and instance are declared in this order so that they are destroyed in reverse,
    // with the instance going before the module whose code it runs.
    HostContext host;
    std::unique_ptr<Module> module = Module::load (options.bundle, &host, error);
    if (!module)
        return fail (error);
    std::vector<ClassEntry> classes = module->classes ();
    // The result points into classes, which therefore has to stay alive and unchanged while effect
    // is in use.
    const ClassEntry* effect = findEffectClass (classes, options.selector);
    if (!effect)
        return fail ("no audio effect class" +
                     std::string (options.selector.empty () ? "" : " matches --class"));
    std::unique_ptr<PluginInstance> instance = PluginInstance::create (*module, *effect, host, {}, error);
    if (!instance)
        return fail (error);
    IEditController* controller = instance->controller ();

    std::error_code missing;
    // A missing file is passed over only for --state; with --load-state it reaches readStateFile.
    // The error_code argument selects the overload of exists that reports through it instead of
    // throwing.
    if (!options.loadState.empty () &&
        !(options.loadOnlyIfPresent && !std::filesystem::exists (options.loadState, missing)))
    {
        SavedState state;
        if (!readStateFile (options.loadState, state, error))
            return fail (error);
        // The component comes first and the controller second, and a failure of the first keeps
        // the second from running.
        if (!instance->restoreComponentState (state.component, error) ||
            !instance->restoreControllerState (state.controller, error))
            return fail (error);
    }

    struct Change
    {
        ParamID id;
        ParamValue value;
    };
    // Holds normalised values in the order they are to be applied: the program first, then the
    // parameters as given on the command line.
    std::vector<Change> initial;
    // From here on, the program, parameter and ramp code uses the controller pointer without
    // testing it again.
    if ((options.program || !options.params.empty () || !options.automations.empty ()) && !controller)
        return fail ("the plug-in has no controller to take parameters");
    if (options.program)
    {
        std::optional<ParamID> programParam;
        std::string listName;
        int32 count = 0;
        std::vector<ProgramListSummary> lists = instance->programLists ();
        if (!lists.empty ())
        {
            const ProgramListSummary& list = lists.front ();
            listName = "\"" + list.name + "\"";
            count = list.info.programCount;
            // The first unit that refers to the list decides which program-change parameter
            // belongs to it. If no unit does, the first program-change parameter of any unit is
            // taken.
            std::optional<UnitID> unit;
            for (const UnitSummary& u : instance->units ())
                if (u.info.programListId == list.info.id && !unit)
                    unit = u.info.id;
            for (const ParameterSummary& p : instance->parameters ())
                if (p.programChange () && (!unit || p.info.unitId == *unit) && !programParam)
                    programParam = p.info.id;
        }
        else
        {
            // Without program lists, a lone program-change parameter counts its
            // programs in its steps.
            int found = 0;
            for (const ParameterSummary& p : instance->parameters ())
            {
                if (p.programChange () && p.info.stepCount > 0)
                {
                    programParam = p.info.id;
                    // The step count is the number of intervals, one less than the number of
                    // values, so 127 steps mean 128 programs.
                    count = p.info.stepCount + 1;
                    ++found;
                }
            }
            // With several candidates there is no telling which one was meant, so anything but
            // exactly one is refused.
            if (found != 1)
                return fail ("the plug-in has no program list");
            listName = "the program-change parameter";
        }
        if (!programParam)
            return fail ("no program-change parameter for program list " + listName);
        if (*options.program >= count)
            return fail ("program " + std::to_string (*options.program) + " is beyond the " +
                         std::to_string (count) + " programs of " + listName);
        // Spreads the programs evenly over 0..1: program 2 of 5 becomes 2 / 4 = 0.5. A single
        // program would divide by zero and gets 0.0 instead.
        initial.push_back (
            {*programParam, count > 1 ? static_cast<double> (*options.program) / (count - 1) : 0.0});
    }
    for (const ParamSetting& setting : options.params)
    {
        std::optional<ParameterSummary> p = instance->findParameter (setting.key);
        if (!p)
            return fail ("no parameter \"" + setting.key + "\"");
        ParamValue norm = 0;
        if (!toNormalized (*controller, *p, setting.value, setting.normalized, norm, error))
            return fail (error);
        initial.push_back ({p->info.id, norm});
    }
    // Runs parallel to options.automations, so the same index finds the ramp and its parameter in
    // the block loop.
    std::vector<ParameterSummary> automated;
    for (Automation& automation : options.automations)
    {
        std::optional<ParameterSummary> p = instance->findParameter (automation.key);
        if (!p)
            return fail ("no parameter \"" + automation.key + "\"");
        ParamValue check = 0;
        // Both ends are converted only to find errors before any audio is processed; the results
        // are dropped, since each point is converted anew in the loop.
        if (!toNormalized (*controller, *p, automation.from, automation.normalized, check, error) ||
            !toNormalized (*controller, *p, automation.to, automation.normalized, check, error))
            return fail (error);
        automation.id = p->info.id;
        automated.push_back (*p);
    }
    // This informs the controller only. The processor receives the same values as changes at
    // offset 0 of the first block.
    for (const Change& change : initial)
        controller->setParamNormalized (change.id, change.value);

    ProcessingSession session (*instance);
    ProcessConfig config;
    config.sampleRate = rate;
    config.maxBlock = options.block;
    // Leaves room for the points on the step grid plus extra ones such as the ramp's end and an
    // initial value. With the defaults that is 512 / 64 + 4 = 12, where the grid needs 8.
    config.pointsPerParameter = options.block / options.automateStep + 4;
    if (!session.start (config, error))
        return fail (error);
    // Edits the controller made while the options were applied (a program
    // change sets the program's parameters) reach the first block.
    session.exchangeWithController ();
    ProcessBuffers& buffers = session.buffers ();
    int32 inBus = firstMainBus (*instance, kInput);
    int32 outBus = firstMainBus (*instance, kOutput);
    if (outBus < 0 || buffers.outputChannels (outBus) <= 0)
        return fail ("the plug-in has no audio output");
    // Without an input bus the channel count is 0 and the copy loop does nothing, so a plug-in
    // that only generates sound still renders for the length of the file.
    int32 inChannels = inBus >= 0 ? buffers.inputChannels (inBus) : 0;
    int32 outChannels = buffers.outputChannels (outBus);

    AudioData output;
    output.channels = outChannels;
    output.sampleRate = static_cast<int> (std::lround (rate));
    int64 frames = input.frames ();
    // Interleaved and sized up front, with exactly as many frames as the input.
    output.samples.assign (static_cast<std::size_t> (frames * outChannels), 0.0f);
    std::vector<Level> levels (static_cast<std::size_t> (outChannels));
    // The last frame is the ramp's end, so the span is one less than the frame count. It is 1 for
    // files of zero or one frame, which avoids a division by zero.
    double span = frames > 1 ? static_cast<double> (frames - 1) : 1.0;

    // An empty file still gets one pass with no frames, so that the initial changes reach the
    // processor before a state is saved.
    for (int64 pos = 0; pos < frames || (frames == 0 && session.blocksProcessed () == 0);)
    {
        // The last block may be short: 1000 frames in blocks of 512 run as 512 and 488.
        auto n = static_cast<int32> (std::min<int64> (options.block, frames - pos));
        for (int32 c = 0; c < inChannels; ++c)
            for (int32 f = 0; f < n; ++f)
                buffers.setInput (inBus, c, f, inputSample (input, pos + f, c, inChannels));
        // Sent once only, since repeating the values in later blocks would undo the ramps and the
        // plug-in's own changes.
        if (session.blocksProcessed () == 0)
            for (const Change& change : initial)
                session.inputChanges ().add (change.id, 0, change.value);
        for (std::size_t a = 0; a < options.automations.size (); ++a)
        {
            const Automation& automation = options.automations[a];
            ParamValue last = 0;
            auto addPoint = [&] (int32 offset)
            {
                double t = static_cast<double> (pos + offset) / span;
                // Interpolates in the units the user gave and converts afterwards, so a plain ramp
                // moves evenly in plain units even if the parameter's normalised scale is curved.
                double value = automation.from + (automation.to - automation.from) * t;
                ParamValue norm = 0;
                if (toNormalized (*controller, automated[a], value, automation.normalized, norm, error))
                {
                    session.inputChanges ().add (automation.id, offset, norm);
                    last = norm;
                }
            };
            // Rounds pos up to the next multiple of the step, which ties the grid to the file and
            // not to the block. With a step of 100, the block at 512 starts with frame 600, at
            // offset 88.
            int64 first = ((pos + options.automateStep - 1) / options.automateStep) * options.automateStep;
            for (int64 f = first; f < pos + n; f += options.automateStep)
                addPoint (static_cast<int32> (f - pos));
            // The last frame seldom falls on the grid, so it gets its own point, where t is 1 and
            // the ramp reaches its end value.
            if (frames - 1 >= pos && frames - 1 < pos + n)
                addPoint (static_cast<int32> (frames - 1 - pos));
            if (n > 0)
                controller->setParamNormalized (automation.id, last);
        }
        tresult result = session.process (n);
        if (result != kResultOk)
            return fail ("process returned " + resultText (result) + " at frame " + std::to_string (pos));
        session.exchangeWithController ();
        for (int32 c = 0; c < outChannels; ++c)
        {
            Level& level = levels[static_cast<std::size_t> (c)];
            for (int32 f = 0; f < n; ++f)
            {
                double v = buffers.output (outBus, c, f);
                // Samples are interleaved, so channel 1 of frame 10 in a stereo file lands at 10 *
                // 2 + 1 = 21.
                output.samples[static_cast<std::size_t> ((pos + f) * outChannels + c)] =
                    static_cast<float> (v);
                // Levels are measured on the value the plug-in delivered, before writeWav encodes
                // it, so a peak above 0 dBFS shows up here.
                level.peak = std::max (level.peak, std::fabs (v));
                level.sumSquares += v * v;
            }
        }
        pos += n;
        // With no frames pos does not move, and the block counter alone would not be a clear end,
        // so the single empty pass leaves here.
        if (n == 0)
            break;
    }
    int64 blocks = session.blocksProcessed ();
    session.stop ();

    // Taken after the last block, so the file holds the state the render ended in. It is written
    // before the WAV and stays on disk if writing that fails.
    if (!options.saveState.empty ())
    {
        SavedState state;
        if (!instance->componentState (state.component, error) ||
            !instance->controllerState (state.controller, error) ||
            !writeStateFile (options.saveState, state, error))
            return fail (error);
    }
    if (!writeWav (options.output, output, options.encoding, error))
        return fail (error);

    std::printf ("rendered %lld frames in %lld blocks of %d at %s Hz:", static_cast<long long> (frames),
                 static_cast<long long> (blocks), options.block, formatNumber (rate).c_str ());
    for (std::size_t c = 0; c < levels.size (); ++c)
    {
        // A constant 0.5 over 100 frames sums to 25, and the root of 25 / 100 is 0.5 again,
        // printed as -6.02. An empty file counts as silence, which avoids 0 / 0.
        double rms = frames > 0 ? std::sqrt (levels[c].sumSquares / static_cast<double> (frames)) : 0.0;
        std::printf (" ch%zu peak %s dBFS rms %s dBFS%s", c, decibels (levels[c].peak).c_str (),
                     decibels (rms).c_str (), c + 1 < levels.size () ? ";" : "");
    }
    std::printf ("\n");
    return 0;
}

} // namespace tevlo::hosting
