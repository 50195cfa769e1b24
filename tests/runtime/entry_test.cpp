// The library entry convention apart from traps: the out-value arena, host
// value conversions, callback slots and depth, and the reset registry.
#include <gtest/gtest.h>

#include <string>

#include "kvr_runtime.h"
#include "string_test_support.h"
#include "trap_child.h"

namespace
{

using kvr_test::str;

// Every string starts with one reference, gains a second for the test, and hands the first to the
// arena. The report reads: capacity 16 after 16 strings, 32 once the 17th is parked, then 17
// parked with a count of 2 after an entry with 0, then nothing parked and a capacity still at 32
// after an entry with 1.
TEST (OutValues, ParkedStringsLiveUntilTheNextReleasingEntry)
{
    auto r = kvr_test::run_in_child (
        []
        {
            kvr_library_arena = nullptr; // a fresh arena, as at load
            kvr_library_arena_n = 0;
            kvr_library_arena_cap = 0;
            std::string out;
            kvr_str* kept[17];
            for (int i = 0; i < 17; ++i)
            {
                kept[i] = str (kvr_test::cat ({"v", std::to_string (i)}));
                // Without this extra reference the releasing entry would free the strings, and the
                // count checks in the last loop would read freed memory.
                kvr_str_retain_v (kept[i]); // our own watch reference
                const char* data = nullptr;
                size_t len = 0;
                kvr_library_str_out (kept[i], &data, &len);
                if (data != kept[i]->bytes || len != kept[i]->len)
                    out += "bad-out ";
                // Index 15 fills the sixteenth place without growth; index 16 is the first that
                // needs more room.
                if (i == 15 || i == 16)
                    out += std::to_string (kvr_library_arena_cap) + " ";
            }
            kvr_library_entry (0, "kv_keep");
            out += std::to_string (kvr_library_arena_n) + " " + std::to_string (kept[0]->rc) + " ";
            kvr_library_entry (1, "kv_release");
            out += std::to_string (kvr_library_arena_n) + " " + std::to_string (kvr_library_arena_cap);
            for (kvr_str* s : kept)
            {
                // A count of exactly 1 shows that the arena dropped its own reference once and
                // left the test's alone.
                if (s->rc != 1)
                    out += " unreleased";
                kvr_str_release (s);
            }
            kvr_test::child_report (out);
        });
    EXPECT_EQ (r.report, "16 32 17 2 0 32");
}

TEST (OutValues, TypedArraysHandOutDataAndCount)
{
    // The parked count checked below is absolute, so leftovers from an earlier test in the same
    // process must go first.
    kvr_library_arena_reset ();
    kvr_bytes* f = kvr_bytes_new (KVR_BYTES_F32, 256);
    static_cast<float*> (f->data)[3] = 1.5f;
    float* fd = nullptr;
    size_t fn = 0;
    kvr_library_f32_out (f, &fd, &fn);
    // The length is in elements, not bytes: 256 floats give 256, not 1024.
    EXPECT_EQ (fn, 256u);
    EXPECT_EQ (fd[3], 1.5f);
    kvr_bytes* u = kvr_bytes_new (KVR_BYTES_U32, 3);
    void* ud = nullptr;
    size_t un = 0;
    kvr_library_bytes_out (u, &ud, &un);
    EXPECT_EQ (ud, u->data);
    EXPECT_EQ (un, 3u);
    // Both arrays now belong to the arena, so the test releases neither; the collect call below
    // empties it.
    EXPECT_EQ (kvr_library_arena_n, 2u);
    EXPECT_EQ (kvr_library_arena[0].tag, 0);
    kvr_library_collect ();
    EXPECT_EQ (kvr_library_arena_n, 0u);
}

TEST (InValues, StringsAndBytesAreCopied)
{
    const uint8_t bytes[] = {'h', 0, 'i'};
    kvr_str* s = kvr_library_str_in (bytes, 3);
    // Both sides carry an explicit length of 3. Anything that relied on a terminator would stop
    // after "h".
    EXPECT_EQ (std::string (s->bytes, s->len), std::string ("h\0i", 3));
    kvr_str_release (s);
    // A null pointer with length 0 gives a real, empty string that still has to be released.
    kvr_str* e = kvr_library_str_in (nullptr, 0);
    EXPECT_EQ (e->len, 0u);
    kvr_str_release (e);

    kvr_bytes* b = kvr_library_bytes_in (bytes, 3, "kavric: unused\n");
    EXPECT_EQ (b->kind, static_cast<uint32_t> (KVR_BYTES_U8));
    ASSERT_EQ (b->len, 3u);
    EXPECT_EQ (static_cast<uint8_t*> (b->data)[2], 'i');
    kvr_bytes_release (b);
    // With no source data the array still gets its 4 elements, and the last one reads as zero.
    kvr_bytes* z = kvr_library_bytes_in (nullptr, 4, "kavric: unused\n");
    EXPECT_EQ (z->len, 4u);
    EXPECT_EQ (static_cast<uint8_t*> (z->data)[3], 0);
    kvr_bytes_release (z);
}

TEST (InValues, IntegersWithinTheExactDoubleRange)
{
    // 2^53 - 1 is the top of the range in which every integer has its own double, so both signs
    // must come through unchanged.
    const int64_t max = (int64_t{1} << 53) - 1;
    EXPECT_EQ (kvr_library_i64_in (max, "x"), 9007199254740991.0);
    EXPECT_EQ (kvr_library_i64_in (-max, "x"), -9007199254740991.0);
    EXPECT_EQ (kvr_library_u64_in (static_cast<uint64_t> (max), "x"), 9007199254740991.0);
    EXPECT_EQ (kvr_library_u64_in (0, "x"), 0.0);
}

// Only the address of this function is compared; the test never calls it.
void host_fn () {}

TEST (Callbacks, SlotsAndDepth)
{
    int ctx = 0;
    kvr_library_cb_set (31, host_fn, &ctx);
    EXPECT_EQ (kvr_library_cb_require (31, "unused"), host_fn);
    EXPECT_EQ (kvr_library_cb_ctx (31), &ctx);
    // Emptying the slot keeps the table from holding the address of ctx after this test returns.
    kvr_library_cb_set (31, nullptr, nullptr);

    kvr_library_callback_begin ();
    EXPECT_EQ (kvr_library_callback_depth, 1u);
    kvr_library_callback_end ();
    kvr_library_callback_end (); // never below zero
    EXPECT_EQ (kvr_library_callback_depth, 0u);
    kvr_library_callback_entry_guard ("kv_guarded"); // no callback running: nothing
    EXPECT_EQ (kvr_lib_arg_count (), 0);
}

// The reset steps are plain function pointers and cannot capture, so they log through this global.
std::string g_log;

// In the expected report, 2 means that the repeated registration of first was ignored. "clear:0"
// means that the pending exception and the parked string were gone before the first step ran. The
// rest shows the platform string dropped, while the entry symbol and the sink survive.
TEST (Reset, RunsItsStepsInOrderAndKeepsTheBoundaryState)
{
    auto r = kvr_test::run_in_child (
        []
        {
            kvr_library_nresets = 0;
            // The unary plus turns the lambda into a function pointer, so both registrations of
            // first pass the same address.
            auto first = +[]
            {
                g_log += std::string ("first:") + (kvr_exc_pending () ? "pending" : "clear") + ":" +
                         std::to_string (kvr_library_arena_n) + " ";
            };
            auto second = +[] { g_log += "second "; };
            kvr_library_register_reset (first);
            kvr_library_register_reset (second);
            kvr_library_register_reset (first);
            g_log += std::to_string (kvr_library_nresets) + " ";

            kvr_library_entry (1, "kv_init");
            kvr_throw_str (kvr_str_new ("pending", 7));
            const char* d;
            size_t n;
            kvr_library_str_out (kvr_str_new ("parked", 6), &d, &n);
            // Asking for the platform string before the reset gives the later null check something
            // to observe; the returned reference is dropped at once.
            kvr_str_release (kvr_process_platform ());
            kvr_library_reset ();
            g_log += kvr_platform_str == nullptr ? "cleaned " : "cached ";
            g_log += kvr_library_entry_symbol != nullptr ? kvr_library_entry_symbol : "null";
            g_log += kvr_library_sink != nullptr ? " sink" : " no-sink";
            kvr_test::child_report (g_log);
        });
    EXPECT_EQ (r.report, "2 first:clear:0 second cleaned kv_init sink");
}

TEST (Reset, ThirtyTwoDistinctFunctionsFit)
{
    auto r = kvr_test::run_in_child (
        []
        {
            kvr_library_nresets = 0;
            // Each index in the pack expands to a lambda of its own type, which gives 32 different
            // functions rather than one function registered 32 times.
            []<size_t... I> (std::index_sequence<I...>)
            {
                (kvr_library_register_reset (+[] { (void)I; }), ...);
            }
            (std::make_index_sequence<32> ());
            kvr_test::child_report (std::to_string (kvr_library_nresets));
        });
    EXPECT_EQ (r.report, "32");
    EXPECT_TRUE (r.calls.empty ());
}

} // namespace
