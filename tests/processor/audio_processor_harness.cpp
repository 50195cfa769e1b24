/*
 * Runs a processor through its whole life from buffers the harness owns, and runs the bare kernel
 * over the same input so that tests can compare the two bit for bit. Calls go in order: the
 * constructor initialises and connects, setup sizes the buffers, activate switches processing on,
 * process copies input in and leaves the output and its silence flags for the accessors, and the
 * destructor undoes it all. Messages sent meanwhile pile up in the peer. The kernel side cuts each
 * block into 128-frame chunks and pushes each chunk's events before processing it.
 */
#include "audio_processor_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kernel_abi.h"
#include "processor/kernel_engine.h"
#include "processor/parameters.h"
#include "public.sdk/source/common/memorystream.h"

namespace tevlo::test::processor
{

using namespace Steinberg;
using namespace Steinberg::Vst;

tresult PLUGIN_API RecordingPeer::notify (IMessage* message)
{
    if (!message)
        return kInvalidArgument;
    ReceivedMessage m;
    m.id = message->getMessageID () ? message->getMessageID () : "";
    const void* data = nullptr;
    uint32 size = 0;
    if (message->getAttributes () && message->getAttributes ()->getBinary ("json", data, size) == kResultOk)
    {
        m.hasJson = true;
        // The pointer from getBinary belongs to the message's attribute list, so the bytes are
        // copied to outlive the message.
        m.json.assign (static_cast<const std::uint8_t*> (data),
                       static_cast<const std::uint8_t*> (data) + size);
    }
    messages.push_back (std::move (m));
    return kResultOk;
}

std::size_t RecordingPeer::count (const std::string& id) const
{
    return static_cast<std::size_t> (std::count_if (
        messages.begin (), messages.end (), [&] (const ReceivedMessage& m) { return m.id == id; }));
}

const ReceivedMessage& RecordingPeer::last (const std::string& id) const
{
    for (auto it = messages.rbegin (); it != messages.rend (); ++it)
        if (it->id == id)
            return *it;
    ADD_FAILURE () << "no message " << id;
    // ADD_FAILURE does not leave the function, so a reference must still be returned; the static
    // object keeps it valid after the call.
    static const ReceivedMessage none;
    return none;
}

std::vector<float> noise (std::size_t frames, std::uint32_t seed)
{
    std::vector<float> v (frames);
    for (float& x : v)
    {
        // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same sequence on every
        // run.
        seed = seed * 1664525u + 1013904223u;
        // Read as signed, the word spans -2^31 to 2^31 - 1, so the sample lies between -0.25 and
        // 0.25: 0x40000000 gives 0.5 * 0.25 = 0.125.
        x = static_cast<float> (static_cast<std::int32_t> (seed) / 2147483648.0 * 0.25);
    }
    return v;
}

ProcessorHarness::ProcessorHarness ()
{
    FUnknown* unknown = tevlo::TevloProcessor::createInstance (nullptr);
    // These casts are unchecked. They rely on createInstance having formed its FUnknown through
    // the IAudioProcessor base; through another base the address would be wrong.
    audio_ = static_cast<IAudioProcessor*> (unknown);
    processor_ = static_cast<tevlo::TevloProcessor*> (audio_);
    component_ = static_cast<IComponent*> (processor_);
    context_ = std::make_unique<tevlo::hosting::HostContext> ();
    // owned adopts the reference that new created, so the IPtr's release is enough to free the
    // peer.
    peer_ = owned (new RecordingPeer ());
    EXPECT_EQ (component_->initialize (context_.get ()), kResultOk);
    processor_->connect (peer_);
}

ProcessorHarness::~ProcessorHarness ()
{
    // Teardown mirrors construction: deactivate, disconnect, terminate, release. The three raw
    // pointers name one object holding one reference, hence a single release. The host context is
    // a member, so it outlives terminate.
    if (active_)
        component_->setActive (false);
    processor_->disconnect (peer_);
    component_->terminate ();
    audio_->release ();
}

tresult ProcessorHarness::setup (double rate, int32 maxBlock, int32 sampleSize, int32 mode)
{
    ProcessSetup setup{mode, sampleSize, maxBlock, rate};
    // A zero or negative size still gets one frame of storage, while the processor receives the
    // requested value unchanged.
    const std::size_t frames = static_cast<std::size_t> (std::max (maxBlock, 1));
    for (int c = 0; c < 2; ++c)
    {
        in_[c].assign (frames, 0.0f);
        out_[c].assign (frames, 0.0f);
        inPtrs_[c] = in_[c].data ();
        outPtrs_[c] = out_[c].data ();
    }
    return audio_->setupProcessing (setup);
}

tresult ProcessorHarness::activate (bool state)
{
    const tresult result = component_->setActive (state);
    // Only a successful switch is recorded, so after a refused deactivation the destructor tries
    // again.
    if (result == kResultOk)
        active_ = state;
    return result;
}

void ProcessorHarness::start (double rate, int32 maxBlock)
{
    ASSERT_EQ (setup (rate, maxBlock), kResultOk);
    ASSERT_EQ (activate (true), kResultOk);
}

tresult ProcessorHarness::process (const float* in0, const float* in1, int32 frames,
                                   IParameterChanges* changes)
{
    const std::size_t n = static_cast<std::size_t> (std::max (frames, 0));
    for (int c = 0; c < 2; ++c)
    {
        const float* src = c == 0 ? in0 : in1;
        // Oversized blocks grow the buffers, so the processor sees valid memory and its own size
        // check decides the result. Growing may move the storage, hence the refreshed pointers.
        if (n > in_[c].size ())
        {
            in_[c].resize (n);
            out_[c].resize (n);
            inPtrs_[c] = in_[c].data ();
            outPtrs_[c] = out_[c].data ();
        }
        if (src)
            std::copy (src, src + n, in_[c].begin ());
        else
            std::fill (in_[c].begin (), in_[c].begin () + static_cast<std::ptrdiff_t> (n), 0.0f);
    }
    // Resetting the buses drops the previous block's silence flags. A null input therefore arrives
    // as zero samples without being flagged silent.
    inBus_ = {};
    inBus_.numChannels = 2;
    inBus_.channelBuffers32 = inPtrs_;
    outBus_ = {};
    outBus_.numChannels = 2;
    outBus_.channelBuffers32 = outPtrs_;

    ProcessData data;
    data.processMode = kRealtime;
    // Fixed at 32-bit real time whatever setup was given; other layouts go through the ProcessData
    // overload.
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus_;
    data.outputs = &outBus_;
    data.inputParameterChanges = changes;
    return audio_->process (data);
}

std::string ProcessorHarness::saveState ()
{
    IPtr<MemoryStream> stream = owned (new MemoryStream ());
    EXPECT_EQ (component_->getState (stream), kResultOk);
    return std::string (stream->getData (), static_cast<std::size_t> (stream->getSize ()));
}

tresult ProcessorHarness::loadState (const std::string& text)
{
    IPtr<MemoryStream> stream = owned (new MemoryStream ());
    int32 written = 0;
    stream->write (const_cast<char*> (text.data ()), static_cast<int32> (text.size ()), &written);
    // Writing leaves the stream position at the end; without the rewind setState would find
    // nothing to read.
    stream->seek (0, IBStream::kIBSeekSet, nullptr);
    return component_->setState (stream);
}

DirectKernel::DirectKernel (double rate)
{
    // The engine starts the kernel runtime once per process; a throwaway
    // engine makes sure that has happened before the entries are used here.
    {
        tevlo::KernelEngine engine;
        engine.setup (48000.0, 128);
    }
    handle_ = static_cast<std::uint32_t> (kvpr_tevlo_parametric_eq_e7710c60c2d2_create (128, 2, 2, rate));
    EXPECT_NE (handle_, 0u);
    std::size_t count = 0;
    kvpr_tevlo_parametric_eq_e7710c60c2d2_input_view (handle_, &in_, &count);
    kvpr_tevlo_parametric_eq_e7710c60c2d2_output_view (handle_, &out_, &count);
}

DirectKernel::~DirectKernel ()
{
    if (handle_)
        kvpr_tevlo_parametric_eq_e7710c60c2d2_destroy (handle_);
}

void DirectKernel::processBlock (const float* in0, const float* in1, float* out0, float* out1, int32 frames,
                                 std::vector<Change> changes)
{
    // The list is a by-value copy, so the caller's order survives. Changes with equal offsets are
    // pushed in the order given.
    std::stable_sort (changes.begin (), changes.end (),
                      [] (const Change& a, const Change& b) { return a.offset < b.offset; });
    std::size_t next = 0;
    for (int32 off = 0; off < frames; off += 128)
    {
        const int32 chunk = std::min (frames - off, 128);
        // next carries over between chunks: a change at 130 ends the first chunk's loop and is
        // pushed in the second at 130 - 128 = 2.
        for (; next < changes.size () && changes[next].offset < off + chunk; ++next)
        {
            const Change& c = changes[next];
            // Earlier chunks have consumed all smaller offsets, so only negative ones are skipped
            // here. The id check must precede the table lookup.
            if (c.offset < off || c.id >= TEVLO_PARAM_COUNT)
                continue;
            const double plain = tevlo_param_to_plain (TEVLO_PARAMS[c.id], c.normalized);
            kvpr_tevlo_parametric_eq_e7710c60c2d2_push_event (handle_, TEVLO_KERNEL_EVENT_PARAMETER,
                                                              static_cast<std::uint32_t> (c.offset - off),
                                                              c.id, plain);
        }
        const std::size_t bytes = sizeof (float) * static_cast<std::size_t> (chunk);
        if (in0)
            std::memcpy (in_, in0 + off, bytes);
        else
            std::memset (in_, 0, bytes);
        // The second channel starts 128 floats in even when the last chunk is shorter.
        if (in1)
            std::memcpy (in_ + 128, in1 + off, bytes);
        else
            std::memset (in_ + 128, 0, bytes);
        EXPECT_EQ (
            kvpr_tevlo_parametric_eq_e7710c60c2d2_process (handle_, static_cast<std::uint32_t> (chunk)), 0.0);
        std::memcpy (out0 + off, out_, bytes);
        std::memcpy (out1 + off, out_ + 128, bytes);
    }
}

void fillChanges (tevlo::hosting::ParameterChanges& changes, const std::vector<Change>& list)
{
    changes.clear ();
    // The assertion returns from this function only, so after a rejected change the caller carries
    // on with a partial list.
    for (const Change& c : list)
        ASSERT_TRUE (changes.add (c.id, c.offset, c.normalized));
}

} // namespace tevlo::test::processor
