// process() allocates, frees and locks nothing after the first block. The
// allocator and pthread_mutex_lock are interposed in this binary (under
// AddressSanitizer the allocations are counted through its hooks instead),
// and only calls made on the thread while it is inside process() count.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <thread>

#include "audio_processor_harness.h"
#include "processor/kernel_gate.h"
#include "support/case_name.h"
#include "tools/vst3_hosting/event_list.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro and Clang answers through __has_feature. Either
// way the hook branch below is chosen, and this binary leaves malloc and operator new to the
// sanitizer's runtime.
#define TEVLO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test has a line of its own because a preprocessor without __has_feature could not
// parse it joined to the defined() check.
#define TEVLO_TEST_ASAN 1
#endif
#endif

namespace
{
// Per thread, so a call from another thread is ignored even while process() runs here. The tests
// raise it just before process() and drop it straight after.
thread_local bool tInsideProcess = false;
// The counters are shared by the whole binary and never reset, so a test compares a reading from
// before with one from after. Relaxed order is enough for plain tallies.
std::atomic<std::size_t> gAllocations{0};
std::atomic<std::size_t> gFrees{0};
std::atomic<std::size_t> gLocks{0};

// Runs inside every interposed allocation, start-up included, so it must not allocate or lock
// itself: a flag test and an atomic add do neither.
inline void countAllocation ()
{
    if (tInsideProcess)
        gAllocations.fetch_add (1, std::memory_order_relaxed);
}
inline void countFree ()
{
    if (tInsideProcess)
        gFrees.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

// A definition in the executable is found before the library's, so calls bound to this symbol at
// load time arrive here. It is built with or without AddressSanitizer.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Lock = int (*) (pthread_mutex_t*);
    // RTLD_NEXT looks past this binary to the library's own function; calling it by name would
    // recurse into this one. The static keeps the result, so the lookup happens once.
    static Lock real = reinterpret_cast<Lock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    // The kernel gate is the one lock allowed: priority-inheriting, held for
    // one kernel entry or chunk at a time.
    if (tInsideProcess && mutex != tevlo::KernelGate::mutexIdentity ())
        gLocks.fetch_add (1, std::memory_order_relaxed);
    return real (mutex);
}

#if defined(TEVLO_TEST_ASAN)
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                          void (*) (const volatile void*));
namespace
{
void onMalloc (const volatile void*, std::size_t)
{
    countAllocation ();
}
void onFree (const volatile void*)
{
    countFree ();
}
// Initialising this constant is what installs the hooks; its value is not needed afterwards.
[[maybe_unused]] const int gHooks = __sanitizer_install_malloc_and_free_hooks (&onMalloc, &onFree);
} // namespace
#else
extern "C"
{
    // These are glibc's own entry points. Forwarding to them avoids both recursion into the
    // functions below and a dlsym lookup, which could itself allocate.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t n)
    {
        countAllocation ();
        return __libc_malloc (n);
    }
    void* calloc (std::size_t n, std::size_t size)
    {
        countAllocation ();
        return __libc_calloc (n, size);
    }
    // Counts as one allocation whatever happens to the old block, so even a resize in place fails
    // a zero check.
    void* realloc (void* p, std::size_t n)
    {
        countAllocation ();
        return __libc_realloc (p, n);
    }
    void* memalign (std::size_t alignment, std::size_t n)
    {
        countAllocation ();
        return __libc_memalign (alignment, n);
    }
    void* aligned_alloc (std::size_t alignment, std::size_t n)
    {
        countAllocation ();
        return __libc_memalign (alignment, n);
    }
    int posix_memalign (void** out, std::size_t alignment, std::size_t n)
    {
        countAllocation ();
        *out = __libc_memalign (alignment, n);
        // The error comes back as the return value, and a null result for 0 bytes is still a
        // success.
        return *out || n == 0 ? 0 : ENOMEM;
    }
    // Memory from each of the functions above ends here, aligned or not. The count is taken before
    // the pointer is looked at, so freeing null counts too.
    void free (void* p)
    {
        countFree ();
        __libc_free (p);
    }
}

