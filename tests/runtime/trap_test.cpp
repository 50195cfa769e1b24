// Trap records byte for byte: framing, codes chosen by message prefix,
// cleaning of the framing bytes, the 2048-byte cap, overlays, the exit check's
// "Uncaught" texts, and the ways an entry ends in a trap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "../../runtime/core/trap_categories.h"
#include "kvr_assert.h"
#include "kvr_runtime.h"
#include "string_test_support.h"
#include "support/case_name.h"
#include "trap_child.h"

using kvr_test::ChildResult;
using kvr_test::record_of;
using kvr_test::run_in_child;

// The test program's own overlay table replaces the runtime's empty default.
// No runtime trap begins "kavric: SyntaxError: ", so only the cases below
// reach this row.
extern "C"
{
    // Only the text is replaced by a row. "kavric: SyntaxError: original\n" is first given the
    // code KV4016, that code finds this row, and the record then carries "overlaid message" with
    // "see the manual" as an extra last field.
    extern const kvr_trap_overlay kvr_library_trap_overlays[] = {
        {"KV4016", "overlaid message", "see the manual"},
    };
    // Must equal the number of rows above, so adding a row means raising it as well.
    extern const uint64_t kvr_library_trap_overlays_len = 1;
}

// The three functions from here on give the site tests a known address. Each holds one trap call,
// and noinline keeps that call inside a function of its own instead of being merged into its
// caller, where the return address would lie elsewhere. Keep the bodies this small: the test
// accepts only sites less than 64 bytes past the start.
extern "C" __attribute__ ((noinline)) void trap_here ()
{
    kvr_trap ("x");
}

extern "C" __attribute__ ((noinline)) void internal_trap_here ()
{
    kvr_trap_internal ("x");
}

extern "C" __attribute__ ((noinline)) void oom_trap_here ()
{
    kvr_trap_oom ();
}

