// String blocks: statics, allocation, the spare block, concatenation (copying
// and in-place), release and the cache purges it implies, equality and the
// two orders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "kvr_abi.h"
#include "kvr_str.h"
#include "string_test_support.h"
#include "support/case_name.h"

namespace
{

// make_with_capacity never hands out the spare block: the fixture keeps the
// slot empty.
using kvr_test::make_with_capacity;
using kvr_test::str;
using tevlo::test::CaseName;

// The length comes from len and not from the terminator, so embedded NULs are kept. The view
// borrows the block's bytes and must not be used after the string is released or regrown.
std::string_view view (const kvr_str* s)
{
    return {s->bytes, static_cast<size_t> (s->len)};
}

// Looks for the address in both cache tables and never reads through s, so it may be given the
// pointer of a string already released.
bool cache_holds (const kvr_str* s)
{
    for (const kvr_sidx_entry& e : kvr_sidx_cursor_tab)
        if (e.str == s)
            return true;
    for (const kvr_sidx_entry& e : kvr_sidx_sparse_tab)
        if (e.str == s)
            return true;
    return false;
}

// The spare slot and the cache tables outlive a single test. Emptying them on both sides of each
// test keeps one test's released block from being handed to the next and changing its capacity or
// address results.
class StringTest : public ::testing::Test
{
  protected:
    void SetUp () override { clear (); }
    void TearDown () override { clear (); }

