// The kernel linked into a shared object exports its eleven entries and the
// trap-overlay table, and keeps every generated function and table internal.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{

// Loads the shared object once for the whole suite. A failed load leaves handle null, so each test
// asserts it before looking anything up.
class KernelExports : public ::testing::Test
{
  protected:
    // RTLD_NOW resolves undefined functions at load, so an unresolved one fails here and not at
    // its first call. RTLD_LOCAL keeps the object's symbols out of the lookups of libraries loaded
    // later.
    static void SetUpTestSuite () { handle = dlopen (TEVLO_KERNEL_PROBE_PATH, RTLD_NOW | RTLD_LOCAL); }
    static void* handle;
};
void* KernelExports::handle = nullptr;

TEST_F (KernelExports, EveryEntryIsVisible)
{
    ASSERT_NE (handle, nullptr) << dlerror ();
    for (const char* suffix : {"runtime_init", "set_panic_sink", "collect", "abi_version", "create",
                               "input_view", "output_view", "push_event", "process", "reset", "destroy"})
    {
        const std::string name = std::string ("kvpr_tevlo_parametric_eq_e7710c60c2d2_") + suffix;
        EXPECT_NE (dlsym (handle, name.c_str ()), nullptr) << name;
    }
    // This symbol is a variable, so dlsym gives its address and the count is read through it. The
    // table must be exported even with no rows.
    const auto* rows = static_cast<const uint64_t*> (dlsym (handle, "kvr_library_trap_overlays_len"));
    ASSERT_NE (rows, nullptr);
    EXPECT_EQ (*rows, 0u);
    EXPECT_NE (dlsym (handle, "kvr_library_trap_overlays"), nullptr);
}

TEST_F (KernelExports, GeneratedCodeStaysInternal)
{
    ASSERT_NE (handle, nullptr) << dlerror ();
    // A null result also comes back for a name that exists nowhere, so this list has to follow the
    // generated names.
    for (const char* name : {"kv_f_slotFor", "kv_f__x25_m2_process", "kv_f__x25_m1_parametricEqNodeTick",
                             "kv_g_e_states", "kv_lit_0", "kv_oom", "kv_rrelease_r1"})
        EXPECT_EQ (dlsym (handle, name), nullptr) << name;
}

TEST_F (KernelExports, EntriesRunThroughTheSharedObject)
{
    ASSERT_NE (handle, nullptr) << dlerror ();
    using Init = void (*) ();
    using Create = double (*) (uint32_t, uint32_t, uint32_t, double);
    using Abi = double (*) ();
    // Calling through looked-up pointers runs the code in the shared object itself. The pointer
    // types must match the entries' C signatures, as dlsym checks nothing.
    auto init = reinterpret_cast<Init> (dlsym (handle, "kvpr_tevlo_parametric_eq_e7710c60c2d2_runtime_init"));
    auto create = reinterpret_cast<Create> (dlsym (handle, "kvpr_tevlo_parametric_eq_e7710c60c2d2_create"));
    auto abi = reinterpret_cast<Abi> (dlsym (handle, "kvpr_tevlo_parametric_eq_e7710c60c2d2_abi_version"));
    ASSERT_TRUE (init && create && abi);
    init ();
    EXPECT_EQ (abi (), 2);
    EXPECT_EQ (create (128, 2, 2, 44100), 1);
}

} // namespace
