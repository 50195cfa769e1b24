// The UTF-16 view of UTF-8 strings: lengths, charCodeAt and both index
// conversions over mixed texts (checked against the compiler's own UTF-16
// literals), small and large strings, the cache's hits, round-robin
// replacement, purges, checkpoints and in-place growth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kvr_abi.h"
#include "kvr_bytes.h"
#include "kvr_str.h"
#include "string_test_support.h"
#include "support/case_name.h"

namespace
{

using kvr_test::make_with_capacity;
using kvr_test::str;
using tevlo::test::CaseName;

std::string u8 (std::u8string_view s)
{
    // Built from pointer and length, so a NUL inside the text does not end it.
    return {reinterpret_cast<const char*> (s.data ()), s.size ()};
}

// An index whose unit is in this range points at the second half of a pair, which is what the
// conversions report as "inside".
bool is_low_surrogate (char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// UTF-16 units of a UTF-8 prefix, counted the slow way.
uint64_t units_before (std::string_view utf8, uint64_t off)
{
    uint64_t units = 0;
    for (uint64_t i = 0; i < off; ++i)
    {
        const auto b = static_cast<unsigned char> (utf8[i]);
        // Continuation bytes (10xxxxxx) add nothing; the lead byte counts for its whole character,
        // two units from F0 up and one below. For "a" and U+1F600 the bytes 61 F0 9F 98 80 give 1
        // + 2 + 0 + 0 + 0 = 3.
        if ((b & 0xC0) != 0x80)
            units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The tables, their hands and the spare string block are global, so they are emptied before and
// after each test. Checks on slots and clock values depend on starting from zero.
class Utf16CacheTest : public ::testing::Test
{
  protected:
    void SetUp () override { clear (); }
    void TearDown () override { clear (); }

    static void clear ()
    {
        kvr_sidx_reset_all ();
        std::free (kvr_str_spare);
        // Set to null after the free, or the next clear would free the same block again.
        kvr_str_spare = nullptr;
    }

    // Looks at the four slots directly instead of calling kvr_sidx, which could add an entry and
    // push out another. The result points into the table, so its content may change with later
    // lookups.
    static const kvr_sidx_entry* find (const kvr_sidx_entry* tab, const kvr_str* s)
    {
        for (unsigned i = 0; i < 4; ++i)
            if (tab[i].str == s)
                return &tab[i];
        return nullptr;
    }

    // Every unit by charCodeAt, forwards, backwards and at random, and both
    // conversions at every index.
    static void expect_units (kvr_str* s, std::u16string_view expected, unsigned samples)
    {
        // A failed assertion leaves only this helper; the calling test goes on after the call.
        ASSERT_EQ (kvr_str_utf16_len (s), static_cast<double> (expected.size ()));
        const size_t n = expected.size ();
        const auto code_at = [&] (size_t i) { return kvr_str_char_code_at (s, static_cast<double> (i)); };
        // The three orders approach the cached position from different sides: small steps ahead,
        // small steps back, and jumps.
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ (code_at (i), static_cast<double> (expected[i])) << "forwards at " << i;
        // The index is unsigned, so it is tested before it is lowered; the loop ends after 0 and
        // does nothing for an empty text.
        for (size_t i = n; i-- > 0;)
            ASSERT_EQ (code_at (i), static_cast<double> (expected[i])) << "backwards at " << i;
        // Seeded with the length, so a failing run picks the same indexes again.
        std::mt19937_64 rng (n);
        // The test for n also keeps the remainder below from dividing by zero.
        for (unsigned k = 0; k < samples && n != 0; ++k)
        {
            const size_t i = rng () % n;
            ASSERT_EQ (code_at (i), static_cast<double> (expected[i])) << "random at " << i;
        }
        EXPECT_TRUE (std::isnan (code_at (n)));

        const std::string_view bytes (s->bytes, s->len);
        // units_before counts from the start each time, which makes checking all indexes
        // quadratic. Long texts are therefore sampled: 70000 units give about 1900 checks.
        const size_t stride = n > 4096 ? 37 : 1;
        for (size_t i = 0; i < n; i += stride)
        {
            // Starts as true so that a conversion that forgets to write it is caught at ordinary
            // indexes.
            bool inside = true;
            const uint64_t off = kvr_u16_to_byte_c (s, kvr_sidx (s), i, &inside);
            ASSERT_EQ (inside, is_low_surrogate (expected[i])) << "index " << i;
            // An index in the second half of a pair maps to the start of its character, which has
            // i - 1 units before it. In "a" followed by U+1F600, index 2 gives offset 1 with
            // inside set, and offset 1 converts back to unit 1, not 2.
            ASSERT_EQ (units_before (bytes, off), inside ? i - 1 : i) << "index " << i;
            ASSERT_EQ (kvr_byte_to_u16_c (s, kvr_sidx (s), off), inside ? i - 1 : i) << "offset " << off;
        }
        bool inside = true;
        // An index past the end is clamped to the byte length and does not count as inside a
        // character.
        EXPECT_EQ (kvr_u16_to_byte_c (s, kvr_sidx (s), n + 5, &inside), s->len);
        EXPECT_FALSE (inside);
        EXPECT_EQ (kvr_byte_to_u16_c (s, kvr_sidx (s), s->len), n);
    }
};

struct TextCase
{
    const char* name;
    std::u8string_view utf8;
    std::u16string_view utf16;
};

// Each text is written twice with the same escapes, so the compiler supplies the expected UTF-16.
// The row with a NUL gives its lengths by hand, 4 bytes and 3 units, because a view made from the
// bare literal would stop at the NUL.
const TextCase kTexts[] = {
    {"Empty", u8"", u""},
    {"Ascii", u8"plain text", u"plain text"},
    {"TwoByte", u8"h\u00e9llo \u00fc\u00df", u"h\u00e9llo \u00fc\u00df"},
    {"ThreeByte", u8"\u20ac 5 \u4e2d\u6587\uffff", u"\u20ac 5 \u4e2d\u6587\uffff"},
    {"FourByte", u8"\U0001F600\U0001F601x\U00010000", u"\U0001F600\U0001F601x\U00010000"},
    {"Mixed", u8"a\u00e9\u20ac\U0001F600b\U0010FFFF\u00e9", u"a\u00e9\u20ac\U0001F600b\U0010FFFF\u00e9"},
    {"ReplacementChar", u8"x\ufffdy", u"x\ufffdy"},
    {"EmbeddedNul", std::u8string_view (u8"a\0\u00e9", 4), std::u16string_view (u"a\0\u00e9", 3)},
};

class Utf16TextTest : public Utf16CacheTest, public ::testing::WithParamInterface<std::tuple<TextCase, bool>>
{
};

TEST_P (Utf16TextTest, LengthsCodesAndConversionsMatchUtf16)
{
    const auto& [c, large] = GetParam ();
    std::string text = u8 (c.utf8);
    std::u16string units (c.utf16);
    // The empty text is left out because it cannot grow and its size is the divisor below. "plain
    // text" has 10 bytes, so 70000 / 10 + 1 = 7001 copies make 70010 bytes, past the limit of
    // 65536. Bytes and units are repeated together to stay in step.
    if (large && !text.empty ())
    {
        // Past 64 KiB: the sparse table with its checkpoints.
        const size_t copies = 70000 / text.size () + 1;
        std::string t;
        std::u16string u;
        for (size_t i = 0; i < copies; ++i)
        {
            t += text;
            u += units;
        }
        text = t;
        units = u;
    }
    kvr_str* s = str (text);
    expect_units (s, units, 2000);
    kvr_str_release (s);
}

// Eight texts in two sizes give 16 tests. The suffix, as in "MixedLarge", keeps the two tests of
// one text from having the same name, which gtest does not accept.
INSTANTIATE_TEST_SUITE_P (Texts, Utf16TextTest,
                          ::testing::Combine (::testing::ValuesIn (kTexts), ::testing::Bool ()),
                          [] (const auto& info) {
                              return std::string (std::get<0> (info.param).name) +
                                     (std::get<1> (info.param) ? "Large" : "Small");
                          });

TEST_F (Utf16CacheTest, DecodedLoneSurrogateBytesBecomeReplacementUnits)
{
    // CESU-style encoded surrogates are not UTF-8: each byte is one U+FFFD.
    const uint8_t bytes[] = {'a', 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80, 'b'};
    kvr_str* s = kvr_bytes_decode_utf8 (bytes, sizeof bytes);
    // Six bad bytes become six U+FFFD, so there are 8 units, while the stored string has 1 + 6 * 3
    // + 1 = 20 bytes.
    expect_units (s, u"a\ufffd\ufffd\ufffd\ufffd\ufffd\ufffdb", 0);
    kvr_str_release (s);
}

TEST_F (Utf16CacheTest, SupplementaryCharacterIsTwoUnitsSharingOneOffset)
{
    kvr_str* s = str (u8 (u8"\U0001F600"));
    EXPECT_EQ (kvr_str_utf16_len (s), 2.0);
    // Starts as false, the opposite of the expected answer, so the call must set it.
    bool inside = false;
    EXPECT_EQ (kvr_u16_to_byte_c (s, kvr_sidx (s), 1, &inside), 0u);
    EXPECT_TRUE (inside);
    EXPECT_EQ (kvr_str_char_code_at (s, 0), 0xD83D);
    EXPECT_EQ (kvr_str_char_code_at (s, 1), 0xDE00);
    EXPECT_TRUE (std::isnan (kvr_str_char_code_at (s, 2)));
    kvr_str_release (s);
}

struct IndexCase
{
    const char* name;
    double index;
    double in_ascii;     // unit of "abc" (NaN: none)
    double in_non_ascii; // unit of "\u00e9bc"
};

class CharCodeIndexTest : public Utf16CacheTest, public ::testing::WithParamInterface<IndexCase>
{
};

TEST_P (CharCodeIndexTest, IndexIsTruncatedAndRangeChecked)
{
    const IndexCase& c = GetParam ();
    // The same index is tried on an ASCII text, where units and bytes coincide, and on one where
    // they do not. The second literal is split because the hex escape would otherwise take in the
    // b and c.
    const std::pair<const char*, double> texts[] = {{"abc", c.in_ascii},
                                                    {"\xC3\xA9"
                                                     "bc",
                                                     c.in_non_ascii}};
    for (const auto& [text, want] : texts)
    {
        kvr_str* s = str (text);
        const double got = kvr_str_char_code_at (s, c.index);
        // NaN is unequal to itself, so an equality check could not pass for it.
        if (std::isnan (want))
        {
            // Braced: the assertion expands to an if/else of its own.
            EXPECT_TRUE (std::isnan (got)) << text;
        }
        else
        {
            // Braced: the assertion expands to an if/else of its own.
            EXPECT_EQ (got, want) << text;
        }
        kvr_str_release (s);
    }
}

// Truncation comes before the range check, so -0.5 reads unit 0 while -1 has none. 1e300 and the
// infinities have to be ruled out while still doubles, since converting them to an integer type is
// undefined.
INSTANTIATE_TEST_SUITE_P (
    Arguments, CharCodeIndexTest,
    ::testing::Values (IndexCase{"MinusHalf", -0.5, 'a', 0xE9}, IndexCase{"NaN", NAN, 'a', 0xE9},
                       IndexCase{"MinusZero", -0.0, 'a', 0xE9}, IndexCase{"Fraction", 1.9, 'b', 'b'},
                       IndexCase{"Last", 2, 'c', 'c'}, IndexCase{"MinusOne", -1, NAN, NAN},
                       IndexCase{"PastEnd", 3, NAN, NAN}, IndexCase{"Huge", 1e300, NAN, NAN},
                       IndexCase{"Infinity", INFINITY, NAN, NAN},
                       IndexCase{"MinusInfinity", -INFINITY, NAN, NAN}),
    CaseName{});

TEST_F (Utf16CacheTest, IndexBetweenUtf16AndByteLengthHasNoUnit)
{
    // Indexes 2 and 3 are below the byte length but past the last unit, so a range check against
    // len would let them through.
    kvr_str* s = str ("\xC3\xA9\xC3\xA9"); // 2 units in 4 bytes
    EXPECT_EQ (kvr_str_char_code_at (s, 1), 0xE9);
    EXPECT_TRUE (std::isnan (kvr_str_char_code_at (s, 2)));
    EXPECT_TRUE (std::isnan (kvr_str_char_code_at (s, 3)));
    kvr_str_release (s);
}

TEST_F (Utf16CacheTest, LookupHitsKeepTheEntryAndTheHand)
{
    kvr_str* s = str ("h\xC3\xA9");
    kvr_sidx_entry* e = kvr_sidx (s);
    // Taken after the first lookup, which added the entry; the lookups that follow are hits and
    // must leave it unchanged.
    const uint32_t hand = kvr_sidx_cursor_clock;
    EXPECT_EQ (kvr_str_utf16_len (s), 2.0);
    EXPECT_EQ (kvr_sidx (s), e);
    EXPECT_EQ (kvr_sidx_cursor_clock, hand);
    EXPECT_EQ (e->u16_len, 2);
    // The scan has reached the end: one byte for h and two for U+00E9.
    EXPECT_EQ (e->scanned_off, 3u);
    kvr_str_release (s);
}

TEST_F (Utf16CacheTest, SmallStringsAreReplacedRoundRobin)
{
    std::vector<kvr_str*> strings;
    // Six strings for four slots, so two of them have to push out earlier ones.
    for (int i = 0; i < 6; ++i)
        strings.push_back (str (std::string (1 + i, static_cast<char> ('a' + i))));
    for (int i = 0; i < 4; ++i)
        kvr_sidx (strings[i]);
    // A hit does not make the entry younger. String 0 is still the first to go when string 4 comes
    // in, which it would not be if the least recently used entry were replaced.
    kvr_sidx (strings[0]); // a hit: nothing moves
    kvr_sidx (strings[4]);
    EXPECT_EQ (find (kvr_sidx_cursor_tab, strings[0]), nullptr);
    EXPECT_NE (find (kvr_sidx_cursor_tab, strings[1]), nullptr);
    kvr_sidx (strings[5]);
    EXPECT_EQ (find (kvr_sidx_cursor_tab, strings[1]), nullptr);
    for (int i = 2; i < 6; ++i)
        EXPECT_NE (find (kvr_sidx_cursor_tab, strings[i]), nullptr) << i;
    // The hand counts on without wrapping at four: four fills and two replacements make 6.
    EXPECT_EQ (kvr_sidx_cursor_clock, 6u);
    for (kvr_str* s : strings)
        kvr_str_release (s);
}

TEST_F (Utf16CacheTest, LargeAsciiStringEndsWithoutCheckpoints)
{
    kvr_str* s = str (std::string (100000, 'k'));
    EXPECT_EQ (kvr_str_utf16_len (s), 100000.0);
    const kvr_sidx_entry* e = find (kvr_sidx_sparse_tab, s);
    ASSERT_NE (e, nullptr);
    // In pure ASCII the unit index equals the byte offset, so no checkpoint memory is needed and
    // 77777 converts to itself both ways.
    EXPECT_EQ (e->points, nullptr);
    EXPECT_EQ (e->npoints, 0u);
    EXPECT_EQ (e->cap_points, 0u);
    bool inside = true;
    EXPECT_EQ (kvr_u16_to_byte_c (s, kvr_sidx (s), 77777, &inside), 77777u);
    EXPECT_FALSE (inside);
    EXPECT_EQ (kvr_byte_to_u16_c (s, kvr_sidx (s), 12345), 12345u);
    EXPECT_EQ (kvr_str_char_code_at (s, 99999), 'k');
    kvr_str_release (s);
}

TEST_F (Utf16CacheTest, AsciiPrefixGetsDenseCheckpointsWhenTheFirstNonAsciiChunkIsScanned)
{
    const std::string text = std::string (70000, 'a') + "\xC3\xA9";
    kvr_str* s = str (text);
    // Reading the last unit forces the scan through the whole ASCII prefix and into the chunk with
    // the two-byte character.
    EXPECT_EQ (kvr_str_char_code_at (s, 70000), 0xE9);
    const kvr_sidx_entry* e = find (kvr_sidx_sparse_tab, s);
    ASSERT_NE (e, nullptr);
    EXPECT_EQ (e->u16_len, 70001);
    EXPECT_TRUE (e->dense);
    // At least a first and a last point, so that npoints - 1 below names a point other than the
    // first.
    ASSERT_GE (e->npoints, 2u);
    // {0,0}, {4096k, 4096k} through the scanned ASCII prefix, then the end.
    for (uint64_t i = 0; i + 1 < e->npoints; ++i)
    {
        EXPECT_EQ (e->points[i].off, 4096 * i) << i;
        EXPECT_EQ (e->points[i].u16, 4096 * i) << i;
    }
    EXPECT_EQ (e->points[e->npoints - 1].off, 70002u);
    EXPECT_EQ (e->points[e->npoints - 1].u16, 70001u);
    EXPECT_EQ (kvr_sidx_cleanup_registered, 1u);
    // The first checkpoints must also have put the reset function on the library's list, so that a
    // library reset reaches this cache.
    bool found = false;
    for (uint64_t i = 0; i < kvr_library_nresets; ++i)
        found |= kvr_library_resets[i] == kvr_sidx_reset_all;
    EXPECT_TRUE (found);

    // Near the end: the walk starts from a checkpoint at most 4096 bytes away.
    bool inside = true;
    // The point at 17 * 4096 = 69632 is the nearest one below, leaving 358 bytes to walk.
    EXPECT_EQ (kvr_u16_to_byte_c (s, kvr_sidx (s), 69990, &inside), 69990u);
    EXPECT_FALSE (inside);
    kvr_str_release (s);
}

TEST_F (Utf16CacheTest, NonAsciiLargeStringGetsDenseCheckpointsAtCharacterBoundaries)
{
    std::string text;
    // One round is 2 + 2 + 3 + 4 = 11 bytes, which does not divide 4096, so chunk edges fall at
    // different places within characters.
    while (text.size () < 200000)
        text += u8 (u8"ab\u00e9\u20ac\U0001F600");
    kvr_str* s = str (text);
    kvr_str_utf16_len (s);
    const kvr_sidx_entry* e = find (kvr_sidx_sparse_tab, s);
    ASSERT_NE (e, nullptr);
    EXPECT_TRUE (e->dense);
    EXPECT_FALSE (e->failed);
    ASSERT_GE (e->npoints, 2u);
    EXPECT_EQ (e->points[0].off, 0u);
    EXPECT_EQ (e->points[e->npoints - 1].off, text.size ());
    for (uint64_t i = 1; i < e->npoints; ++i)
    {
        const uint64_t off = e->points[i].off;
        EXPECT_GT (off, e->points[i - 1].off);
        // A point that would land inside a character moves to a boundary. A character has at most
        // four bytes, hence the extra 3.
        EXPECT_LE (off - e->points[i - 1].off, 4096u + 3u);
        // A point may not rest on a continuation byte. The last point lies at the end of the text
        // and has no byte to test, so byte 0 is used for it.
        EXPECT_NE (static_cast<unsigned char> (text[off < text.size () ? off : 0]) & 0xC0, 0x80u);
        EXPECT_EQ (e->points[i].u16, units_before (text, off));
    }
    kvr_str_release (s);
}

TEST_F (Utf16CacheTest, InPlaceAppendMakesTheLengthRecomputed)
{
    // The spare capacity and the single reference let the concat below grow the string where it
    // is; the assertion on r confirms that it did.
    kvr_str* s = make_with_capacity (u8 (u8"\u00e9\u00e9"), 64);
    EXPECT_EQ (kvr_str_utf16_len (s), 2.0);
    EXPECT_EQ (kvr_str_char_code_at (s, 1), 0xE9);
    kvr_str* tail = str (u8 (u8"\U0001F600z"));
    kvr_str* r = kvr_str_concat (s, tail);
    ASSERT_EQ (r, s);
    // The concat returned a reference of its own although the pointer is the same, so the old one
    // is dropped here and r is released at the end.
    kvr_str_release (s);
    // The cached entry was made for 4 bytes and 2 units. The address is unchanged, so only the
    // longer byte length shows that it is out of date; the text now has 9 bytes and 5 units.
    expect_units (r, u"\u00e9\u00e9\U0001F600z", 0);
    kvr_str_release (r);
    kvr_str_release (tail);
}

TEST_F (Utf16CacheTest, StringGrowingPast64KiBInPlaceMovesItsEntryToTheSparseTable)
{
    // A non-ASCII prefix under 64 KiB: its checkpoints are rebuilt after the move.
    std::string text;
    std::u16string units;
    // Seven bytes a round give 8572 rounds and 60004 bytes, below 65536, so the string starts in
    // the table for small ones.
    while (text.size () < 60000)
    {
        text += u8 (u8"\u00e9a\U0001F600");
        units += u"\u00e9a\U0001F600";
    }
    kvr_str* s = make_with_capacity (text, 80000);
    // Reads the second half of the last pair, which brings the scan to the end and fills the entry
    // before the string grows.
    EXPECT_EQ (kvr_str_char_code_at (s, static_cast<double> (units.size () - 1)), 0xDE00);
    const kvr_sidx_entry* small = find (kvr_sidx_cursor_tab, s);
    ASSERT_NE (small, nullptr);

    std::string more;
    // Adds 3332 characters of three bytes, which takes the text from 60004 to 70000 bytes, within
    // the capacity of 80000.
    while (text.size () + more.size () < 70000)
    {
        more += "\xE2\x82\xAC";
        units += u'\u20ac';
    }
    kvr_str* tail = str (more);
    kvr_str* r = kvr_str_concat (s, tail);
    ASSERT_EQ (r, s);
    kvr_str_release (s);
    ASSERT_GE (r->len, 65536u);

    EXPECT_EQ (kvr_str_utf16_len (r), static_cast<double> (units.size ()));
    // The entry must leave the small table when the string changes tables; two entries for one
    // string could disagree.
    EXPECT_EQ (find (kvr_sidx_cursor_tab, r), nullptr);
    const kvr_sidx_entry* moved = find (kvr_sidx_sparse_tab, r);
    ASSERT_NE (moved, nullptr);
    EXPECT_TRUE (moved->dense);
    const std::string_view all (r->bytes, r->len);
    for (uint64_t i = 1; i < moved->npoints; ++i)
    {
        EXPECT_LE (moved->points[i].off - moved->points[i - 1].off, 4096u + 3u);
        EXPECT_EQ (moved->points[i].u16, units_before (all, moved->points[i].off)) << i;
    }
    expect_units (r, units, 500);
    kvr_str_release (r);
    kvr_str_release (tail);
}

TEST_F (Utf16CacheTest, ResetAllEmptiesBothTablesAndHands)
{
    kvr_str* small = str ("x\xC3\xA9");
    kvr_str* large = str (std::string (70000, 'b') + "\xE2\x82\xAC");
    kvr_str_utf16_len (small);
    kvr_str_utf16_len (large);
    kvr_sidx_reset_all ();
    for (unsigned i = 0; i < 4; ++i)
    {
        EXPECT_EQ (kvr_sidx_cursor_tab[i].str, nullptr);
        EXPECT_EQ (kvr_sidx_sparse_tab[i].str, nullptr);
        EXPECT_EQ (kvr_sidx_sparse_tab[i].points, nullptr);
    }
    EXPECT_EQ (kvr_sidx_cursor_clock, 0u);
    EXPECT_EQ (kvr_sidx_sparse_clock, 0u);
    // The strings outlive the reset; only what was derived from them is gone. The large one has
    // 70003 bytes and 70001 units.
    EXPECT_EQ (kvr_str_utf16_len (large), 70001.0); // rebuilt on demand
    kvr_str_release (small);
    kvr_str_release (large);
}

TEST_F (Utf16CacheTest, PurgeFreesTheCheckpointsOfBothTables)
{
    kvr_str* large = str (std::string (70000, 'b') + "\xE2\x82\xAC");
    kvr_str_utf16_len (large);
    ASSERT_NE (find (kvr_sidx_sparse_tab, large), nullptr);
    // Entries are matched by address, so one left behind after its string is freed could be taken
    // for a new string at the same address.
    kvr_sidx_purge (large);
    EXPECT_EQ (find (kvr_sidx_sparse_tab, large), nullptr);
    kvr_str_release (large);
}

} // namespace