namespace
{
// Calls __libc_malloc and not malloc, so one new is counted once. A request for 0 bytes becomes 1,
// because operator new must not return null.
void* newBytes (std::size_t n)
{
    countAllocation ();
    if (void* p = __libc_malloc (n ? n : 1))
        return p;
    throw std::bad_alloc ();
}
void* newAligned (std::size_t n, std::align_val_t a)
{
    countAllocation ();
    if (void* p = __libc_memalign (static_cast<std::size_t> (a), n ? n : 1))
        return p;
    throw std::bad_alloc ();
}
// Serves the plain and the aligned forms alike, since __libc_free also takes blocks from
// __libc_memalign.
void deleteBytes (void* p) noexcept
{
    countFree ();
    __libc_free (p);
}
} // namespace

void* operator new (std::size_t n)
{
    return newBytes (n);
}
void* operator new[] (std::size_t n)
{
    return newBytes (n);
}
// Cannot go through newBytes, which throws: this form reports failure by returning null.
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    countAllocation ();
    return __libc_malloc (n ? n : 1);
}
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    countAllocation ();
    return __libc_malloc (n ? n : 1);
}
void* operator new (std::size_t n, std::align_val_t a)
{
    return newAligned (n, a);
}
void* operator new[] (std::size_t n, std::align_val_t a)
{
    return newAligned (n, a);
}
void operator delete (void* p) noexcept
{
    deleteBytes (p);
}
void operator delete[] (void* p) noexcept
{
    deleteBytes (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    deleteBytes (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    deleteBytes (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    deleteBytes (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    deleteBytes (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    deleteBytes (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    deleteBytes (p);
}
#endif

namespace tevlo::test::processor
{
namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// Automation on every parameter, notes (which the kernel refuses, so the
// audio-thread diagnostic ring is used too) and a flush now and then.
struct RealtimeCase
{
    const char* name;
    double rate;
    // Passed to start() and used as the length of every block that is not a flush.
    int32 frames;
};

class AudioProcessorRealtime : public ::testing::TestWithParam<RealtimeCase>
{
};

TEST_P (AudioProcessorRealtime, ProcessAllocatesFreesAndLocksNothingAfterTheFirstBlock)
{
    const RealtimeCase& c = GetParam ();
    ProcessorHarness h;
    h.start (c.rate, c.frames);
    const std::vector<float> l = noise (static_cast<std::size_t> (c.frames), 1);
    const std::vector<float> r = noise (static_cast<std::size_t> (c.frames), 2);
    tevlo::hosting::ParameterChanges changes (64, 8);
    tevlo::hosting::EventList events (16);

    std::vector<float> o0 (l.size ()), o1 (l.size ());
    float* outPtrs[2] = {o0.data (), o1.data ()};
    const float* inPtrs[2] = {l.data (), r.data ()};
    AudioBusBuffers inBus = {}, outBus = {};
    inBus.numChannels = outBus.numChannels = 2;
    // The SDK's field has no const, even for an input bus, hence the cast.
    inBus.channelBuffers32 = const_cast<float**> (inPtrs);
    outBus.channelBuffers32 = outPtrs;
    ProcessData data;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = &changes;
    data.inputEvents = &events;

    for (int block = 0; block < 400; ++block)
    {
        // The lists are refilled before the flag goes up, so whatever the test's own containers
        // allocate is not charged to process().
        changes.clear ();
        // Offsets and values differ by parameter and move with the block. With 128 frames, id 3 in
        // block 5 gets offset (111 + 5) % 128 = 116 and value 8 / 9; in block 6 it gets 117 and
        // 1.0. The values run through 0 to 1, both ends included.
        for (ParamID id = 0; id < TEVLO_PARAM_COUNT; ++id)
            changes.add (id, static_cast<int32> ((id * 37 + block) % c.frames), ((block + id) % 10) / 9.0);
        events.clear ();
        Event on = {};
        on.type = Event::kNoteOnEvent;
        on.sampleOffset = block % c.frames;
        on.noteOn.pitch = 60;
        on.noteOn.velocity = 0.5f;
        events.addEvent (on);
        // Blocks 7, 57, 107 and so on up to 357 are flushes of 0 frames that still carry the full
        // change list and the note. Block 0, the one exempt from the checks, is never a flush.
        data.numSamples = block % 50 == 7 ? 0 : c.frames;

        const std::size_t allocationsBefore = gAllocations.load ();
        const std::size_t freesBefore = gFrees.load ();
        const std::size_t locksBefore = gLocks.load ();
        tInsideProcess = true;
        const tresult result = h.process (data);
        // Dropped before the assertions, which may allocate when they build a message.
        tInsideProcess = false;
        ASSERT_EQ (result, kResultOk) << "block " << block;
        if (block == 0)
            continue;
        ASSERT_EQ (gAllocations.load () - allocationsBefore, 0u) << "block " << block;
        ASSERT_EQ (gFrees.load () - freesBefore, 0u) << "block " << block;
        ASSERT_EQ (gLocks.load () - locksBefore, 0u) << "block " << block;
    }
}

// 4000 and 768000 Hz go through the rate adapter, so its work in process() is held to the same
// rule.
INSTANTIATE_TEST_SUITE_P (Cases, AudioProcessorRealtime,
                          ::testing::Values (RealtimeCase{"Blocks128At48k", 48000.0, 128},
                                             RealtimeCase{"Blocks1000At96k", 96000.0, 1000},
                                             RealtimeCase{"Blocks77At44k", 44100.0, 77},
                                             RealtimeCase{"Blocks256At4kConverted", 4000.0, 256},
                                             RealtimeCase{"Blocks512At768kConverted", 768000.0, 512}),
                          CaseName{});

// The same on an audio thread while the main thread sets up and activates
// other instances, so the gate is contended and set-up's kernel entries run
// between the audio thread's: nothing of set-up is ever released on it.
TEST (AudioProcessorRealtime, NothingIsAllocatedOrFreedWhileOtherInstancesAreSetUp)
{
    ProcessorHarness h, other1, other2;
    h.start (48000.0, 128);
    other1.start (48000.0, 128);
    other2.start (44100.0, 128);
    const std::vector<float> l = noise (128, 1), r = noise (128, 2);
    tevlo::hosting::ParameterChanges changes (64, 8);
    std::atomic<bool> stop{false};
    // The audio thread only adds up its counts; they are judged on the main thread after the join.
    std::atomic<std::size_t> allocations{0}, frees{0}, locks{0};
    std::atomic<long> blocks{0};
    std::thread audio (
        [&]
        {
            for (long block = 0; !stop.load (); ++block)
            {
                changes.clear ();
                for (ParamID id = 0; id < TEVLO_PARAM_COUNT; ++id)
                    changes.add (id, static_cast<int32> ((id * 37 + block) % 128), ((block + id) % 10) / 9.0);
                // The main thread allocates freely meanwhile without disturbing these differences,
                // because its own flag stays down.
                const std::size_t a = gAllocations.load (), f = gFrees.load (), k = gLocks.load ();
                tInsideProcess = true;
                h.process (l.data (), r.data (), 128, &changes);
                tInsideProcess = false;
                if (block > 0)
                {
                    allocations += gAllocations.load () - a;
                    frees += gFrees.load () - f;
                    locks += gLocks.load () - k;
                }
                blocks.fetch_add (1);
            }
        });
    for (int i = 0; i < 1500; ++i)
    {
        ProcessorHarness& other = i % 2 ? other2 : other1;
        // EXPECT and not ASSERT: an early return would destroy a thread that is still joinable,
        // which ends the program.
        EXPECT_EQ (other.activate (false), kResultOk);
        EXPECT_EQ (other.activate (true), kResultOk);
    }
    stop.store (true);
    audio.join ();
    // Shows that the audio thread really ran, without which the zeros below would prove nothing.
    EXPECT_GT (blocks.load (), 100);
    EXPECT_EQ (allocations.load (), 0u);
    EXPECT_EQ (frees.load (), 0u);
    EXPECT_EQ (locks.load (), 0u);
}

// The counters do see what they should, so a zero above means something.
TEST (AudioProcessorRealtime, TheCountersSeeAllocationsAndLocks)
{
    const std::size_t allocationsBefore = gAllocations.load ();
    const std::size_t locksBefore = gLocks.load ();
    tInsideProcess = true;
    // The volatile pointers keep the compiler from removing the unused malloc/free and new/delete
    // pairs, which would leave nothing to count.
    void* volatile p = std::malloc (16);
    std::free (p);
    int* volatile q = new int (3);
    delete q;
    // A local mutex has a different address from the kernel gate's, so its lock is not exempt.
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock (&mutex);
    pthread_mutex_unlock (&mutex);
    tInsideProcess = false;
    EXPECT_GE (gAllocations.load () - allocationsBefore, 2u);
    // Exactly one, as unlocking is not interposed.
    EXPECT_EQ (gLocks.load () - locksBefore, 1u);
}

} // namespace
} // namespace tevlo::test::processor
