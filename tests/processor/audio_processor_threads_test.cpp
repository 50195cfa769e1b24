// Hosts that call set-up and activation from their audio or worker threads:
// the controller still hears from the processor only on the thread that made
// it, and the main-side calls never run over each other.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "audio_processor_harness.h"
#include "public.sdk/source/common/memorystream.h"

namespace tevlo::test::processor
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

TEST (AudioProcessorThreads, MessagesFromAnotherThreadWaitForTheMainThread)
{
    ProcessorHarness h;
    const std::size_t before = h.peer ().messages.size ();
    std::thread worker (
        [&]
        {
            EXPECT_EQ (h.setup (48000.0, 256), kResultOk);
            EXPECT_EQ (h.activate (true), kResultOk);
        });
    worker.join ();
    EXPECT_EQ (h.peer ().messages.size (), before) << "nothing leaves on the worker thread";

    // The next main-side call hands them over, in the order they were made.
    h.saveState ();
    ASSERT_EQ (h.peer ().messages.size (), before + 2);
    EXPECT_EQ (h.peer ().messages[before].id, "tevlo.diag.hostFacts");
    EXPECT_EQ (h.peer ().messages[before + 1].id, "tevlo.diag.hostFacts");
    h.activate (false);
}

TEST (AudioProcessorThreads, MainThreadMessagesLeaveAtOnce)
{
    ProcessorHarness h;
    const std::size_t before = h.peer ().messages.size ();
    h.start (48000.0, 256);
    EXPECT_EQ (h.peer ().messages.size (), before + 2);
    h.activate (false);
}

// A stream that, on its first write, lets another thread try to activate the
// processor and waits a while before it takes the bytes.
class StallingStream : public MemoryStream
{
  public:
    std::function<void ()> onFirstWrite;

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) SMTG_OVERRIDE
    {
        if (onFirstWrite)
        {
            auto call = std::move (onFirstWrite);
            onFirstWrite = nullptr;
            call ();
        }
        return MemoryStream::write (buffer, numBytes, numBytesWritten);
    }
};

// One DAW deactivates and activates its plug-ins on the audio thread when an
// export starts, while its main thread saves the session: activation waits
// until the state is written instead of rebuilding the engine under it.
TEST (AudioProcessorThreads, ActivationWaitsForAStateBeingSaved)
{
    ProcessorHarness h;
    h.start (48000.0, 256);
    std::atomic<bool> activated{false};
    std::thread audio;
    IPtr<StallingStream> stream = owned (new StallingStream ());
    stream->onFirstWrite = [&]
    {
        audio = std::thread (
            [&]
            {
                h.activate (false);
                h.activate (true);
                activated.store (true);
            });
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        EXPECT_FALSE (activated.load ()) << "activation ran while the state was being written";
    };
    ASSERT_EQ (h.component ()->getState (stream), kResultOk);
    audio.join ();
    EXPECT_TRUE (activated.load ());
    h.activate (false);
}

// An audio thread that deactivates and activates the processor while the main
// thread saves and restores the state, many times over: no crash, and under
// the sanitizers no bad access.
TEST (AudioProcessorThreads, ActivationOnTheAudioThreadDoesNotRaceTheState)
{
    ProcessorHarness h;
    h.start (48000.0, 256);
    const std::vector<float> l = noise (256, 3);
    std::atomic<bool> stop{false};
    std::thread audio (
        [&]
        {
            for (int i = 0; i < 300 && !stop.load (); ++i)
            {
                h.activate (false);
                h.activate (true);
                h.process (l.data (), l.data (), 256);
            }
        });
    for (int i = 0; i < 300; ++i)
    {
        const std::string state = h.saveState ();
        ASSERT_EQ (h.loadState (state), kResultOk);
    }
    stop.store (true);
    audio.join ();
    h.saveState ();
    h.activate (false);
}

} // namespace
} // namespace tevlo::test::processor
