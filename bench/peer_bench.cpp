// The whole plug-in's process() beside a four-band VST3 equaliser from another
// maker, both loaded as bundles into the project's host in one process, at
// 48 kHz in 128-frame blocks of 32-bit stereo noise. The peer is a mono
// plug-in, so it runs as two instances, one per channel, as a DAW runs a mono
// effect on a stereo track. Both are set to four bands at +3 dB; the product
// also runs with all six bands on. After the table, each product figure is
// printed as a ratio to the peer's.
//
//   peer_bench [--product=BUNDLE] [--peer=BUNDLE] [benchmark options]
#include <benchmark/benchmark.h>

#include "figure_reporter.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/vst3_hosting/module.h"
#include "tools/vst3_hosting/plugin_instance.h"
#include "tools/vst3_hosting/processing_session.h"

namespace
{

using namespace tevlo::hosting;

constexpr Steinberg::int32 kFrames = 128;

std::string productBundle = TEVLO_PRODUCT_BUNDLE;
std::string peerBundle = "/usr/lib/vst3/ZamEQ2.vst3";

// One loaded, set-up, processing instance.
class Loaded
{
  public:
    // Parameters by title, in plain values; empty error on success.
    Loaded (const std::string& bundle, const std::vector<std::pair<std::string, double>>& settings,
            std::string& error)
    {
        module_ = Module::load (bundle, &host_, error);
        if (!module_)
            return;
        const std::vector<ClassEntry> classes = module_->classes ();
        const ClassEntry* effect = findEffectClass (classes, "");
        if (!effect)
        {
            error = "no audio effect class in " + bundle;
            return;
        }
        instance_ = PluginInstance::create (*module_, *effect, host_, {}, error);
        if (!instance_)
            return;
        session_ = std::make_unique<ProcessingSession> (*instance_);
        ProcessConfig config;
        config.sampleRate = 48000;
        config.maxBlock = kFrames;
        if (!session_->start (config, error))
            return;
        ProcessBuffers& buffers = session_->buffers ();
        uint32_t seed = 11;
        for (Steinberg::int32 c = 0; c < buffers.inputChannels (0); ++c)
            for (Steinberg::int32 f = 0; f < kFrames; ++f)
            {
                seed = seed * 1664525u + 1013904223u;
                buffers.setInput (0, c, f, static_cast<int32_t> (seed) / 2147483648.0 * 0.5);
            }
        for (const auto& [title, plain] : settings)
        {
            const std::optional<ParameterSummary> p = instance_->findParameter (title);
            if (!p)
            {
                error = "no parameter \"" + title + "\" in " + bundle;
                return;
            }
            const double norm = instance_->controller ()->plainParamToNormalized (p->info.id, plain);
            instance_->controller ()->setParamNormalized (p->info.id, norm);
            session_->inputChanges ().add (p->info.id, 0, norm);
        }
        // Past the set-up and every ramp: the steady state.
        for (int i = 0; i < 16; ++i)
            if (!block ())
            {
                error = "process failed in " + bundle;
                return;
            }
        ok_ = true;
    }
    ~Loaded ()
    {
        if (session_)
            session_->stop ();
        session_.reset ();
        instance_.reset ();
    }

    bool ok () const { return ok_; }
    bool block () { return session_->process (kFrames) == Steinberg::kResultOk; }

  private:
    HostContext host_;
    std::unique_ptr<Module> module_;
    std::unique_ptr<PluginInstance> instance_;
    std::unique_ptr<ProcessingSession> session_;
    bool ok_ = false;
};

using Settings = std::vector<std::pair<std::string, double>>;

const Settings kProductFourBands = {{"Low Shelf Gain", 3}, {"Low Mid Gain", 3}, {"High Mid Gain", 3}};
const Settings kProductSixBands = {{"Low Shelf Gain", 3}, {"Low Mid Gain", 3},    {"High Mid Gain", 3},
                                   {"High Shelf On", 1},  {"High Shelf Gain", 3}, {"High Cut On", 1}};
const Settings kPeerFourBands = {
    {"Boost/Cut 1", 3}, {"Boost/Cut 2", 3}, {"Boost/Cut L", 3}, {"Boost/Cut H", 3}};

void perStereoFrame (benchmark::State& state)
{
    state.counters["ns_per_frame"] = benchmark::Counter (
        kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// copies instances of bundle with settings, each processing every block.
void runInstances (benchmark::State& state, const std::string& bundle, const Settings& settings, int copies)
{
    std::vector<std::unique_ptr<Loaded>> instances;
    for (int i = 0; i < copies; ++i)
    {
        std::string error;
        instances.push_back (std::make_unique<Loaded> (bundle, settings, error));
        if (!instances.back ()->ok ())
        {
            state.SkipWithError (error.c_str ());
            return;
        }
    }
    for (auto _ : state)
        for (auto& instance : instances)
            if (!instance->block ())
            {
                state.SkipWithError ("process failed");
                return;
            }
    perStereoFrame (state);
}

void BM_PeerFourBandsTwoMonoInstances (benchmark::State& state)
{
    runInstances (state, peerBundle, kPeerFourBands, 2);
}
void BM_ProductFourBands (benchmark::State& state)
{
    runInstances (state, productBundle, kProductFourBands, 1);
}
void BM_ProductSixBands (benchmark::State& state)
{
    runInstances (state, productBundle, kProductSixBands, 1);
}
BENCHMARK (BM_PeerFourBandsTwoMonoInstances);
BENCHMARK (BM_ProductFourBands);
BENCHMARK (BM_ProductSixBands);

// After the table, the product's figures as ratios to the peer's.
class RatioReporter : public tevlo_bench::FigureReporter
{
  public:
    void Finalize () override
    {
        ConsoleReporter::Finalize ();
        const Figure* peer = figure ("BM_PeerFourBandsTwoMonoInstances");
        if (!peer)
            return;
        std::printf ("\nproduct / peer, CPU time per stereo block (%s; peer %.1f ns):\n",
                     peer->fromMedian ? "medians" : "single runs", peer->time);
        for (const char* name : {"BM_ProductFourBands", "BM_ProductSixBands"})
            if (const Figure* f = figure (name))
                std::printf ("  %-24s %6.3f\n", name + 3, f->time / peer->time);
        std::fflush (stdout);
    }
};

// Takes --product= and --peer= out of the arguments.
void takeBundleArguments (int& argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        if (arg.starts_with ("--product="))
            productBundle = std::string (arg.substr (10));
        else if (arg.starts_with ("--peer="))
            peerBundle = std::string (arg.substr (7));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
}

} // namespace

int main (int argc, char** argv)
{
    takeBundleArguments (argc, argv);
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    std::printf ("product %s\npeer    %s\n", productBundle.c_str (), peerBundle.c_str ());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown ();
    return 0;
}
