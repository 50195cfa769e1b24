// The exception cell and Error objects: throw, take, rethrow and catch tests,
// the text forms of Errors, DOMException codes and hooks, and the report of
// an uncaught exception.
#include <gtest/gtest.h>

#include <string>

#include "kvr_runtime.h"
#include "string_test_support.h"
#include "support/case_name.h"
#include "trap_child.h"

namespace
{

using tevlo::test::CaseName;

// Gives closures a valid code pointer; the tests only throw, count and print the closures.
void noop_code () {}

// Copies by length, so embedded NUL bytes survive, and turns null into a marker that can't be
// confused with an empty string. The caller keeps its reference to s.
std::string text (const kvr_str* s)
{
    return s == nullptr ? "<null>" : std::string (s->bytes, s->len);
}

using kvr_test::str;

// The exception cell outlives a single test, so it is cleared on both sides: a value left pending
// would otherwise show up in the next test.
class Exceptions : public ::testing::Test
{
  protected:
    void SetUp () override { kvr_exc_clear (); }
    void TearDown () override { kvr_exc_clear (); }

    // The text of whatever is pending, through a caught record.
    static std::string caught_text ()
    {
        // Taking the value empties the cell, so a second call in a row sees nothing pending. The
        // text is copied into t before the string and the record are released.
        kvr_caught* c = kvr_exc_take ();
        kvr_str* s = kvr_caught_to_string (c);
        std::string t = text (s);
        kvr_str_release (s);
        kvr_caught_release (c);
        return t;
    }
};

struct ErrorText
{
    // The test body doesn't read this field; the name given to the Error is error_name.
    const char* name;
    const char* error_name; // null: no name
    const char* message;    // null: no message
    const char* code;       // null: no code
    const char* expected;
};

class ErrorToString : public ::testing::TestWithParam<ErrorText>
{
};

TEST_P (ErrorToString, JoinsNameCodeAndMessage)
{
    const ErrorText& p = GetParam ();
    kvr_error* e = kvr_error_new (KVR_TYPE_ERROR, nullptr);
    // A new Error owns a name and a message even when created with a null message, so both are
    // released before their fields are overwritten. The replacements pass their single reference
    // to the Error, and kvr_error_release drops them.
    kvr_str_release (e->name);
    kvr_str_release (e->message);
    e->name = p.error_name != nullptr ? str (p.error_name) : nullptr;
    e->message = p.message != nullptr ? str (p.message) : nullptr;
    if (p.code != nullptr)
        kvr_error_set_code (e, p.code);
    kvr_str* t = kvr_error_to_string (e);
    EXPECT_EQ (text (t), p.expected);
    kvr_str_release (t);
    kvr_error_release (e);
}

// A code is shown only if it starts with "ERR_": the bare prefix counts, while "ERR" and "E_RANGE"
// do not. An empty message leaves just the name, but with a code the colon and space stay. An
// empty name leaves just the message and drops the code too.
INSTANTIATE_TEST_SUITE_P (
    Errors, ErrorToString,
    ::testing::Values (
        ErrorText{"NameAndMessage", "TypeError", "bad", nullptr, "TypeError: bad"},
        ErrorText{"Coded", "TypeError", "bad", "ERR_OUT_OF_RANGE", "TypeError [ERR_OUT_OF_RANGE]: bad"},
        ErrorText{"CodeWithoutErrPrefix", "TypeError", "bad", "E_RANGE", "TypeError: bad"},
        ErrorText{"CodeJustTheErrPrefix", "TypeError", "bad", "ERR_", "TypeError [ERR_]: bad"},
        ErrorText{"CodeShorterThanThePrefix", "TypeError", "bad", "ERR", "TypeError: bad"},
        ErrorText{"EmptyMessage", "TypeError", "", nullptr, "TypeError"},
        ErrorText{"NoMessage", "TypeError", nullptr, nullptr, "TypeError"},
        ErrorText{"CodedEmptyMessage", "TypeError", "", "ERR_OUT_OF_RANGE", "TypeError [ERR_OUT_OF_RANGE]: "},
        ErrorText{"EmptyName", "", "only the message", "ERR_X", "only the message"},
        ErrorText{"NoNameNoMessage", nullptr, nullptr, nullptr, ""}),
    CaseName{});

TEST_F (Exceptions, NewErrorsCarryTheirKindsNameAndAnOwnedMessage)
{
    // Indexed by kind, like kvr_error_vts. Kind 4 starts out with the plain name "Error".
    const char* names[] = {"Error", "TypeError", "RangeError", "SyntaxError", "Error"};
    kvr_str* m = str ("msg");
    for (uint32_t kind = 0; kind < 5; ++kind)
    {
        kvr_error* e = kvr_error_new (kind, m);
        EXPECT_EQ (e->vt, &kvr_error_vts[kind]);
        EXPECT_EQ (text (e->name), names[kind]);
        // The same pointer, not an equal copy: the Error shares the message and holds a reference
        // of its own.
        EXPECT_EQ (e->message, m);
        EXPECT_EQ (e->code, nullptr);
        EXPECT_TRUE (kvr_error_is (e));
        kvr_error_release (e);
    }
    // Five Errors each took and dropped one reference, so only the test's is left.
    EXPECT_EQ (m->rc, 1);
    // A null message becomes an empty string, so readers of a new Error find a string there.
    kvr_error* none = kvr_error_new (KVR_ERROR, nullptr);
    EXPECT_EQ (text (none->message), "");
    kvr_error_release (none);
    kvr_str_release (m);
}

TEST_F (Exceptions, ThrowReplacesAndReleasesAPendingValue)
{
    kvr_str* s = str ("first");
    // The second reference lets the test watch the string. The throw takes over one reference
    // without adding any, so the count stays at 2, and replacing the value with 3 brings it down
    // to 1.
    s->rc += 1;
    kvr_throw_str (s);
    EXPECT_EQ (s->rc, 2);
    kvr_throw_f64 (3);
    EXPECT_EQ (s->rc, 1);
    EXPECT_EQ (kvr_exc_current_cell ()->kind, static_cast<uint32_t> (KVR_EXC_F64));
    // The reset discards the pending number as well, which the next check confirms.
    EXPECT_EQ (kvr_exc_reset (), 0);
    EXPECT_FALSE (kvr_exc_pending ());
    kvr_str_release (s);
}

TEST_F (Exceptions, TakeMovesTheValueIntoACaughtRecord)
{
    kvr_str* s = str ("boom");
    kvr_throw_str (s);
    kvr_caught* c = kvr_exc_take ();
    EXPECT_FALSE (kvr_exc_pending ());
    // The cell must forget the pointer, because the record now owns the only reference; the
    // string's count of 1 below confirms a move rather than a share.
    EXPECT_EQ (kvr_exc_current_cell ()->value, nullptr);
    EXPECT_EQ (c->rc, 1);
    EXPECT_EQ (c->kind, static_cast<uint32_t> (KVR_EXC_STRING));
    EXPECT_EQ (c->value, s);
    EXPECT_EQ (s->rc, 1);
    s->rc += 1; // watch it
    // The record has its own count, separate from the string's. This pair takes it to 2 and back
    // to 1, so the string stays at 2; only the final release of the record lets go of the string.
    kvr_caught_retain (c);
    kvr_caught_release (c);
    EXPECT_EQ (s->rc, 2);
    kvr_caught_release (c);
    EXPECT_EQ (s->rc, 1);
    // Releasing a null record is allowed and does nothing.
    kvr_caught_release (nullptr);
    kvr_str_release (s);
}

TEST_F (Exceptions, RethrowOfACaughtStringSharesIt)
{
    kvr_throw_str (str ("again"));
    kvr_caught* c = kvr_exc_take ();
    auto* s = static_cast<kvr_str*> (c->value);
    // Rethrowing doesn't use up the record: the cell takes a reference of its own, giving 2. After
    // the record goes, the cell still holds the string, so s can be read until the fixture clears
    // the cell.
    kvr_rethrow (c);
    EXPECT_EQ (s->rc, 2);
    EXPECT_EQ (kvr_exc_current_cell ()->value, s);
    kvr_caught_release (c);
    EXPECT_EQ (s->rc, 1);
}

TEST_F (Exceptions, RethrowByKind)
{
    kvr_throw_bool (true);
    kvr_caught* b = kvr_exc_take ();
    kvr_rethrow (b);
    EXPECT_EQ (kvr_exc_current_cell ()->kind, static_cast<uint32_t> (KVR_EXC_BOOL));
    EXPECT_EQ (kvr_exc_current_cell ()->b, 1);
    kvr_caught_release (b);

    kvr_exc_clear ();
    kvr_closure* cl = kvr_closure_new (noop_code, 0);
    // A reference is thrown together with its retain, release and trace functions. The rethrow has
    // to use the retain function, which makes the count 2, and has to carry the trace function
    // back into the cell.
    kvr_throw_ref (cl, kvr_closure_retain_v, kvr_closure_release_v, kvr_closure_trace_v);
    kvr_caught* r = kvr_exc_take ();
    kvr_rethrow (r);
    EXPECT_EQ (cl->rc, 2);
    EXPECT_EQ (kvr_exc_current_cell ()->trace, kvr_closure_trace_v);
    kvr_caught_release (r);
    kvr_exc_clear ();

    // The kind is written straight into the cell. A record taken in this state still counts as an
    // exception, so rethrowing it replaces the pending 1.
    kvr_exc_current_cell ()->kind = KVR_EXC_EMPTY;
    kvr_caught* e = kvr_exc_take ();
    kvr_throw_f64 (1);
    kvr_rethrow (e);
    EXPECT_EQ (kvr_exc_current_cell ()->kind, static_cast<uint32_t> (KVR_EXC_EMPTY));
    kvr_caught_release (e);

    kvr_exc_clear ();
    // Here the cell is cleared before the take, so there is no exception to rethrow and the
    // pending 2 stays in place. This is what sets it apart from the empty kind above.
    kvr_caught* none = kvr_exc_take ();
    kvr_throw_f64 (2);
    kvr_rethrow (none);
    EXPECT_EQ (kvr_exc_current_cell ()->kind, static_cast<uint32_t> (KVR_EXC_F64));
    kvr_caught_release (none);
}

TEST_F (Exceptions, NamedErrorKeepsItsNameAndPicksTheClassByExactName)
{
    kvr_str* global = str ("frobnicate");
    kvr_undef_global_read (global);
    EXPECT_EQ (global->rc, 1); // borrowed
    kvr_str_release (global);
    kvr_caught* c = kvr_exc_take ();
    ASSERT_EQ (c->kind, static_cast<uint32_t> (KVR_EXC_OBJECT));
    EXPECT_TRUE (kvr_error_is (c->value));
    // The two numbers are an inclusive range of class ids. A ReferenceError has no id of its own
    // in these checks: it falls within 0 to 4 but is not a TypeError, which is 1.
    EXPECT_TRUE (kvr_caught_instanceof (c, 0, 4));
    EXPECT_FALSE (kvr_caught_instanceof (c, 1, 1));
    kvr_str* t = kvr_caught_to_string (c);
    EXPECT_EQ (text (t), "ReferenceError: frobnicate is not defined");
    kvr_str_release (t);
    kvr_caught_release (c);

    kvr_throw_error_named (str ("RangeError"), str ("r"));
    c = kvr_exc_take ();
    EXPECT_TRUE (kvr_caught_instanceof (c, 2, 2));
    kvr_caught_release (c);
    // One letter in the wrong case is enough to miss the class: the result matches id 0, the plain
    // Error, instead of 2.
    kvr_throw_error_named (str ("rangeError"), str ("r"));
    c = kvr_exc_take ();
    EXPECT_FALSE (kvr_caught_instanceof (c, 2, 2));
    EXPECT_TRUE (kvr_caught_instanceof (c, 0, 0));
    kvr_caught_release (c);
}

TEST_F (Exceptions, CodedThrows)
{
    kvr_throw_error_msg_code (KVR_RANGE_ERROR, "out", 3, "ERR_OUT_OF_RANGE");
    EXPECT_EQ (caught_text (), "RangeError [ERR_OUT_OF_RANGE]: out");

    kvr_str* code = str ("ERR_X");
    kvr_str* message = str ("m");
    kvr_throw_node_coded (code, message, 1.9); // the kind truncates to TypeError
    kvr_caught* c = kvr_exc_take ();
    EXPECT_TRUE (kvr_caught_instanceof (c, 1, 1));
    kvr_str* got = kvr_error_code (static_cast<kvr_error*> (c->value));
    EXPECT_EQ (got, code);
    // The three references belong to the test, to the Error and to got. Once the last two are
    // released the count is 1 again, so the throw borrows its arguments and the caller still
    // releases them.
    EXPECT_EQ (code->rc, 3);
    kvr_str_release (got);
    kvr_caught_release (c);
    EXPECT_EQ (code->rc, 1);
    EXPECT_EQ (message->rc, 1);

    // An empty code is stored as no code at all, so the Error's field is null rather than an empty
    // string.
    kvr_str* empty = str ("");
    kvr_throw_node_coded (empty, message, 0);
    c = kvr_exc_take ();
    EXPECT_EQ (static_cast<kvr_error*> (c->value)->code, nullptr);
    kvr_caught_release (c);
    kvr_str_release (empty);
    kvr_str_release (code);
    kvr_str_release (message);
}

TEST_F (Exceptions, CaughtToStringByKind)
{
    kvr_throw_f64 (0.5);
    EXPECT_EQ (caught_text (), "0.5");
    kvr_throw_bool (false);
    EXPECT_EQ (caught_text (), "false");
    kvr_throw_str (str ("plain"));
    EXPECT_EQ (caught_text (), "plain");
    kvr_throw_error_msg (KVR_SYNTAX_ERROR, "nope", 4);
    EXPECT_EQ (caught_text (), "SyntaxError: nope");
    kvr_throw_ref (kvr_closure_new (noop_code, 0), kvr_closure_retain_v, kvr_closure_release_v,
                   kvr_closure_trace_v);
    EXPECT_EQ (caught_text (), "[object Object]");
    // An object that carries a vt other than those of the Errors gets the generic text. Its count
    // is immortal and its storage static, so it can be thrown with null retain, release and trace
    // functions.
    static kvr_error_vt other = {9, 9, nullptr};
    static struct
    {
        int64_t rc;
        kvr_error_vt* vt;
    } obj = {KVR_RC_IMMORTAL, &other};
    kvr_throw_obj (&obj, nullptr, nullptr, nullptr);
    EXPECT_EQ (caught_text (), "[object Object]");
    kvr_exc_current_cell ()->kind = KVR_EXC_EMPTY;
    // This call also drains the cell, so the next one runs with nothing pending and must give the
    // same empty text.
    EXPECT_EQ (caught_text (), "");
    EXPECT_EQ (caught_text (), ""); // none
}

TEST_F (Exceptions, CheckedCastHandsOutTheObjectOrThrows)
{
    kvr_throw_error_msg (KVR_TYPE_ERROR, "t", 1);
    kvr_caught* c = kvr_exc_take ();
    // A successful cast returns the object with a new reference, which makes 2 with the record's,
    // and the caller must release it. A failed cast returns null and leaves a TypeError pending.
    auto* e = static_cast<kvr_error*> (kvr_caught_check_obj (c, 0, 4, "Error"));
    ASSERT_EQ (e, c->value);
    EXPECT_EQ (e->rc, 2);
    kvr_error_release (e);
    EXPECT_FALSE (kvr_exc_pending ());

    EXPECT_EQ (kvr_caught_check_obj (c, 2, 2, "RangeError"), nullptr);
    kvr_caught* thrown = kvr_exc_take ();
    kvr_str* t = kvr_caught_to_string (thrown);
    EXPECT_EQ (text (t), "TypeError: caught value is not an instance of RangeError (checked cast)");
    kvr_str_release (t);
    kvr_caught_release (thrown);

    // The message stops at 159 bytes. Its fixed start takes 35, which leaves room for 124 of the
    // 300 letters, and the "(checked cast)" ending is lost.
    const std::string long_name (300, 'N');
    EXPECT_EQ (kvr_caught_check_obj (c, 2, 2, long_name.c_str ()), nullptr);
    thrown = kvr_exc_take ();
    const kvr_str* m = static_cast<kvr_error*> (thrown->value)->message;
    EXPECT_EQ (m->len, 159u);
    EXPECT_EQ (text (m), "caught value is not an instance of " + long_name.substr (0, 159 - 35));
    kvr_caught_release (thrown);
    kvr_caught_release (c);
}

TEST_F (Exceptions, SwappedCellIsolatesAnException)
{
    // Swapping returns the cell that was current before, and null selects the main cell again. The
    // swap back must happen before inner goes out of scope. A number holds no reference, so inner
    // needs no clearing.
    kvr_exc_cell inner{};
    EXPECT_EQ (kvr_exc_swap_cell (&inner), &kvr_main_exc);
    kvr_throw_f64 (1);
    EXPECT_EQ (inner.kind, static_cast<uint32_t> (KVR_EXC_F64));
    EXPECT_EQ (kvr_exc_swap_cell (nullptr), &inner);
    EXPECT_FALSE (kvr_exc_pending ());
    EXPECT_EQ (kvr_exc_current_cell (), &kvr_main_exc);
}

TEST_F (Exceptions, DomExceptionCodesByExactName)
{
    kvr_str* abort_name = str ("AbortError");
    kvr_str* lower = str ("abortError");
    kvr_str* unknown = str ("Nope");
    // A name that isn't known, or differs only in case, gives 0 rather than an error.
    EXPECT_EQ (kvr_domex_code_of (abort_name), 20);
    EXPECT_EQ (kvr_domex_code_of (lower), 0);
    EXPECT_EQ (kvr_domex_code_of (unknown), 0);
    kvr_str_release (abort_name);
    kvr_str_release (lower);
    kvr_str_release (unknown);

    kvr_throw_domex ("NotFoundError", "gone");
    kvr_caught* c = kvr_exc_take ();
    // Borrowed from the record, so d is valid only until c is released.
    auto* d = static_cast<kvr_domex*> (c->value);
    EXPECT_EQ (kvr_domex_code (d), 8);
    EXPECT_FALSE (kvr_domex_has_cause (d));
    // DOMExceptions have class id 4, the top of the range 0 to 4 that stands for all Errors, so a
    // catch test for Error accepts them too.
    EXPECT_TRUE (kvr_caught_instanceof (c, 4, 4));
    EXPECT_TRUE (kvr_error_is (d));
    kvr_str* t = kvr_caught_to_string (c);
    EXPECT_EQ (text (t), "NotFoundError: gone");
    kvr_str_release (t);
    kvr_caught_release (c);
}

// The hook is a plain function pointer and cannot capture, so it reports through these two
// globals.
int g_cause_drops;
kvr_domex* g_dropped;

TEST_F (Exceptions, DyingDomExceptionWithACauseCallsTheHookOnce)
{
    g_cause_drops = 0;
    kvr_domex_install_cause_drop (
        [] (kvr_domex* d)
        {
            g_cause_drops += 1;
            g_dropped = d;
        });
    static int cause;
    kvr_domex* d = kvr_domex_alloc ();
    d->has_cause = 1;
    d->cause = &cause;
    // With two references the first release must not call the hook; only the one that brings the
    // count to zero does.
    kvr_error_retain (reinterpret_cast<kvr_error*> (d));
    kvr_error_release (reinterpret_cast<kvr_error*> (d));
    EXPECT_EQ (g_cause_drops, 0);
    kvr_error_release (reinterpret_cast<kvr_error*> (d));
    EXPECT_EQ (g_cause_drops, 1);
    // Only the address is compared, as the object has already died.
    EXPECT_EQ (g_dropped, d);

    // A DOMException without a cause dies without calling the hook, so the counter stays at 1.
    kvr_domex* plain = kvr_domex_alloc ();
    kvr_error_release (reinterpret_cast<kvr_error*> (plain));
    EXPECT_EQ (g_cause_drops, 1);
    // Removes the hook so that it doesn't run for DOMExceptions in later tests.
    kvr_domex_install_cause_drop (nullptr);
}

TEST (UncaughtReport, PrintsTheWholeTextSetsTheHintAndClears)
{
    struct Case
    {
        // A std::function, because one of the cases captures the long text.
        std::function<void ()> throw_it;
        std::string expected;
    };
    const std::string long_text (5000, 'w');
    // The first text has 13 bytes: 9 for "Uncaught ", 3 for the string with its NUL, and 1 for the
    // newline. The 5000 letters must come out uncut. A closure prints as "[object]" here, not as
    // the "[object Object]" of kvr_caught_to_string.
    const Case cases[] = {
        {[] { kvr_throw_str (kvr_str_new ("a\0b", 3)); }, std::string ("Uncaught a\0b\n", 13)},
        {[&] { kvr_throw_str (str (long_text)); }, "Uncaught " + long_text + "\n"},
        {[] { kvr_throw_error_msg (KVR_TYPE_ERROR, "x", 1); }, "Uncaught TypeError: x\n"},
        {[] { kvr_throw_f64 (1e21); }, "Uncaught 1e+21\n"},
        {[]
         {
             kvr_throw_ref (kvr_closure_new (noop_code, 0), kvr_closure_retain_v, kvr_closure_release_v,
                            kvr_closure_trace_v);
         },
         "Uncaught [object]\n"},
        {[] { kvr_exc_current_cell ()->kind = KVR_EXC_EMPTY; }, "Uncaught (no exception)\n"},
        {[] { kvr_exc_clear (); }, "Uncaught (no exception)\n"},
    };
    for (const Case& c : cases)
    {
        // Set back to 0 for each case, so that the 1 checked below comes from this report and not
        // from the one before.
        kvr_exit_code_note (0);
        c.throw_it ();
        ::testing::internal::CaptureStderr ();
        kvr_exc_print_uncaught ();
        EXPECT_EQ (::testing::internal::GetCapturedStderr (), c.expected);
        EXPECT_FALSE (kvr_exc_pending ());
        EXPECT_EQ (kvr_exit_code_hint_get (), 1);
    }
    // Leaves no failing exit code behind for the rest of the test process.
    kvr_exit_code_note (0);
}

// The switch has no way back here, so it is thrown in a child process. The report reads: one more
// live collector object, the trace function in use, colour 0 after a retain, no live object after
// both releases, the trace function in the cell, and again none live after clearing.
TEST (TracedErrors, AreCollectorObjectsOnceSwitchedOn)
{
    auto r = kvr_test::run_in_child (
        []
        {
            kvr_error_set_traced ();
            kvr_error_set_traced (); // idempotent
            // Live objects are counted against this baseline, so anything that already exists
            // doesn't matter.
            const int64_t live = kvr_cyc_live;
            std::string out;
            kvr_error* e = kvr_error_new (KVR_TYPE_ERROR, nullptr);
            out += std::to_string (kvr_cyc_live - live);
            out += kvr_error_trace_arg () == kvr_error_trace ? " trace " : " no-trace ";
            // Coloured by hand so that the retain has a mark to remove: an object that gains a
            // reference goes back to colour 0.
            kvr_cyc_hdr (e)->colour = KVR_CYC_PURPLE;
            kvr_error_retain (e);
            out += std::to_string (kvr_cyc_hdr (e)->colour);
            out += " ";
            kvr_error_release (e);
            kvr_error_release (e);
            out += std::to_string (kvr_cyc_live - live);
            out += " ";
            kvr_throw_error_msg (KVR_ERROR, "t", 1);
            out += kvr_exc_current_cell ()->trace == kvr_error_trace ? "cell-trace" : "cell-none";
            kvr_exc_clear ();
            out += " ";
            out += std::to_string (kvr_cyc_live - live);
            kvr_test::child_report (out);
        });
    EXPECT_EQ (r.report, "1 trace 0 0 cell-trace 0");
    EXPECT_TRUE (r.calls.empty ());
}

} // namespace