namespace
{

using tevlo::test::CaseName;

// One scenario with its exact outcome. The trigger runs in the forked child and has to end in a
// trap, while the expected bytes stay in the parent and are compared there.
struct TrapCase
{
    const char* name;
    std::function<void ()> trigger;
    std::string expected;
};

// Sets the symbol that ends up as the last field of the record. A scenario that skips this call
// gets an empty last field, as NoEntrySymbol shows.
void enter (const char* symbol)
{
    kvr_library_entry (1, symbol);
}

using kvr_test::str;

std::string repeat (char c, size_t n)
{
    return std::string (n, c);
}

class TrapRecord : public ::testing::TestWithParam<TrapCase>
{
};

// The trigger runs in a child, so its abort does not end the test program. The count is an ASSERT
// because the lines after it index the first call, which would be out of bounds if the sink had
// received nothing.
TEST_P (TrapRecord, ReachesTheSinkOnceAndAborts)
{
    const TrapCase& c = GetParam ();
    ChildResult r = run_in_child (c.trigger);
    EXPECT_TRUE (r.aborted);
    ASSERT_EQ (r.calls.size (), 1u);
    EXPECT_EQ (r.calls[0].record, c.expected);
    EXPECT_LE (r.calls[0].record.size (), 2048u);
    EXPECT_NE (r.calls[0].site, 0u);
}

// Has to match the literal that the triggers pass to enter(), since the expected records are built
// from this string and the actual ones from that literal.
const std::string kSym = "kv_test_entry";

// Builds a case whose message reaches the trap unchanged, so that only the choice of code is in
// question. The name is kept as a bare pointer and must therefore outlive the case, as a string
// literal does.
TrapCase prefix_case (const char* name, const std::string& message, const char* code)
{
    // The message is captured by copy because the trigger runs long after this function has
    // returned and its reference parameter may be gone.
    return {name,
            [message]
            {
                // The length form is used so that the empty message and messages without a newline
                // go through exactly as given.
                enter ("kv_test_entry");
                kvr_trap_len (message.data (), message.size ());
            },
            record_of (message, code, kSym)};
}

// Each row pins one prefix to its code, and the near misses pin where a prefix ends. "kavric:
// TypeError: " alone is enough for KV4015, but without the final space it falls to KV4019, the
// code for text that matches nothing. The out of memory text matches with or without its newline.
INSTANTIATE_TEST_SUITE_P (
    MessagePrefixes, TrapRecord,
    ::testing::Values (prefix_case ("Uncaught", "Uncaught boom\n", "KV4013"),
                       prefix_case ("RangeError", "kavric: RangeError: pop() on an empty array\n", "KV4014"),
                       prefix_case ("TypeError", "kavric: TypeError: bad\n", "KV4015"),
                       prefix_case ("TypeErrorPrefixAlone", "kavric: TypeError: ", "KV4015"),
                       prefix_case ("TypeErrorWithoutSpace", "kavric: TypeError:", "KV4019"),
                       prefix_case ("OutOfMemory", "kavric: out of memory\n", "KV4017"),
                       prefix_case ("OutOfMemoryNoNewline", "kavric: out of memory", "KV4017"),
                       prefix_case ("InternalError", "kavric: internal error: x\n", "KV4018"),
                       prefix_case ("LibraryCallback", "kavric: library callback 3 is not set\n", "KV4025"),
                       prefix_case ("LibraryEntry",
                                    "kavric: library entry 'x' invoked from a host callback\n", "KV4026"),
                       prefix_case ("Other", "kavric: typed array snapshot shape changed\n", "KV4019"),
                       prefix_case ("ShorterThanAnyPrefix", "kavric", "KV4019"),
                       prefix_case ("Empty", "", "KV4019")),
    CaseName{});

INSTANTIATE_TEST_SUITE_P (
    Framing, TrapRecord,
    ::testing::Values (
        TrapCase{"FramingBytesBecomeSpaces",
                 []
                 {
                     // The literal is split after each escape because a hex escape takes in all
                     // hex digits that follow: "\x01b" written in one piece would be the single
                     // byte 0x1b. Both framing bytes inside the message turn into spaces, or a
                     // reader would see extra fields.
                     enter ("kv_test_entry");
                     kvr_trap ("a\x01"
                               "b\x1f"
                               "c");
                 },
                 record_of ("a b c", "KV4019", kSym)},
        TrapCase{"NoEntrySymbol", [] { kvr_trap ("x"); }, record_of ("x", "KV4019", "")},
        TrapCase{"NulInsideALengthMessage",
                 []
                 {
                     // The length 3 is passed explicitly so that the NUL counts as message
                     // content. It is not a framing byte and stays in the record.
                     enter ("kv_test_entry");
                     kvr_trap_len ("a\0b", 3);
                 },
                 record_of (std::string ("a\0b", 3), "KV4019", kSym)},
        TrapCase{"PreFramedPassesUnchanged",
                 []
                 {
                     // A message that starts with 0x01 counts as a finished record. Its own code
                     // KV9999 stays, the entry symbol set here is not added, and even the 0x01 at
                     // the end is not cleaned to a space.
                     enter ("kv_test_entry");
                     kvr_trap ("\x01"
                               "already\x1f"
                               "KV9999\x1f"
                               "framed\x01");
                 },
                 "\x01"
                 "already\x1f"
                 "KV9999\x1f"
                 "framed\x01"},
        TrapCase{"PreFramedIsCutToARecord",
                 []
                 {
                     // Passing through unchanged does not lift the size cap: of the 3001 bytes,
                     // 2048 remain, which are the 0x01 and 2047 times 'p'.
                     static const std::string m = kvr_test::cat ({"\x01", repeat ('p', 3000)});
                     kvr_trap_len (m.data (), m.size ());
                 },
                 kvr_test::cat ({"\x01", repeat ('p', 3000)}).substr (0, 2048)},
        TrapCase{"LongMessageCutToFillTheRecord",
                 []
                 {
                     // The message gives way, not the symbol. The frame takes 9 bytes (0x01, two
                     // 0x1f and the six of the code) and the symbol 40, so 2048 - 49 leaves 1999
                     // for the message.
                     static const std::string sym = repeat ('s', 40);
                     static const std::string m = repeat ('m', 3000);
                     kvr_library_entry (1, sym.c_str ());
                     kvr_trap (m.c_str ());
                 },
                 record_of (repeat ('m', 1999), "KV4019", repeat ('s', 40))},
        TrapCase{
            "LongMessageCutAtACharacterBoundary",
            []
            {
                static const std::string sym = repeat ('s', 40);
                // 1998 bytes, then a 3-byte character that the cut at 1999 would split.
                static const std::string m = kvr_test::cat ({repeat ('m', 1998), "\xe2\x82\xac", "tail"});
                // With the same 40-byte symbol there is room for 1999 bytes, but the last of them
                // would be the first byte of the 3-byte character. The cut steps back to 1998, so
                // the record is 2047 bytes long and the message remains valid UTF-8.
                kvr_library_entry (1, sym.c_str ());
                kvr_trap (m.c_str ());
            },
            record_of (repeat ('m', 1998), "KV4019", repeat ('s', 40))},
        TrapCase{"OverlongEntrySymbolIsCut",
                 []
                 {
                     // When the symbol alone exceeds the cap, the message is dropped entirely,
                     // which is why no 'm' appears between 0x01 and 0x1f. The 9 frame bytes stay
                     // and the symbol keeps its first 2039.
                     static const std::string sym = repeat ('s', 3000);
                     kvr_library_entry (1, sym.c_str ());
                     kvr_trap ("m");
                 },
                 kvr_test::cat ({"\x01\x1f"
                                 "KV4019\x1f",
                                 repeat ('s', 2048 - 9)})},
        TrapCase{"FormattedMessage",
                 []
                 {
                     // The code is chosen from the text after formatting, so a formatted message
                     // is classified just like a plain one.
                     enter ("kv_test_entry");
                     kvr_trap_fmt ("kavric: RangeError: index %d of %s\n", 7, "x");
                 },
                 record_of ("kavric: RangeError: index 7 of x\n", "KV4014", kSym)},
        TrapCase{"FormattedMessageKeepsAt511Bytes",
                 []
                 {
                     // Formatting has a limit of its own, well below the record's: 700 bytes are
                     // cut to 511 before framing, although the record would have had room for all
                     // of them.
                     static const std::string arg = repeat ('f', 700);
                     enter ("kv_test_entry");
                     kvr_trap_fmt ("%s", arg.c_str ());
                 },
                 record_of (repeat ('f', 511), "KV4019", kSym)},
        TrapCase{"OverlayReplacesMessageAndAddsHint",
                 []
                 {
                     // The hint follows the symbol as a fourth field behind one more 0x1f. Nothing
                     // of the original text survives.
                     enter ("kv_test_entry");
                     kvr_trap ("kavric: SyntaxError: original\n");
                 },
                 kvr_test::cat ({record_of ("overlaid message", "KV4016", kSym), "\x1f"
                                                                                 "see the manual"})},
        TrapCase{"OverlayHintDroppedWhenItDoesNotFit",
                 []
                 {
                     // A 2030-byte symbol and 9 frame bytes leave 9 bytes for the message, so the
                     // overlay text is cut to "overlaid " including its space. The record is then
                     // full at 2048 and the hint is left out.
                     static const std::string sym = repeat ('s', 2030);
                     kvr_library_entry (1, sym.c_str ());
                     kvr_trap ("kavric: SyntaxError: original\n");
                 },
                 record_of ("overlaid ", "KV4016", repeat ('s', 2030))}),
    CaseName{});

// Faults of the library boundary itself, each with its message.
INSTANTIATE_TEST_SUITE_P (
    BoundaryFaults, TrapRecord,
    ::testing::Values (
        TrapCase{"ReentryFromAHostCallback",
                 []
                 {
                     // The callback is begun and not ended, so the entry finds itself called from
                     // inside one. The record names the entry that was refused, although it was
                     // not let in.
                     kvr_library_callback_begin ();
                     kvr_library_entry (1, "kv_entry");
                 },
                 record_of ("kavric: library entry 'kv_entry' invoked from a host callback\n", "KV4026",
                            "kv_entry")},
        TrapCase{"GuardedSinkEntryFromAHostCallback",
                 []
                 {
                     // Two begins without an end show that the guard also refuses at a nested
                     // depth. No entry was made before, so the symbol in the record comes from the
                     // guard's own argument.
                     kvr_library_callback_begin ();
                     kvr_library_callback_begin ();
                     kvr_library_callback_entry_guard ("kv_set_sink");
                 },
                 record_of ("kavric: library entry 'kv_set_sink' invoked from a host callback\n", "KV4026",
                            "kv_set_sink")},
        TrapCase{"ResetRegistryOverflow",
                 []
                 {
                     enter ("kv_test_entry");
                     // Starts the count from zero, so the outcome does not depend on how many
                     // resets were registered in the parent before the fork.
                     kvr_library_nresets = 0;
                     // 33 distinct functions: template instances of one body.
                     []<size_t... I> (std::index_sequence<I...>)
                     {
                         (kvr_library_register_reset (+[] { (void)I; }), ...);
                     }
                     (std::make_index_sequence<33> ());
                 },
                 record_of ("kavric: internal error: library reset registry overflow\n", "KV4018", kSym)},
        TrapCase{"EmptyCallbackSlotRequired",
                 []
                 {
                     // Slot 5 is emptied first so that nothing set earlier can satisfy the
                     // requirement. The text comes from the caller, and its prefix alone brings
                     // the code KV4025.
                     enter ("kv_test_entry");
                     kvr_library_cb_set (5, nullptr, nullptr);
                     kvr_library_cb_require (5, "kavric: library callback 5 is not set\n");
                 },
                 record_of ("kavric: library callback 5 is not set\n", "KV4025", kSym)},
        TrapCase{"CallbackSlotOutOfRange",
                 []
                 {
                     // The range check applies even when the slot is only being cleared: a null
                     // function for slot 32 still traps.
                     enter ("kv_test_entry");
                     kvr_library_cb_set (32, nullptr, nullptr);
                 },
                 record_of ("kavric: internal error: library callback slot out of range\n", "KV4018", kSym)},
        TrapCase{"I64BeyondExactDoubles",
                 []
                 {
                     enter ("kv_test_entry");
                     // The limit is on magnitude, so the negative side is tried here. At 2^53
                     // doubles stop telling neighbours apart, since 2^53 + 1 rounds to 2^53, and
                     // so 2^53 itself is already refused. The message matches no prefix, hence
                     // KV4019.
                     kvr_library_i64_in (-(int64_t{1} << 53), "kavric: i64 too big\n");
                 },
                 record_of ("kavric: i64 too big\n", "KV4019", kSym)},
        TrapCase{"U64BeyondExactDoubles",
                 []
                 {
                     enter ("kv_test_entry");
                     // The unsigned conversion draws the line at the same value: exactly 2^53 is
                     // refused, not just what lies above it.
                     kvr_library_u64_in (uint64_t{1} << 53, "kavric: u64 too big\n");
                 },
                 record_of ("kavric: u64 too big\n", "KV4019", kSym)},
        TrapCase{"BytesInThatCannotBeMade",
                 []
                 {
                     enter ("kv_test_entry");
                     // The length has to be refused before the source is read. Reading from the
                     // null pointer would end the child with a different signal, and no record
                     // would arrive.
                     kvr_library_bytes_in (nullptr, SIZE_MAX, "kavric: bytes refused\n");
                 },
                 record_of ("kavric: bytes refused\n", "KV4019", kSym)},
        TrapCase{
            "F32OutOfAnotherKind",
            []
            {
                // Four u8 elements take as many bytes as one float, so the byte size would pass
                // for f32. The array has to be refused by its kind.
                enter ("kv_test_entry");
                float* data = nullptr;
                size_t n = 0;
                kvr_library_f32_out (kvr_bytes_new (KVR_BYTES_U8, 4), &data, &n);
            },
            record_of ("kavric: internal error: f32_out of a typed array that is not f32\n", "KV4018", kSym)},
        TrapCase{"BoxGetRefOnAScalarBox",
                 []
                 {
                     enter ("kv_test_entry");
                     // An F64 box holds a number, and handing its bits out as a reference would
                     // give the caller a bad pointer. The kind is therefore checked before the
                     // read.
                     kvr_box_get_ref (kvr_box_new (KVR_BOX_F64));
                 },
                 record_of ("kavric: internal error: box_get_ref on a scalar box\n", "KV4018", kSym)},
        TrapCase{
            "ErrorTracingSwitchedOnLate",
            []
            {
                enter ("kv_test_entry");
                // The result is dropped without a release on purpose: the switch may only be made
                // while no untraced Error is alive, and this one still is. The order of the two
                // calls is the whole case.
                kvr_error_new (KVR_ERROR, nullptr); // kept alive
                kvr_error_set_traced ();
            },
            record_of ("kavric: internal error: error tracing switched on while an untraced Error is alive\n",
                       "KV4018", kSym)},
        TrapCase{"NodeCodedKindOutOfRange",
                 []
                 {
                     enter ("kv_test_entry");
                     // The kind arrives as a double and 9.0 names none of the error kinds. It must
                     // trap here instead of producing an Error with a kind that later code cannot
                     // interpret.
                     kvr_str* m = kvr_str_new ("m", 1);
                     kvr_throw_node_coded (nullptr, m, 9.0);
                 },
                 record_of ("kavric: internal error: error kind out of range\n", "KV4018", kSym)}),
    CaseName{});

// The exit check: whatever is pending when an entry ends becomes a trap.
INSTANTIATE_TEST_SUITE_P (
    ExitCheck, TrapRecord,
    ::testing::Values (TrapCase{"PendingString",
                                []
                                {
                                    // The pattern of this whole suite: the throw only leaves the
                                    // value pending and returns, and kvr_library_check_exc turns
                                    // it into "Uncaught boom\n" and traps. That text then gets
                                    // KV4013 through its "Uncaught" prefix like any other message.
                                    enter ("kv_test_entry");
                                    kvr_throw_str (str ("boom"));
                                    kvr_library_check_exc ();
                                },
                                record_of ("Uncaught boom\n", "KV4013", kSym)},
                       TrapCase{"PendingStringWithANul",
                                []
                                {
                                    // The text is carried by length and not up to the first NUL: 9
                                    // bytes of "Uncaught ", 3 of the string and the newline make
                                    // the 13 expected.
                                    enter ("kv_test_entry");
                                    kvr_throw_str (str (std::string ("a\0b", 3)));
                                    kvr_library_check_exc ();
                                },
                                record_of (std::string ("Uncaught a\0b\n", 13), "KV4013", kSym)},
                       TrapCase{"PendingTypeError",
                                []
                                {
                                    // An Error is written as its name, a colon and its message.
                                    // The code is KV4013 and not KV4015, because the finished text
                                    // starts with "Uncaught" and not with the runtime's own
                                    // TypeError prefix.
                                    enter ("kv_test_entry");
                                    kvr_throw_error_msg (KVR_TYPE_ERROR, "x", 1);
                                    kvr_library_check_exc ();
                                },
                                record_of ("Uncaught TypeError: x\n", "KV4013", kSym)},
                       TrapCase{"PendingCodedRangeError",
                                []
                                {
                                    // An Error that carries a code shows it in brackets between
                                    // the name and the colon.
                                    enter ("kv_test_entry");
                                    kvr_throw_error_msg_code (KVR_RANGE_ERROR, "bad", 3, "ERR_OUT_OF_RANGE");
                                    kvr_library_check_exc ();
                                },
                                record_of ("Uncaught RangeError [ERR_OUT_OF_RANGE]: bad\n", "KV4013", kSym)},
                       TrapCase{"PendingTrue",
                                []
                                {
                                    enter ("kv_test_entry");
                                    kvr_throw_bool (true);
                                    kvr_library_check_exc ();
                                },
                                record_of ("Uncaught true\n", "KV4013", kSym)},
                       TrapCase{"PendingNumber",
                                []
                                {
                                    enter ("kv_test_entry");
                                    kvr_throw_f64 (-1.5);
                                    kvr_library_check_exc ();
                                },
                                record_of ("Uncaught -1.5\n", "KV4013", kSym)},
                       TrapCase{"PendingRef",
                                []
                                {
                                    // A thrown reference is opaque to the exit check, which prints
                                    // [object] without looking inside, even though this box holds
                                    // a number. The small lambda adapts the typed release function
                                    // to the void* signature that the throw takes.
                                    enter ("kv_test_entry");
                                    kvr_box* b = kvr_box_new (KVR_BOX_F64);
                                    kvr_throw_ref (
                                        b, kvr_closure_retain_v,
                                        +[] (void* v) { kvr_box_release (static_cast<kvr_box*> (v)); },
                                        nullptr);
                                    kvr_library_check_exc ();
                                },
                                record_of ("Uncaught [object]\n", "KV4013", kSym)},
                       TrapCase{"PendingObjectThatIsNoError",
                                []
                                {
                                    enter ("kv_test_entry");
                                    // A hand-built object, a count followed by a vtable pointer,
                                    // whose vtable is not one of the runtime's error tables. The
                                    // exit check has to notice that and print [object], since
                                    // there is no name or message to read here. Both parts are
                                    // static, so they are still there when the check looks at
                                    // them.
                                    static kvr_error_vt other = {7, 7, nullptr};
                                    static struct
                                    {
                                        int64_t rc;
                                        kvr_error_vt* vt;
                                    } obj = {KVR_RC_IMMORTAL, &other};
                                    kvr_throw_obj (&obj, nullptr, nullptr, nullptr);
                                    kvr_library_check_exc ();
                                },
                                record_of ("Uncaught [object]\n", "KV4013", kSym)},
                       TrapCase{"PendingEmpty",
                                []
                                {
                                    enter ("kv_test_entry");
                                    // Writes the kind straight into the cell to get a state that
                                    // is pending but has no value. It differs from a cleared cell,
                                    // for which the check simply returns.
                                    kvr_exc_current_cell ()->kind = KVR_EXC_EMPTY;
                                    kvr_library_check_exc ();
                                },
                                record_of ("Uncaught (no exception)\n", "KV4013", kSym)},
                       TrapCase{"LongStringKeepsItsFirst1013Bytes",
                                []
                                {
                                    enter ("kv_test_entry");
                                    // The exit check cuts before the record does: 9 bytes of
                                    // "Uncaught ", 1013 of the string and the newline make 1023.
                                    // With the frame and the symbol the record has only 1045
                                    // bytes, far from the cap, and the newline is kept.
                                    kvr_throw_str (str (repeat ('z', 2000)));
                                    kvr_library_check_exc ();
                                },
                                record_of (kvr_test::cat ({"Uncaught ", repeat ('z', 1013), "\n"}), "KV4013",
                                           kSym)},
                       TrapCase{"PreFramedStringKeepsItsFirst1024Bytes",
                                []
                                {
                                    enter ("kv_test_entry");
                                    // A thrown string that is already a record gets no "Uncaught "
                                    // and no second frame. Its limit is 1024 bytes, the 0x01
                                    // included, so 1023 of the 4999 'q' remain.
                                    kvr_throw_str (str (kvr_test::cat ({"\x01", repeat ('q', 4999)})));
                                    kvr_library_check_exc ();
                                },
                                kvr_test::cat ({"\x01", repeat ('q', 1023)})},
                       TrapCase{"PreFramedErrorMessage",
                                []
                                {
                                    enter ("kv_test_entry");
                                    // The same holds for a record carried as an Error's message:
                                    // neither "Uncaught Error: " nor a new frame is added, so the
                                    // inner code KV4014 and symbol kv_inner win over
                                    // kv_test_entry. The length 22 counts 1 + 5 + 1 + 6 + 1 + 8
                                    // bytes.
                                    kvr_throw_error_msg (KVR_ERROR, "\x01inner\x1fKV4014\x1fkv_inner", 22);
                                    kvr_library_check_exc ();
                                },
                                "\x01inner\x1fKV4014\x1fkv_inner"}),
    CaseName{});

// A category trap gives the record of its category's prefix, the text and a
// newline, cut at 511 bytes as kvr_trap_fmt cuts, with the category's code.
TrapCase category_case (const char* name, std::function<void ()> category_trap, const std::string& full_text,
                        const char* code)
{
    // Callers give the full text, and the cut is applied here; substr leaves anything shorter than
    // 511 bytes whole. The category trap is captured by copy because it runs after this function
    // has returned.
    return {name,
            [category_trap]
            {
                enter ("kv_test_entry");
                category_trap ();
            },
            record_of (full_text.substr (0, 511), code, kSym)};
}

// The lengths sit right at the limit. "kavric: RangeError: " has 20 bytes, so 490 more and the
// newline make exactly 511, while 491 push the newline out. "kavric: internal error: " has 24,
// which leaves 487 of the 600 'w'. The "100%" case shows that a percent sign in an argument is not
// taken as a format again once the prefix is added.
INSTANTIATE_TEST_SUITE_P (
    Categories, TrapRecord,
    ::testing::Values (
        category_case (
            "Internal", [] { kvr_trap_internal ("join on a ref-element array"); },
            "kavric: internal error: join on a ref-element array\n", "KV4018"),
        category_case (
            "InternalFormatted", [] { kvr_trap_internal ("slot %u of %s", 40u, "32"); },
            "kavric: internal error: slot 40 of 32\n", "KV4018"),
        category_case (
            "Range", [] { kvr_trap_range ("array index %s out of bounds (length %zu)", "-1", size_t{3}); },
            "kavric: RangeError: array index -1 out of bounds (length 3)\n", "KV4014"),
        category_case (
            "RangeTextIsNotAFormat", [] { kvr_trap_range ("%s", "100%"); }, "kavric: RangeError: 100%\n",
            "KV4014"),
        category_case (
            "LongTextIsCutAt511BytesWithoutItsNewline",
            [] { kvr_trap_internal ("%s", std::string (600, 'w').c_str ()); },
            kvr_test::cat ({"kavric: internal error: ", std::string (600, 'w'), "\n"}), "KV4018"),
        category_case (
            "TextThatJustFitsKeepsItsNewline", [] { kvr_trap_range ("%s", std::string (490, 'r').c_str ()); },
            kvr_test::cat ({"kavric: RangeError: ", std::string (490, 'r'), "\n"}), "KV4014"),
        category_case (
            "OneByteLongerLosesItsNewline", [] { kvr_trap_range ("%s", std::string (491, 'r').c_str ()); },
            kvr_test::cat ({"kavric: RangeError: ", std::string (491, 'r'), "\n"}), "KV4014"),
        category_case (
            "OutOfMemory", [] { kvr_trap_oom (); }, "kavric: out of memory\n", "KV4017"),
        category_case (
            "OutOfMemoryUnderItsExportedName", [] { kvr_arr_oom (); }, "kavric: out of memory\n", "KV4017")),
    CaseName{});

// Debug and sanitizer builds compile the invariant checks in; release builds
// never evaluate them.
TEST (InvariantChecks, CompiledInExactlyWhenTheBuildAsksForThem)
{
    // The child works on its own copy of this variable after the fork, so the parent's stays 0
    // whatever happens. What the child did can only be seen from the pipe and its exit status.
    int evaluated = 0;
    ChildResult r = run_in_child (
        [&]
        {
            enter ("kv_test_entry");
            // Pre-increment yields 1, so the condition is false as soon as it is evaluated: a
            // build with checks traps here, and one without goes on to the report.
            KVR_ASSERT (++evaluated == 0);
            kvr_test::child_report ("survived");
        });
#if defined(TEVLO_ASSERTIONS)
    EXPECT_TRUE (r.aborted);
    ASSERT_EQ (r.calls.size (), 1u);
    // rfind with position 0 tests for a prefix. The record is compared in pieces because the
    // source line in its middle changes with any edit to this file.
    EXPECT_EQ (
        r.calls[0].record.rfind ("\x01kavric: internal error: assertion failed: ++evaluated == 0 (", 0), 0u)
        << r.calls[0].record;
    EXPECT_NE (r.calls[0].record.find ("trap_test.cpp:"), std::string::npos);
    EXPECT_NE (r.calls[0].record.find (")\n\x1fKV4018\x1fkv_test_entry"), std::string::npos);
#else
    EXPECT_FALSE (r.aborted);
    EXPECT_TRUE (r.calls.empty ());
    EXPECT_EQ (r.report, "survived");
#endif
}

// Holds a plain function pointer and not a std::function, because the test needs the address of
// the code itself.
struct SiteCase
{
    const char* name;
    void (*trap_caller) ();
};

class TrapSite : public ::testing::TestWithParam<SiteCase>
{
};

TEST_P (TrapSite, IsWhereTheTrapWasCalled)
{
    const SiteCase& c = GetParam ();
    // The lambda only forwards. The trap is called from the function behind the pointer, so the
    // site must lie there and not in this wrapper.
    ChildResult r = run_in_child ([&] { c.trap_caller (); });
    ASSERT_EQ (r.calls.size (), 1u);
    // The return address of the trap call: inside the function that called
    // the trap, not inside the runtime's trap functions.
    const auto here = reinterpret_cast<uintptr_t> (c.trap_caller);
    // Strictly greater, because a return address comes after the call instruction and cannot equal
    // the function's first byte.
    EXPECT_GT (r.calls[0].site, here);
    EXPECT_LT (r.calls[0].site, here + 64);
}

INSTANTIATE_TEST_SUITE_P (TrapDelivery, TrapSite,
                          ::testing::Values (SiteCase{"Plain", trap_here},
                                             SiteCase{"Internal", internal_trap_here},
                                             SiteCase{"OutOfMemory", oom_trap_here}),
                          CaseName{});

TEST (TrapDelivery, SinkReceivesItsContextAndTheDepthIsZeroAfterReentry)
{
    ChildResult r = run_in_child (
        []
        {
            // Leaves the depth at 2 when the entry traps. The sink copies the depth at the moment
            // it is called, so the 0 expected below shows that the runtime resets it before
            // delivery and not afterwards.
            kvr_library_callback_begin ();
            kvr_library_callback_begin ();
            kvr_library_entry (1, "kv_again");
        });
    ASSERT_EQ (r.calls.size (), 1u);
    EXPECT_EQ (r.calls[0].callback_depth, 0u);
    EXPECT_NE (r.calls[0].context, nullptr);
}

TEST (TrapDelivery, PoisonedEntryAbortsWithoutASecondSinkCall)
{
    ChildResult r = run_in_child (
        []
        {
            // sigsetjmp returns 0 the first time and 1 when the sink jumps back, which happens
            // before the trap reaches its abort. The escape is set only inside the branch, once
            // the buffer has been filled.
            static sigjmp_buf jb;
            if (sigsetjmp (jb, 0) == 0)
            {
                kvr_test::sink_escape () = &jb;
                kvr_library_entry (1, "kv_first");
                kvr_trap ("kavric: internal error: first\n");
            }
            // Control came back after the trap: the library must not run again.
            kvr_test::sink_escape () = nullptr;
            // Has to abort by itself. The escape is cleared by now, so a second delivery would
            // show up as a second call, and an entry that returned would show up as the report
            // text.
            kvr_library_entry (1, "kv_second");
            kvr_test::child_report ("entry returned");
        });
    EXPECT_TRUE (r.aborted);
    ASSERT_EQ (r.calls.size (), 1u);
    EXPECT_EQ (r.calls[0].record, record_of ("kavric: internal error: first\n", "KV4018", "kv_first"));
    EXPECT_EQ (r.report, "");
}

TEST (TrapDelivery, WithoutASinkTheTrapAbortsSilently)
{
    // Delivery is optional but the abort is not: with no sink the process still ends by SIGABRT
    // and just leaves no record.
    ChildResult r = run_in_child ([] { kvr_trap ("kavric: internal error: x\n"); }, /*install_sink=*/false);
    EXPECT_TRUE (r.aborted);
    EXPECT_TRUE (r.calls.empty ());
}

TEST (TrapDelivery, TheSinkCanBeRemoved)
{
    ChildResult r = run_in_child (
        []
        {
            // The sink was installed by run_in_child, so this tests replacing a live one with
            // null, unlike the case above where none was set.
            kvr_library_set_sink (nullptr, nullptr);
            kvr_trap ("x");
        });
    EXPECT_TRUE (r.aborted);
    EXPECT_TRUE (r.calls.empty ());
}

TEST (TrapDelivery, LibraryArgumentStopsTheProcessAtOnce)
{
    // A zero argument aborts without building a record: the sink is installed here, yet it is not
    // called.
    ChildResult r = run_in_child ([] { kvr_lib_arg (0); });
    EXPECT_TRUE (r.aborted);
    EXPECT_TRUE (r.calls.empty ());
}

TEST (ExitCheck, NothingPendingReturns)
{
    ChildResult r = run_in_child (
        []
        {
            // Empties the cell explicitly so that nothing inherited from the parent counts as
            // pending. The exit code 0 and the report together show that the check returned and
            // the body ran to its end.
            kvr_exc_clear ();
            kvr_library_entry (1, "kv_quiet");
            kvr_library_check_exc ();
            kvr_test::child_report ("returned");
        });
    EXPECT_EQ (r.exit_code, 0);
    EXPECT_TRUE (r.calls.empty ());
    EXPECT_EQ (r.report, "returned");
}

TEST (ExitCheck, ClearsTheCellAndReleasesTheValueBeforeTrapping)
{
    ChildResult r = run_in_child (
        []
        {
            // Both variables are static because a local changed between sigsetjmp and siglongjmp
            // has no defined value after the jump, and s is assigned in exactly that span.
            static sigjmp_buf jb;
            static kvr_str* s;
            if (sigsetjmp (jb, 0) == 0)
            {
                kvr_test::sink_escape () = &jb;
                s = kvr_str_new ("boom", 4);
                // The second reference keeps the string alive so that its count can be read after
                // the trap. Of the two, one goes with the throw and is released by the exit check,
                // which leaves the expected rc=1.
                kvr_str_retain_v (s);
                kvr_throw_str (s);
                kvr_library_check_exc ();
            }
            // Reached through the jump out of the sink, so it sees the state as it was at
            // delivery: the cell must already be clear and the reference dropped. The child then
            // exits normally, which is why no abort is expected.
            kvr_test::child_report (std::string (kvr_exc_pending () ? "pending" : "clear") +
                                    " rc=" + std::to_string (s->rc));
        });
    ASSERT_EQ (r.calls.size (), 1u);
    EXPECT_EQ (r.report, "clear rc=1");
}

} // namespace
