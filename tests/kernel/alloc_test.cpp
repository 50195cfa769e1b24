// The audio-path entries allocate and free nothing once the first entry after
// set-up has released the parked views. Every allocation of the process is
// counted: through the sanitizer's hooks under AddressSanitizer, otherwise by
// replacing the C allocator's entry points in this binary.
#include <cstddef>
#include <cstdint>

#include "kernel_harness.h"

namespace
{
size_t gAllocs = 0;
size_t gFrees = 0;
bool gCounting = false;
} // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*));

namespace
{
void onMalloc (const volatile void*, size_t)
{
    if (gCounting)
        ++gAllocs;
}
void onFree (const volatile void*)
{
    if (gCounting)
        ++gFrees;
}
struct InstallHooks
{
    InstallHooks () { __sanitizer_install_malloc_and_free_hooks (&onMalloc, &onFree); }
} gInstallHooks;
} // namespace

#else

namespace
{
bool gFailCalloc = false; // the next calloc returns null
} // namespace

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t n)
    {
        if (gCounting)
            ++gAllocs;
        return __libc_malloc (n);
    }
    void* calloc (size_t n, size_t size)
    {
        if (gFailCalloc)
        {
            gFailCalloc = false;
            return nullptr;
        }
        if (gCounting)
            ++gAllocs;
        return __libc_calloc (n, size);
    }
    void* realloc (void* p, size_t n)
    {
        if (gCounting)
            ++gAllocs;
        return __libc_realloc (p, n);
    }
    void* memalign (size_t alignment, size_t n)
    {
        if (gCounting)
            ++gAllocs;
        return __libc_memalign (alignment, n);
    }
    void* aligned_alloc (size_t alignment, size_t n)
    {
        if (gCounting)
            ++gAllocs;
        return __libc_memalign (alignment, n);
    }
    int posix_memalign (void** out, size_t alignment, size_t n)
    {
        if (gCounting)
            ++gAllocs;
        *out = __libc_memalign (alignment, n);
        return *out ? 0 : 12;
    }
    void free (void* p)
    {
        if (gCounting && p != nullptr)
            ++gFrees;
        __libc_free (p);
    }
}

#endif

namespace tevlo::test::kernel
{
namespace
{

struct Counts
{
    size_t allocs;
    size_t frees;
};

template <typename F> Counts counted (F&& f)
{
    gAllocs = gFrees = 0;
    gCounting = true;
    f ();
    gCounting = false;
    return {gAllocs, gFrees};
}

TEST_F (KernelTest, AudioPathAllocatesNothingAfterTheFirstEntry)
{
    const uint32_t h = static_cast<uint32_t> (create ());
    ASSERT_EQ (h, 1u);
    View in = inputView (h);
    View out = outputView (h);
    ASSERT_EQ (in.count, 256u);

    double first = -1;
    const Counts release = counted ([&] { first = push (h, 20, 1); });
    EXPECT_EQ (first, 0);
    EXPECT_EQ (release.allocs, 0u);
    // output_view's own entry already released the input view.
    EXPECT_EQ (release.frees, 1u) << "the parked output view";

    double statuses[400];
    int n = 0;
    const Counts steady = counted (
        [&]
        {
            for (int block = 0; block < 200; ++block)
            {
                for (int v = 0; v < 256; ++v)
                    in.data[v] = static_cast<float> (((block * 31 + v * 7) % 19) - 9) * 0.05f;
                const uint32_t b = static_cast<uint32_t> (block % 6);
                double s = 0;
                s += push (h, b * 5 + 0, block % 2, 0);        // switch on and off
                s += push (h, b * 5 + 1, block % 6, 1);        // new type
                s += push (h, b * 5 + 2, 100 + block * 37, 2); // new frequency
                s += push (h, b * 5 + 3, 0.5 + block % 5, 3);  // new Q
                s += push (h, b * 5 + 4, (block % 13) - 6, 4); // new gain
                s += push (h, 30, (block % 7) - 3, 127);       // output gain
                statuses[n++] = s;
                statuses[n++] = process (h, static_cast<uint32_t> (block % 129));
            }
        });
    EXPECT_EQ (steady.allocs, 0u);
    EXPECT_EQ (steady.frees, 0u);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ (statuses[i], 0) << i;
    EXPECT_NE (out.data, nullptr);
}

TEST_F (KernelTest, RefusalsOnTheAudioPathAllocateNothing)
{
    const uint32_t h = static_cast<uint32_t> (create ());
    View out = outputView (h);
    ASSERT_EQ (out.count, 256u);
    ASSERT_EQ (process (h, 128), 0); // releases the parked view
    double statuses[6];
    const Counts refused = counted (
        [&]
        {
            statuses[0] = push (h, 2, 1e39);    // queued as infinity
            statuses[1] = process (h, 128);     // refused, queue kept
            statuses[2] = push (h, 31, 1);      // no such parameter
            statuses[3] = push (h, 0, 1, 0, 2); // note event
            statuses[4] = process (h, 129);     // too many frames
            statuses[5] = push (h + 1, 0, 1);   // no such instance
        });
    EXPECT_EQ (refused.allocs, 0u);
    EXPECT_EQ (refused.frees, 0u);
    const double expected[6] = {0, 2, 2, 2, 1, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (statuses[i], expected[i]) << i;
}

#if !defined(__SANITIZE_ADDRESS__)
// A record the program allocates itself (here the instance state, the first
// allocation of create) ends in the out-of-memory trap of the running entry.
TEST (KernelTraps, FailedRecordAllocationTrapsAsOutOfMemory)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_DEATH (
        {
            startWithVisibleSink ();
            gFailCalloc = true;
            create ();
        },
        "record\\[<kavric: out of memory~\\|KV4017\\|kvpr_tevlo_parametric_eq_e7710c60c2d2_create\\]");
}
#endif

} // namespace
} // namespace tevlo::test::kernel