    static void clear ()
    {
        // free accepts null, so an empty slot needs no check. The slot must be nulled afterwards,
        // or the next large allocation could be given freed memory.
        std::free (kvr_str_spare);
        kvr_str_spare = nullptr;
        kvr_sidx_reset_all ();
    }
};

TEST_F (StringTest, AsciiTableHoldsOneImmortalStringPerByteAtStride32)
{
    for (unsigned b = 0; b < 128; ++b)
    {
        const kvr_str* s = kvr_str_ascii1 (static_cast<unsigned char> (b));
        // Entry b starts 32 * b bytes into the table, so 'a' (97) lies at offset 3104. A wrong
        // offset stops the test before any field is read through the pointer.
        ASSERT_EQ (reinterpret_cast<const char*> (s) - reinterpret_cast<const char*> (&kvr_ascii1[0]),
                   static_cast<ptrdiff_t> (32 * b));
        EXPECT_EQ (s->rc, -1);
        EXPECT_EQ (s->len, 1u);
        EXPECT_EQ (s->cap, 1u);
        // For b = 0 the one content byte is itself NUL, yet the length is still 1. The terminator
        // is a second byte after it.
        EXPECT_EQ (static_cast<unsigned char> (s->bytes[0]), b);
        EXPECT_EQ (s->bytes[1], '\0');
    }
}

TEST_F (StringTest, LiteralStaticsHoldTheirTexts)
{
    struct
    {
        const kvr_str_lit8* lit;
        std::string_view text;
    } const cases[] = {{&kvr_lit_fffd, "\xEF\xBF\xBD"},
                       {&kvr_lit_true, "true"},
                       {&kvr_lit_false, "false"},
                       {&kvr_lit_empty, ""}};
    for (const auto& c : cases)
    {
        const kvr_str* s = KVR_STR_STATIC (*c.lit);
        EXPECT_EQ (s->rc, -1);
        EXPECT_EQ (s->cap, s->len);
        EXPECT_EQ (view (s), c.text);
        EXPECT_EQ (s->bytes[s->len], '\0');
    }
}

// A count of -1 marks an immortal string. Two releases and a retain must leave it at -1, since a
// plain decrement would alter a static that all users share.
TEST_F (StringTest, ReleaseAndRetainLeaveImmortalsAndNullAlone)
{
    kvr_str* t = KVR_STR_STATIC (kvr_lit_true);
    kvr_str_release (nullptr);
    kvr_str_release (t);
    kvr_str_release_v (t);
    EXPECT_EQ (kvr_str_retain_v (t), t);
    EXPECT_EQ (t->rc, -1);
    EXPECT_EQ (view (t), "true");
}

TEST_F (StringTest, NewCopiesBytesWithEmbeddedNulAndTerminates)
{
    // The length is passed because the text holds a NUL: measuring it with strlen would give 1 and
    // lose the last two bytes.
    kvr_str* s = kvr_str_new ("a\0b", 3);
    EXPECT_EQ (s->rc, 1);
    EXPECT_EQ (s->len, 3u);
    EXPECT_EQ (s->cap, 3u);
    EXPECT_EQ (view (s), std::string_view ("a\0b", 3));
    EXPECT_EQ (s->bytes[3], '\0');
    EXPECT_EQ (kvr_str_retain_v (s), s);
    EXPECT_EQ (s->rc, 2);
    kvr_str_release (s);
    kvr_str_release (s);
}

// The left operand is unique and has room for 6 bytes, which would otherwise allow an append in
// place. With one string on both sides that would change the right operand too, so a separate
// block is required and the count of a stays 1.
TEST_F (StringTest, ConcatWithItselfCopiesEvenWithRoomToSpare)
{
    kvr_str* a = make_with_capacity ("abc", 100);
    kvr_str* r = kvr_str_concat (a, a);
    EXPECT_NE (r, a);
    EXPECT_EQ (view (r), "abcabc");
    EXPECT_EQ (view (a), "abc");
    EXPECT_EQ (a->rc, 1);
    EXPECT_EQ (r->rc, 1);
    kvr_str_release (a);
    kvr_str_release (r);
}

// One growth case. The total is left_len + right_len, while left_rc and left_cap decide which
// branch of the growth rule applies.
struct CapacityCase
{
    const char* name;
    uint64_t left_len;
    int64_t left_rc; // -1: an immortal literal
    uint64_t left_cap;
    uint64_t right_len;
    uint64_t expected_cap;
};

class ConcatCapacityTest : public StringTest, public ::testing::WithParamInterface<CapacityCase>
{
};

TEST_P (ConcatCapacityTest, CopyGetsTheGrowthRuleCapacity)
{
    const CapacityCase& c = GetParam ();
    const std::string left (c.left_len, 'x');
    const std::string right (c.right_len, 'y');

    // An immortal left operand lives in a block of its own.
    kvr_str* a = make_with_capacity (left, c.left_cap);
    // The count is set by hand to imitate a shared or immortal operand without real extra owners.
    // It has to go back to 1 before the last release, or that release would not free the block.
    a->rc = c.left_rc;
    kvr_str* b = str (right);

    kvr_str* r = kvr_str_concat (a, b);
    EXPECT_NE (r, a);
    EXPECT_EQ (r->rc, 1);
    EXPECT_EQ (r->cap, c.expected_cap);
    EXPECT_EQ (view (r), left + right);
    EXPECT_EQ (r->bytes[r->len], '\0');
    EXPECT_EQ (view (a), left);

    kvr_str_release (r);
    kvr_str_release (b);
    a->rc = 1;
    kvr_str_release (a);
}

// SharedLarge: 600 + 100 = 700, then 700 + 350 = 1050. SharedAt512: 512 + 256 = 768, while a total
// of 511 stays exact. UniqueTooSmallGrows: 10 + 5 + 16 = 31 beats the total of 15.
// UniqueTooSmallTotalWins: the total of 110 beats 31.
INSTANTIATE_TEST_SUITE_P (GrowthRule, ConcatCapacityTest,
                          ::testing::Values (
                              // Shared or immortal: exact below 512, else total + total/2.
                              CapacityCase{"ImmortalSmall", 10, -1, 10, 5, 15},
                              CapacityCase{"SharedLarge", 600, 2, 600, 100, 1050},
                              CapacityCase{"SharedJustBelow512", 500, 2, 500, 11, 511},
                              CapacityCase{"SharedAt512", 500, 2, 500, 12, 768},
                              // Unique but too small: the larger of total and cap + cap/2 + 16.
                              CapacityCase{"UniqueTooSmallGrows", 10, 1, 10, 5, 31},
                              CapacityCase{"UniqueTooSmallTotalWins", 10, 1, 10, 100, 110}),
                          CaseName{});

TEST_F (StringTest, UniqueLeftWithRoomIsAppendedInPlace)
{
    kvr_str* a = make_with_capacity ("0123456789", 100);
    kvr_str* b = str ("abcdefghijklmnopqrst");
    // Measuring before the append means that a length remembered for this address would be stale
    // afterwards. The second measurement must give 30 and not 10.
    EXPECT_EQ (kvr_str_utf16_len (a), 10.0);

    kvr_str* r = kvr_str_concat (a, b);
    ASSERT_EQ (r, a);
    EXPECT_EQ (r->len, 30u);
    EXPECT_EQ (r->cap, 100u);
    // The result carries a reference of its own even though it is the same block as a. Callers can
    // therefore release the left operand after each concatenation, whether it was copied or
    // extended.
    EXPECT_EQ (r->rc, 2);
    EXPECT_EQ (view (r), "0123456789abcdefghijklmnopqrst");
    EXPECT_EQ (r->bytes[30], '\0');
    EXPECT_EQ (view (b), "abcdefghijklmnopqrst");

    kvr_str_release (a); // the caller's old reference
    EXPECT_EQ (r->rc, 1);
    EXPECT_EQ (kvr_str_utf16_len (r), 30.0);
    kvr_str_release (r);
    kvr_str_release (b);
}

// A second owner rules out the in-place append although 100 bytes of room are there, because that
// owner would see its text change.
TEST_F (StringTest, SharedLeftIsNeverChanged)
{
    kvr_str* a = make_with_capacity ("left", 100);
    kvr_str_retain_v (a);
    kvr_str* b = str ("right");
    kvr_str* r = kvr_str_concat (a, b);
    EXPECT_NE (r, a);
    EXPECT_EQ (view (a), "left");
    EXPECT_EQ (a->rc, 2);
    EXPECT_EQ (view (r), "leftright");
    kvr_str_release (r);
    kvr_str_release (b);
    kvr_str_release (a);
    kvr_str_release (a);
}

TEST_F (StringTest, AppendLoopIsAmortisedByTheGrowthRule)
{
    kvr_str* s = str ("");
    kvr_str* piece = str ("ab");
    unsigned moves = 0;
    for (int i = 0; i < 1000; ++i)
    {
        // The old string is released after each step, which is right both when r is a new block
        // and when it is s with one more reference. In the second case the release brings the
        // count back to 1, so the next append can again be done in place.
        kvr_str* r = kvr_str_concat (s, piece);
        moves += r != s;
        kvr_str_release (s);
        s = r;
    }
    EXPECT_EQ (s->len, 2000u);
    EXPECT_EQ (s->rc, 1);
    // From capacity 0 the rule for a unique string gives 16, 40, 76, 130, 211 and so on, passing
    // 2000 at the eleventh step. Growth to the exact total would move the string on nearly every
    // append.
    EXPECT_LT (moves, 20u);
    for (uint64_t i = 0; i < s->len; i += 2)
        ASSERT_EQ (std::string_view (s->bytes + i, 2), "ab");
    kvr_str_release (s);
    kvr_str_release (piece);
}

// The spare is taken only for a request between a quarter of its capacity and its whole capacity.
// The lower bound keeps a small string from holding a large block.
TEST_F (StringTest, ReleasedLargeBlockBecomesTheSpareWithinItsWindow)
{
    kvr_str* big = kvr_str_alloc_raw (0, 1000);
    big->bytes[0] = '\0';
    kvr_str_release (big);
    ASSERT_EQ (kvr_str_spare, big);

    kvr_str* too_small = kvr_str_alloc_raw (0, 200); // 200 < 1000/4
    EXPECT_NE (too_small, big);
    EXPECT_EQ (kvr_str_spare, big);

    kvr_str* taken = kvr_str_alloc_raw (7, 300); // 1000 >= 300 >= 250
    EXPECT_EQ (taken, big);
    // A taken block keeps its real capacity of 1000 and not the requested 300, while length and
    // count are set afresh.
    EXPECT_EQ (taken->cap, 1000u);
    EXPECT_EQ (taken->len, 7u);
    EXPECT_EQ (taken->rc, 1);
    EXPECT_EQ (kvr_str_spare, nullptr);

    too_small->bytes[0] = '\0';
    taken->len = 0;
    kvr_str_release (too_small);
    kvr_str_release (taken);
}

// There is one slot, so a later large block pushes out the earlier one, which must be freed at
// that moment because nothing else points to it.
TEST_F (StringTest, NewSpareReplacesAndFreesTheOldOne)
{
    kvr_str* first = kvr_str_alloc_raw (0, 600);
    kvr_str* second = kvr_str_alloc_raw (0, 700);
    kvr_str_release (first);
    kvr_str_release (second); // frees first (ASan would see a leak or a reuse)
    EXPECT_EQ (kvr_str_spare, second);

    const std::string text (511, 's');
    kvr_str* small = str (text);
    kvr_str_release (small); // below 512: freed, spare kept
    EXPECT_EQ (kvr_str_spare, second);
}

// A request for 600 lies inside the window of 250 to 1000, so a raw allocation would take the
// spare. Strings made from text get an exact capacity instead.
TEST_F (StringTest, NewNeverTakesTheSpare)
{
    kvr_str* big = kvr_str_alloc_raw (0, 1000);
    kvr_str_release (big);
    const std::string text (600, 'q');
    kvr_str* s = str (text);
    EXPECT_NE (s, big);
    EXPECT_EQ (s->cap, 600u);
    EXPECT_EQ (kvr_str_spare, big);
    kvr_str_release (s);
}

TEST_F (StringTest, ConcatTakesTheSpareWhenTheTotalFitsItsWindow)
{
    kvr_str* big = kvr_str_alloc_raw (0, 1000);
    kvr_str_release (big);
    const std::string half (150, 'h');
    kvr_str* a = str (half);
    // Using a on both sides forces a copy, which needs a block for the result and so reaches the
    // spare.
    kvr_str* r = kvr_str_concat (a, a); // total 300 in [250, 1000]
    EXPECT_EQ (r, big);
    EXPECT_EQ (r->cap, 1000u);
    EXPECT_EQ (view (r), half + half);
    EXPECT_EQ (kvr_str_spare, nullptr);
    kvr_str_release (r);
    kvr_str_release (a);
}

TEST_F (StringTest, ReleaseToZeroAndRegrowPurgeCacheEntries)
{
    kvr_str* s = str ("h\xC3\xA9llo");
    // The text has 6 bytes but 5 UTF-16 units, since the two-byte character is one unit. Measuring
    // it is what puts the entry in the cache.
    EXPECT_EQ (kvr_str_utf16_len (s), 5.0);
    EXPECT_TRUE (cache_holds (s));
    kvr_str_retain_v (s);
    kvr_str_release (s);
    EXPECT_TRUE (cache_holds (s)); // still owned

    // Regrowing may move the block, so the returned pointer replaces s. The entry made for the old
    // block must go, and the next measurement makes a new one.
    s = kvr_str_regrow (s, 64);
    EXPECT_FALSE (cache_holds (s));
    EXPECT_EQ (s->cap, 64u);
    EXPECT_EQ (view (s), "h\xC3\xA9llo");
    EXPECT_EQ (kvr_str_utf16_len (s), 5.0);
    EXPECT_TRUE (cache_holds (s));

    // The pointer is kept only to compare addresses. An entry that outlived its string could be
    // matched by a later string allocated at the same address.
    const kvr_str* dead = s;
    kvr_str_release (s);
    EXPECT_FALSE (cache_holds (dead));
}

TEST_F (StringTest, EqualityComparesLengthAndBytes)
{
    kvr_str* a = str ("same");
    kvr_str* b = str ("same");
    kvr_str* one = str ("x");
    kvr_str* one_nul = kvr_str_new ("x\0", 2);
    EXPECT_TRUE (kvr_str_eq (a, b));
    EXPECT_TRUE (kvr_str_eq (a, a));
    // A comparison that stopped at the first NUL would call these equal, but their lengths are 1
    // and 2.
    EXPECT_FALSE (kvr_str_eq (one, one_nul));
    EXPECT_TRUE (kvr_str_eq (one, kvr_str_ascii1 ('x')));
    EXPECT_FALSE (kvr_str_eq (a, one));
    for (kvr_str* s : {a, b, one, one_nul})
        kvr_str_release (s);
}

struct OrderCase
{
    const char* a;
    const char* b;
    int bytes; // sign of kvr_str_cmp
    int units; // kvr_str_cmp_u16
};

class StringOrderTest : public StringTest, public ::testing::WithParamInterface<OrderCase>
{
};

TEST_P (StringOrderTest, ByteAndUtf16OrdersAgreeExceptAcrossTheSurrogateRange)
{
    const OrderCase& c = GetParam ();
    kvr_str* a = str (c.a);
    kvr_str* b = str (c.b);
    const int bytes = kvr_str_cmp (a, b);
    // Only the sign of the byte order is specified, so any positive result becomes 1 and any
    // negative one -1. The UTF-16 order is compared directly and must return exactly -1, 0 or 1.
    EXPECT_EQ ((bytes > 0) - (bytes < 0), c.bytes);
    EXPECT_EQ (kvr_str_cmp_u16 (a, b), c.units);
    EXPECT_EQ (kvr_str_cmp_u16 (b, a), -c.units);
    kvr_str_release (a);
    kvr_str_release (b);
}

// U+FF61 starts with byte EF, below F0, but its unit FF61 is above the high surrogate D83D of
// U+1F600, so the orders disagree. U+D7FF lies below D800, the lowest surrogate, so there they
// agree.
INSTANTIATE_TEST_SUITE_P (
    Table, StringOrderTest,
    ::testing::Values (OrderCase{"", "", 0, 0}, OrderCase{"", "a", -1, -1}, OrderCase{"abc", "abc", 0, 0},
                       OrderCase{"abc", "abd", -1, -1}, OrderCase{"ab", "abc", -1, -1},
                       OrderCase{"b", "abc", 1, 1},
                       // 2- and 3-byte characters order as their code points
                       OrderCase{"\xC3\xA9", "z", 1, 1}, OrderCase{"\xE2\x82\xAC", "\xC3\xA9", 1, 1},
                       // U+FF61 against U+1F600: code point order differs from UTF-16 order
                       OrderCase{"\xEF\xBD\xA1", "\xF0\x9F\x98\x80", -1, 1},
                       OrderCase{"\xEE\x80\x80", "\xF0\x90\x80\x80", -1, 1},
                       // below U+E000 both orders agree
                       OrderCase{"\xED\x9F\xBF", "\xF0\x90\x80\x80", -1, -1},
                       // two supplementary characters with one high surrogate
                       OrderCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", -1, -1},
                       OrderCase{"a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80x", -1, -1}));

TEST_F (StringTest, EmbeddedNulOrdersBelowEveryOtherByte)
{
    kvr_str* a = kvr_str_new ("a\0", 2);
    kvr_str* b = str ("a\x01");
    kvr_str* c = str ("a");
    EXPECT_LT (kvr_str_cmp (a, b), 0);
    EXPECT_EQ (kvr_str_cmp_u16 (a, b), -1);
    // The trailing NUL counts as content, so the two-byte string is longer than "a" and sorts
    // after it.
    EXPECT_GT (kvr_str_cmp (a, c), 0);
    EXPECT_EQ (kvr_str_cmp_u16 (a, c), 1);
    for (kvr_str* s : {a, b, c})
        kvr_str_release (s);
}

// A death test matches what the child process writes to standard error, so the sink sends the
// record there by its length, unbuffered and with its control bytes.
void write_record_to_stderr (void*, const uint8_t* record, uint64_t length, uint64_t)
{
    ssize_t ignored = write (2, record, length);
    (void)ignored;
}

// The lengths add up to UINT64_MAX - 20, which does not wrap, so checking the bare sum for
// wraparound would not catch this. The count of -1 keeps the stack object off the in-place path.
TEST (StringDeathTest, ConcatSizeOverflowTrapsOutOfMemory)
{
    EXPECT_DEATH (
        {
            kvr_library_set_sink (write_record_to_stderr, nullptr);
            // Only the length fields are read before the size check.
            kvr_str huge{};
            huge.rc = -1;
            huge.len = UINT64_MAX - 30;
            kvr_str* small = kvr_str_new ("0123456789", 10);
            kvr_str_concat (&huge, small);
        },
        "\x01kavric: out of memory\n\x1FKV4017\x1F");
}

// The statement runs in a child process, so the sink set there does not stay installed for other
// tests.
TEST (StringDeathTest, OutOfMemoryHelperTrapsWithKV4017)
{
    EXPECT_DEATH (
        {
            kvr_library_set_sink (write_record_to_stderr, nullptr);
            kvr_arr_oom ();
        },
        "kavric: out of memory");
}

} // namespace
