// String methods over UTF-8 text seen as UTF-16: searches, slice, substring,
// charAt, trims, split, pad and repeat, with indices over mixed-width text
// and the U+FFFD that stands in for half of a surrogate pair. Random cases
// are checked against a plain UTF-16 model of the same operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kvr_str_ops.h"
#include "string_test_support.h"
#include "support/case_name.h"
#include "trap_child.h"

namespace
{

using kvr_test::str;
using tevlo::test::CaseName;

// Runs the string operations on table rows and compares the resulting text, index or element list
// with values written out by hand, then repeats cuts, searches and unit splits on random text
// against std::u16string. Each value table has a case struct, a parameterised fixture that clears
// the index cache, and one test body shared by its rows. Results are mostly read through take,
// which also releases them, while the inputs stay with the test and are released at its end.
// Reference counts and pointer comparisons tell shared statics, fresh copies and the receiver
// itself apart.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();

// A u8 literal is made of char8_t, which does not convert to std::string, so its bytes are viewed
// as char and copied unchanged. A view built from a literal ends at the first NUL; rows that need
// a NUL use std::string with a length instead.
std::string u8 (std::u8string_view s)
{
    return {reinterpret_cast<const char*> (s.data ()), s.size ()};
}

// Three bytes in UTF-8 but one UTF-16 unit, so it can stand for either half of a pair without
// changing the unit count.
const std::string kFffd = u8 (u8"\uFFFD");
const std::string kGrin = u8 (u8"\U0001F600"); // two UTF-16 units, four bytes

// Copies by length, so a NUL inside the text does not end it.
std::string text_of (const kvr_str* s)
{
    return {s->bytes, static_cast<size_t> (s->len)};
}

// The text of a result, which the test then releases.
std::string take (kvr_str* s)
{
    std::string out = text_of (s);
    // The terminator lies just past len and is not counted in it. It is read before the release,
    // which may free the bytes.
    EXPECT_EQ (s->bytes[s->len], '\0');
    kvr_str_release (s);
    return out;
}

// The items are read but not released one by one; the only release made here is that of the array.
std::vector<std::string> take (kvr_arr* a)
{
    EXPECT_EQ (a->kind, static_cast<uint32_t> (KVR_ARR_STRING));
    std::vector<std::string> out;
    for (uint64_t i = 0; i < a->len; ++i)
        out.push_back (text_of (static_cast<const kvr_str*> (a->items[i].ptr)));
    kvr_arr_release (a);
    return out;
}

// Every case runs on a string that the cache has never seen.
class StringOpsTest : public ::testing::Test
{
  protected:
    // Clearing before and after keeps a result from depending on what an earlier test left in the
    // index cache.
    void SetUp () override { kvr_sidx_reset_all (); }
    void TearDown () override { kvr_sidx_reset_all (); }
};

// ---------------------------------------------------------------------------
// Cutting: slice, substring, charAt

struct CutCase
{
    const char* name;
    std::string text;
    // The cut with its indices already bound, so one test body serves functions that take
    // different parameters.
    std::function<kvr_str*(kvr_str*)> op;
    std::string expected;
};

class CutTable : public StringOpsTest, public ::testing::WithParamInterface<CutCase>
{
};

TEST_P (CutTable, GivesTheUtf16Cut)
{
    kvr_str* s = str (GetParam ().text);
    EXPECT_EQ (take (GetParam ().op (s)), GetParam ().expected);
    // The count is read once the result is gone, so a result that was the receiver with an added
    // reference would also leave 1. WholeSliceIsACopyNotTheReceiver rules that out for a full
    // slice.
    EXPECT_EQ (s->rc, 1) << "the receiver is borrowed";
    kvr_str_release (s);
}

// An omitted end becomes +Infinity, which clamps to the length. NaN could not serve as the
// default, because a NaN end counts as 0 and gives an empty slice.
auto slice (double a, double b = kInf)
{
    return [a, b] (kvr_str* s) { return kvr_str_slice (s, a, b); };
}
auto substring (double a, double b = kInf)
{
    return [a, b] (kvr_str* s) { return kvr_str_substring (s, a, b); };
}
auto char_at (double x)
{
    return [x] (kvr_str* s) { return kvr_str_char_at (s, x); };
}

// a, e-acute, U+1F600, b: UTF-16 units a | é | hi | lo | b.
const std::string kMixed = u8 (u8"a\u00E9\U0001F600b");

// In kMixed slice (1, 3) takes the e-acute and the high half, which becomes U+FFFD; substring (3,
// 1) swaps its indices and gives the same. On "abc" slice (-2) counts from the end, 3 - 2 = 1, and
// gives "bc", while substring turns a negative index into 0. charAt (5) lies past the 5 units
// although kMixed has 8 bytes, so it must be empty.
INSTANTIATE_TEST_SUITE_P (
    Cuts, CutTable,
    ::testing::Values (CutCase{"SliceNegativeStart", "abc", slice (-2), "bc"},
                       CutCase{"SliceReversedIsEmpty", "abc", slice (2, 1), ""},
                       CutCase{"SliceNegativeEnd", "abcdef", slice (1, -2), "bcd"},
                       CutCase{"SliceNaNStartIsZero", "abc", slice (kNaN, 2), "ab"},
                       CutCase{"SliceFractionsTruncate", "abcdef", slice (1.9, 3.9), "bc"},
                       CutCase{"SliceFarNegativeClampsToStart", "abc", slice (-99, 1), "a"},
                       CutCase{"SliceMinusInfinity", "abc", slice (-kInf), "abc"},
                       CutCase{"SliceEndNaNIsEmpty", "abc", slice (0, kNaN), ""},
                       CutCase{"SliceFirstHalfOfPair", kGrin, slice (0, 1), kFffd},
                       CutCase{"SliceSecondHalfOfPair", kGrin, slice (1), kFffd},
                       CutCase{"SliceWholePair", kGrin, slice (0, 2), kGrin},
                       CutCase{"SliceEndsInsidePair", kMixed, slice (1, 3), u8 (u8"\u00E9\uFFFD")},
                       CutCase{"SliceStartsInsidePair", kMixed, slice (3), u8 (u8"\uFFFDb")},
                       CutCase{"SliceBothEndsInsidePairs", kGrin + "x" + kGrin, slice (1, 4),
                               kFffd + "x" + kFffd},
                       CutCase{"SliceAfterPair", kMixed, slice (4), "b"},
                       CutCase{"SliceTwoByteCharacter", kMixed, slice (1, 2), u8 (u8"\u00E9")},
                       CutCase{"SubstringOrdersItsIndices", "abc", substring (2, 1), "b"},
                       CutCase{"SubstringClampsNegativeToZero", "abc", substring (-1, 2), "ab"},
                       CutCase{"SubstringClampsBeyondEnd", "abc", substring (1, 99), "bc"},
                       CutCase{"SubstringNaNIsZero", "abc", substring (2, kNaN), "ab"},
                       CutCase{"SubstringInsidePair", kMixed, substring (3, 1), u8 (u8"\u00E9\uFFFD")},
                       CutCase{"CharAtEndIsEmpty", "abc", char_at (3), ""},
                       CutCase{"CharAtNegativeFractionIsFirst", "abc", char_at (-0.5), "a"},
                       CutCase{"CharAtNaNIsFirst", "abc", char_at (kNaN), "a"},
                       CutCase{"CharAtNegativeIsEmpty", "abc", char_at (-1), ""},
                       CutCase{"CharAtHighHalf", kGrin, char_at (0), kFffd},
                       CutCase{"CharAtLowHalf", kGrin, char_at (1), kFffd},
                       CutCase{"CharAtPastPairIsEmpty", kGrin, char_at (2), ""},
                       CutCase{"CharAtTwoByte", kMixed, char_at (1), u8 (u8"\u00E9")},
                       CutCase{"CharAtAfterPair", kMixed, char_at (4), "b"},
                       CutCase{"CharAtBeyondUnitsButInsideBytes", kMixed, char_at (5), ""},
                       CutCase{"CharAtThreeByte", u8 (u8"x\u20ACy"), char_at (1), u8 (u8"\u20AC")}),
    CaseName{});

// Pointers are compared, not text: an empty cut and a cut of one ASCII byte are shared objects,
// even when taken from non-ASCII text. The results are not released here, which leaks nothing only
// as long as they are static.
TEST_F (StringOpsTest, SingleAsciiAndEmptyCutsAreStatics)
{
    kvr_str* s = str (kMixed);
    EXPECT_EQ (kvr_str_char_at (s, 0), kvr_str_ascii1 ('a'));
    EXPECT_EQ (kvr_str_char_at (s, 4), kvr_str_ascii1 ('b'));
    EXPECT_EQ (kvr_str_slice (s, 4, 5), kvr_str_ascii1 ('b'));
    EXPECT_EQ (kvr_str_slice (s, 2, 2), KVR_STR_STATIC (kvr_lit_empty));
    EXPECT_EQ (kvr_str_char_at (s, 9), KVR_STR_STATIC (kvr_lit_empty));
    kvr_str* ascii = str ("xyz");
    EXPECT_EQ (kvr_str_char_at (ascii, 1), kvr_str_ascii1 ('y'));
    kvr_str_release (ascii);
    kvr_str_release (s);
}

// The range covers the entire text, yet the result is a new string with its own count of 1.
// Padding that adds nothing behaves differently and returns the receiver.
TEST_F (StringOpsTest, WholeSliceIsACopyNotTheReceiver)
{
    kvr_str* s = str (kMixed);
    kvr_str* whole = kvr_str_slice (s, 0, kInf);
    EXPECT_NE (whole, s);
    EXPECT_EQ (whole->rc, 1);
    EXPECT_EQ (text_of (whole), kMixed);
    kvr_str_release (whole);
    kvr_str_release (s);
}

// ---------------------------------------------------------------------------
// Searches

struct SearchCase
{
    const char* name;
    std::string text;
    std::string search;
    // Returns a double so that unit indices, -1 for a missing text and the 1 or 0 of the yes-or-no
    // searches fit one table.
    std::function<double (kvr_str*, kvr_str*)> op;
    double expected;
};

class SearchTable : public StringOpsTest, public ::testing::WithParamInterface<SearchCase>
{
};

TEST_P (SearchTable, FindsTheUtf16Index)
{
    kvr_str* s = str (GetParam ().text);
    kvr_str* q = str (GetParam ().search);
    EXPECT_EQ (GetParam ().op (s, q), GetParam ().expected);
    kvr_str_release (q);
    kvr_str_release (s);
}

// Binds the start position. The other searches take none, so their rows name the function
// directly.
auto index_of (double position)
{
    return [position] (kvr_str* s, kvr_str* q) { return kvr_str_index_of (s, q, position); };
}
double last_index_of (kvr_str* s, kvr_str* q)
{
    return kvr_str_last_index_of (s, q);
}
double includes (kvr_str* s, kvr_str* q)
{
    return kvr_str_includes (s, q) ? 1 : 0;
}
double starts_with (kvr_str* s, kvr_str* q)
{
    return kvr_str_starts_with (s, q) ? 1 : 0;
}
double ends_with (kvr_str* s, kvr_str* q)
{
    return kvr_str_ends_with (s, q) ? 1 : 0;
}

// a, U+1F600, b, U+1F600: units a | hi lo | b | hi lo.
const std::string kTwoGrins = "a" + kGrin + "b" + kGrin;

// In kTwoGrins the pairs start at units 1 and 4, with b at 3. A search from 2 starts on a low
// half, so the first pair no longer matches and the answer is 4. The position is clamped to the
// length even for an empty search, hence 3 for position 99 in "abc". The NUL row must pass over
// the NUL at 1, which is followed by b, and match at 3, so the comparison has to go on beyond a
// NUL.
INSTANTIATE_TEST_SUITE_P (
    Searches, SearchTable,
    ::testing::Values (
        SearchCase{"EmptySearchAtClampedHighPosition", "abc", "", index_of (99), 3},
        SearchCase{"EmptySearchAtClampedLowPosition", "abc", "", index_of (-5), 0},
        SearchCase{"EmptySearchAtPositionInsidePair", kGrin, "", index_of (1), 1},
        SearchCase{"FirstMatch", "abcabc", "bc", index_of (0), 1},
        SearchCase{"MatchAtOrAfterPosition", "abcabc", "bc", index_of (2), 4},
        SearchCase{"MatchAtExactPosition", "abcabc", "bc", index_of (4), 4},
        SearchCase{"NoMatchAfterPosition", "abcabc", "bc", index_of (5), -1},
        SearchCase{"NaNPositionIsZero", "abc", "a", index_of (kNaN), 0},
        SearchCase{"LongerThanTextIsMissing", "ab", "abc", index_of (0), -1},
        SearchCase{"MatchAfterPairCountsTwoUnits", kTwoGrins, "b", index_of (0), 3},
        SearchCase{"PairFoundAtItsFirstUnit", kTwoGrins, kGrin, index_of (0), 1},
        SearchCase{"PositionOnSecondUnitSkipsThePair", kTwoGrins, kGrin, index_of (2), 4},
        SearchCase{"PositionOnFirstUnitFindsThePair", kTwoGrins, kGrin, index_of (1), 1},
        SearchCase{"SearchHoldingNul", std::string ("a\0b\0c", 5), std::string ("\0c", 2), index_of (0), 3},
        SearchCase{"ByteMatchMustBeWhole", u8 (u8"\u00E9\u00E8"), u8 (u8"\u00E8"), index_of (0), 1},
        SearchCase{"LastOccurrence", kTwoGrins, kGrin, last_index_of, 4},
        SearchCase{"LastOfRepeatedText", "aaaa", "aa", last_index_of, 2},
        SearchCase{"LastEmptySearchIsLength", kTwoGrins, "", last_index_of, 6},
        SearchCase{"LastLongerSearchIsMissing", "ab", "abc", last_index_of, -1},
        SearchCase{"LastNoMatch", "abc", "d", last_index_of, -1},
        SearchCase{"LastAtStart", u8 (u8"\u00E9xx"), u8 (u8"\u00E9"), last_index_of, 0},
        SearchCase{"IncludesEmpty", "", "", includes, 1},
        SearchCase{"IncludesPair", kMixed, kGrin, includes, 1},
        SearchCase{"IncludesMissing", kMixed, "ba", includes, 0},
        SearchCase{"StartsWithMultiByte", kMixed, u8 (u8"a\u00E9"), starts_with, 1},
        SearchCase{"StartsWithEmpty", "abc", "", starts_with, 1},
        SearchCase{"StartsWithLonger", "ab", "abc", starts_with, 0},
        SearchCase{"EndsWithPair", "x" + kGrin, kGrin, ends_with, 1},
        SearchCase{"EndsWithOtherText", "abc", "ab", ends_with, 0},
        SearchCase{"EndsWithLonger", "bc", "abc", ends_with, 0}),
    CaseName{});

// ---------------------------------------------------------------------------
// Trims

struct TrimCase
{
    const char* name;
    std::string text;
    std::string both;
    // Named after the side that is stripped: start is the text after trimming the beginning only,
    // so it keeps white space at the end. The field end is the reverse.
    std::string start;
    std::string end;
};

class TrimTable : public StringOpsTest, public ::testing::WithParamInterface<TrimCase>
{
};

TEST_P (TrimTable, StripsExactlyTheWhiteSpaceSet)
{
    const TrimCase& c = GetParam ();
    kvr_str* s = str (c.text);
    // The three trims run in turn on the same s, so none of them may alter it: a change made by
    // the first would show in the next two.
    EXPECT_EQ (take (kvr_str_trim (s)), c.both);
    EXPECT_EQ (take (kvr_str_trim_start (s)), c.start);
    EXPECT_EQ (take (kvr_str_trim_end (s)), c.end);
    kvr_str_release (s);
}

// Members take one, two or three bytes in UTF-8, so trimming has to step over whole characters
// from either side. U+FEFF and the line separators U+2028 and U+2029 belong to the set too.
const std::string kAllWhiteSpace = u8 (u8"\t\n\v\f\r \u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
                                       u8"\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF");

// Trimming stops at the first character outside the set: in the U+180E row the outer spaces go and
// the middle stays. The NUL row passes explicit lengths, as a plain literal would end at the NUL;
// its three bytes become one when both sides are trimmed and two when one side is.
INSTANTIATE_TEST_SUITE_P (
    Trims, TrimTable,
    ::testing::Values (TrimCase{"OnlyWhiteSpace", kAllWhiteSpace, "", "", ""},
                       TrimCase{"EveryMemberOnBothSides", kAllWhiteSpace + "a b" + kAllWhiteSpace, "a b",
                                "a b" + kAllWhiteSpace, kAllWhiteSpace + "a b"},
                       TrimCase{"NoBreakAndIdeographicSpace", u8 (u8"\u00A0x\u3000"), "x", u8 (u8"x\u3000"),
                                u8 (u8"\u00A0x")},
                       TrimCase{"NextLineIsNotWhiteSpace", u8 (u8"\u0085x\u0085"), u8 (u8"\u0085x\u0085"),
                                u8 (u8"\u0085x\u0085"), u8 (u8"\u0085x\u0085")},
                       TrimCase{"MongolianVowelSeparatorIsNot", u8 (u8" \u180E "), u8 (u8"\u180E"),
                                u8 (u8"\u180E "), u8 (u8" \u180E")},
                       // Same lead bytes as members of the set, but other characters.
                       TrimCase{"NeighboursOfTheSetStay", u8 (u8"\u00A1\u200B\u3001"),
                                u8 (u8"\u00A1\u200B\u3001"), u8 (u8"\u00A1\u200B\u3001"),
                                u8 (u8"\u00A1\u200B\u3001")},
                       TrimCase{"NulIsNotWhiteSpace", std::string (" \0 ", 3), std::string ("\0", 1),
                                std::string ("\0 ", 2), std::string (" \0", 2)},
                       TrimCase{"Empty", "", "", "", ""}),
    CaseName{});

// Even with nothing to strip the result is a new string, so s and t each have a count of 1. A
// result of one ASCII byte is the shared static instead, which is why the trimmed " q " is
// compared but not released.
TEST_F (StringOpsTest, TrimNeverReturnsTheReceiver)
{
    kvr_str* s = str ("nothing to strip");
    kvr_str* t = kvr_str_trim (s);
    EXPECT_NE (t, s);
    EXPECT_EQ (t->rc, 1);
    EXPECT_EQ (s->rc, 1);
    kvr_str_release (t);
    kvr_str* one = str (" q ");
    EXPECT_EQ (kvr_str_trim (one), kvr_str_ascii1 ('q'));
    kvr_str_release (one);
    kvr_str_release (s);
}

// ---------------------------------------------------------------------------
// split

struct SplitCase
{
    const char* name;
    std::string text;
    std::string separator;
    // Passed as a double and reduced like an unsigned 32-bit number: NaN and 4294967296 become 0,
    // so no element is returned, and -1 becomes 4294967295.
    double limit;
    std::vector<std::string> expected;
};

class SplitTable : public StringOpsTest, public ::testing::WithParamInterface<SplitCase>
{
};

TEST_P (SplitTable, GivesTheElements)
{
    const SplitCase& c = GetParam ();
    kvr_str* s = str (c.text);
    kvr_str* sep = str (c.separator);
    EXPECT_EQ (take (kvr_str_split_limit (s, sep, c.limit)), c.expected);
    // Both inputs are checked after the array has been released, so no piece may have left a
    // reference on them.
    EXPECT_EQ (s->rc, 1);
    EXPECT_EQ (sep->rc, 1);
    kvr_str_release (sep);
    kvr_str_release (s);
}

// 2^32 - 1, the largest value an unsigned 32-bit limit can hold. The next whole number already
// wraps to 0, as one of the rows shows.
constexpr double kNoLimit = 4294967295.0;

// An empty separator cuts between UTF-16 units, not characters: kMixed has 4 characters but gives
// 5 elements, and a limit of 1 can stop between the halves of a pair. An empty text gives one
// empty element with a real separator but no element with an empty one. In "a--b----c" two
// separators stand side by side, which yields the empty third element.
INSTANTIATE_TEST_SUITE_P (
    Splits, SplitTable,
    ::testing::Values (
        SplitCase{"TrailingSeparatorGivesEmptyLast", "a,b,", ",", kNoLimit, {"a", "b", ""}},
        SplitCase{"LeadingSeparatorGivesEmptyFirst", ",a", ",", kNoLimit, {"", "a"}},
        SplitCase{"EmptyTextNonEmptySeparator", "", ",", kNoLimit, {""}},
        SplitCase{"EmptyTextEmptySeparator", "", "", kNoLimit, {}},
        SplitCase{"LimitStopsEarly", "a,b,c", ",", 2, {"a", "b"}}, SplitCase{"LimitZero", "a,b", ",", 0, {}},
        SplitCase{"LimitNaNIsZero", "a,b", ",", kNaN, {}},
        SplitCase{"NegativeLimitWrapsToMaximum", "a,b", ",", -1, {"a", "b"}},
        SplitCase{"LimitTwoToTheThirtyTwoIsZero", "a,b", ",", 4294967296.0, {}},
        SplitCase{"LimitExactlyTheCount", "a,b", ",", 2, {"a", "b"}},
        SplitCase{"MultiByteSeparator", "a--b----c", "--", kNoLimit, {"a", "b", "", "c"}},
        SplitCase{"SeparatorLongerThanText", "ab", "abc", kNoLimit, {"ab"}},
        SplitCase{"NoMatch", u8 (u8"\u00E9t\u00E9"), ",", kNoLimit, {u8 (u8"\u00E9t\u00E9")}},
        SplitCase{"NonAsciiSeparator", u8 (u8"1\u00B72\u00B7"), u8 (u8"\u00B7"), kNoLimit, {"1", "2", ""}},
        SplitCase{"UnitsOfMixedText", kMixed, "", kNoLimit, {"a", u8 (u8"\u00E9"), kFffd, kFffd, "b"}},
        SplitCase{"UnitsOfPair", kGrin, "", kNoLimit, {kFffd, kFffd}},
        SplitCase{"LimitBetweenTheHalves", kGrin, "", 1, {kFffd}},
        SplitCase{"UnitsLimited", "abc", "", 2, {"a", "b"}}),
    CaseName{});

// The empty piece and the one-byte piece are the shared statics. The e-acute takes two bytes, so
// it is a new string held by the array alone, hence its count of 1.
TEST_F (StringOpsTest, SplitPiecesAreStaticsWherePossible)
{
    kvr_str* s = str (u8 (u8",x,\u00E9"));
    kvr_str* sep = str (",");
    kvr_arr* a = kvr_str_split (s, sep);
    ASSERT_EQ (a->len, 3u);
    EXPECT_EQ (a->items[0].ptr, KVR_STR_STATIC (kvr_lit_empty));
    EXPECT_EQ (a->items[1].ptr, kvr_str_ascii1 ('x'));
    EXPECT_EQ (static_cast<kvr_str*> (a->items[2].ptr)->rc, 1);
    kvr_arr_release (a);
    kvr_str_release (sep);
    kvr_str_release (s);
}

// ---------------------------------------------------------------------------
// pad and repeat

struct PadCase
{
    const char* name;
    std::string text;
    std::string filler;
    // The length wanted for the whole result in UTF-16 units, not the number of units to add.
    double max_length;
    std::string start;
    std::string end;
};

class PadTable : public StringOpsTest, public ::testing::WithParamInterface<PadCase>
{
};

TEST_P (PadTable, FillsToTheUtf16Length)
{
    const PadCase& c = GetParam ();
    kvr_str* s = str (c.text);
    kvr_str* f = str (c.filler);
    EXPECT_EQ (take (kvr_str_pad_start (s, f, c.max_length)), c.start);
    EXPECT_EQ (take (kvr_str_pad_end (s, f, c.max_length)), c.end);
    kvr_str_release (f);
    kvr_str_release (s);
}

// The fill is max_length minus the receiver's units, and the last copy of the filler is cut to
// fit. "abc" to 6 needs 3 units, so "12" gives "121". "x" to 4 also needs 3: one pair takes 2, and
// the high half of the next is written as U+FFFD. "ab" to 4.9 is taken as 4 and adds 2.
INSTANTIATE_TEST_SUITE_P (
    Pads, PadTable,
    ::testing::Values (
        PadCase{"ZeroFill", "5", "0", 3, "005", "500"},
        PadCase{"PartialFiller", "abc", "12", 6, "121abc", "abc121"},
        PadCase{"PairFillerCutToOneUnit", "x", kGrin, 2, kFffd + "x", "x" + kFffd},
        PadCase{"PairFillerWhole", "x", kGrin, 3, kGrin + "x", "x" + kGrin},
        PadCase{"PairFillerOneAndAHalf", "x", kGrin, 4, kGrin + kFffd + "x", "x" + kGrin + kFffd},
        PadCase{"PartialStopsBeforePair", "", "a" + kGrin, 2, "a" + kFffd, "a" + kFffd},
        PadCase{"ReceiverPairCountsTwoUnits", kGrin, "-", 3, "-" + kGrin, kGrin + "-"},
        PadCase{"FractionalLengthTruncates", "ab", "*", 4.9, "**ab", "ab**"},
        PadCase{"MultiByteFiller", "", u8 (u8"\u00E9\u20AC"), 5, u8 (u8"\u00E9\u20AC\u00E9\u20AC\u00E9"),
                u8 (u8"\u00E9\u20AC\u00E9\u20AC\u00E9")},
        PadCase{"OneByteResultIsStillPadded", "", "z", 1, "z", "z"}),
    CaseName{});

TEST_F (StringOpsTest, PadThatAddsNothingReturnsTheReceiver)
{
    kvr_str* s = str (kMixed); // 5 units
    kvr_str* f = str ("-");
    kvr_str* empty = str ("");
    // 5 is exactly the length of s and 4 is below it; NaN and the negative values also ask for no
    // fill. Each round releases r, so the count of s is back at 1 before the next.
    for (double n : {5.0, 4.0, -1.0, kNaN, -kInf})
    {
        kvr_str* r = kvr_str_pad_start (s, f, n);
        EXPECT_EQ (r, s) << n;
        kvr_str_release (r);
    }
    // An empty filler can add nothing, so even a length of 99 leaves s as it is.
    kvr_str* r = kvr_str_pad_end (s, empty, 99);
    EXPECT_EQ (r, s);
    // The test's own reference and the one returned as r. Releasing r is therefore required
    // although it is the same pointer as s.
    EXPECT_EQ (s->rc, 2);
    kvr_str_release (r);
    EXPECT_EQ (s->rc, 1);
    kvr_str_release (empty);
    kvr_str_release (f);
    kvr_str_release (s);
}

TEST_F (StringOpsTest, PadLongFillIsWholeCopies)
{
    kvr_str* s = str ("!");
    kvr_str* f = str ("abc");
    const std::string r = take (kvr_str_pad_start (s, f, 100001));
    // Asserted before the substr calls, since substr throws when its start lies past the end.
    ASSERT_EQ (r.size (), 100001u);
    EXPECT_EQ (r.substr (0, 6), "abcabc");
    // The fill is 100001 - 1 = 100000 units and 33333 copies of "abc" make 99999. Offset 99996 is
    // thus the start of the last whole copy, followed by the single "a" and the receiver.
    EXPECT_EQ (r.substr (99996), "abca!"); // 33333 copies, then one unit of filler
    kvr_str_release (f);
    kvr_str_release (s);
}

struct RepeatCase
{
    const char* name;
    std::string text;
    double count;
    std::string expected;
};

class RepeatTable : public StringOpsTest, public ::testing::WithParamInterface<RepeatCase>
{
};

TEST_P (RepeatTable, CopiesTheText)
{
    kvr_str* s = str (GetParam ().text);
    EXPECT_EQ (take (kvr_str_repeat (s, GetParam ().count)), GetParam ().expected);
    kvr_str_release (s);
}

// The count is truncated toward zero before its sign is judged, so -0.5 is a legal 0 while -1
// traps. An empty text accepts 1e300, as there is nothing to copy, but Infinity is refused even
// for it. Five copies are not a power of two, so a fill that doubles what it has written must end
// with a partial step.
INSTANTIATE_TEST_SUITE_P (
    Repeats, RepeatTable,
    ::testing::Values (RepeatCase{"Zero", "ab", 0, ""}, RepeatCase{"NaNIsZero", "ab", kNaN, ""},
                       RepeatCase{"NegativeFractionTruncatesToZero", "ab", -0.5, ""},
                       RepeatCase{"EmptyTextAnyCount", "", 1e300, ""}, RepeatCase{"Three", "ab", 3, "ababab"},
                       RepeatCase{"FractionTruncates", "ab", 2.9, "abab"}, RepeatCase{"Once", "x", 1, "x"},
                       RepeatCase{"NotAPowerOfTwo", u8 (u8"\u00E9"), 5,
                                  u8 (u8"\u00E9\u00E9\u00E9\u00E9\u00E9")},
                       RepeatCase{"Pair", kGrin, 2, kGrin + kGrin}),
    CaseName{});

// Repeat does not hand out the one-byte statics that slice and trim return: a single "x" comes
// back as a new string with a count of 1, and the caller releases it.
TEST_F (StringOpsTest, RepeatResultIsANewStringEvenForOneByte)
{
    kvr_str* s = str ("x");
    kvr_str* r = kvr_str_repeat (s, 1);
    EXPECT_NE (r, s);
    EXPECT_NE (r, kvr_str_ascii1 ('x'));
    EXPECT_EQ (r->rc, 1);
    kvr_str_release (r);
    kvr_str* big = kvr_str_repeat (s, 1000003);
    EXPECT_EQ (big->len, 1000003u);
    // Scans the whole result, so one byte other than x is found at any offset.
    EXPECT_EQ (std::string (big->bytes, big->len).find_first_not_of ('x'), std::string::npos);
    kvr_str_release (big);
    kvr_str_release (s);
}

// Host bytes are copied unchecked: a four-byte lead cut short by the end must
// not make any operation read or copy past the string.
TEST_F (StringOpsTest, TruncatedHostSequenceStaysInBounds)
{
    // 0xF0 leads a four-byte character, which is two units, but no byte follows it. The slice and
    // pad results below fit a text of three units held in two bytes.
    const uint8_t bytes[] = {'a', 0xF0};
    kvr_str* s = kvr_library_str_in (bytes, sizeof bytes);
    EXPECT_EQ (take (kvr_str_slice (s, 2, 3)), kFffd);
    EXPECT_EQ (take (kvr_str_slice (s, 0, 3)), "a\xF0");
    // Reading the unit at 1 gives the lone byte itself and not U+FFFD; the split into units below
    // gives the same byte as one element.
    EXPECT_EQ (take (kvr_str_char_at (s, 1)), "\xF0");
    kvr_str* none = str ("");
    EXPECT_EQ (take (kvr_str_split (s, none)), (std::vector<std::string>{"a", "\xF0"}));
    kvr_str* x = str ("x");
    // Going from 1 unit to 4 needs 3, which s supplies exactly: one for a and two for 0xF0. One
    // whole copy is added, and that is only 2 bytes.
    EXPECT_EQ (take (kvr_str_pad_end (x, s, 4)), "xa\xF0");
    EXPECT_EQ (kvr_str_index_of (s, x, 2), -1);
    // A continuation byte on its own starts no character and counts no units. As filler it could
    // never reach the wanted length, so the pad returns x as it does for an empty filler.
    const uint8_t continuation[] = {0x80};
    kvr_str* no_units = kvr_library_str_in (continuation, sizeof continuation);
    kvr_str* same = kvr_str_pad_start (x, no_units, 3);
    EXPECT_EQ (same, x);
    // Drops the reference the pad added to x; the release of x below drops the test's own.
    kvr_str_release (same);
    kvr_str_release (no_units);
    kvr_str_release (x);
    kvr_str_release (none);
    kvr_str_release (s);
}

// ---------------------------------------------------------------------------
// Traps

struct TrapCase
{
    const char* name;
    // Makes its own strings and releases none of them, because the call under test is not expected
    // to return.
    std::function<void ()> body;
    const char* message;
    const char* code;
};

class StringOpsTraps : public ::testing::TestWithParam<TrapCase>
{
};

TEST_P (StringOpsTraps, DeliverTheRecordAndAbort)
{
    constexpr const char kEntry[] = "kv_string_ops_probe";
    const TrapCase& c = GetParam ();
    kvr_test::expect_entry_trap (kEntry, c.body, c.message, c.code);
}

const char kInvalidCount[] = "kavric: RangeError: Invalid count value\n";
const char kOom[] = "kavric: out of memory\n";

// A negative or infinite count is a RangeError with KV4014, while a finite count whose result is
// too large ends as out of memory with KV4017. An infinite pad length is also out of memory, not a
// RangeError. The pad row starts from 2^62 and uses nextafter for the next double, 1024 higher,
// since adding 1 would be lost in rounding.
INSTANTIATE_TEST_SUITE_P (
    Traps, StringOpsTraps,
    ::testing::Values (
        TrapCase{"RepeatNegative", [] { kvr_str_repeat (str ("ab"), -1); }, kInvalidCount, "KV4014"},
        TrapCase{"RepeatInfinity", [] { kvr_str_repeat (str ("ab"), kInf); }, kInvalidCount, "KV4014"},
        TrapCase{"RepeatEmptyInfinity", [] { kvr_str_repeat (str (""), kInf); }, kInvalidCount, "KV4014"},
        TrapCase{"RepeatMinusInfinity", [] { kvr_str_repeat (str ("ab"), -kInf); }, kInvalidCount, "KV4014"},
        TrapCase{"RepeatPastTheSizeRange", [] { kvr_str_repeat (str ("ab"), 9223372036854775808.0); }, kOom,
                 "KV4017"},
        TrapCase{"RepeatHugeFiniteCount", [] { kvr_str_repeat (str ("a"), 1e300); }, kOom, "KV4017"},
        TrapCase{"PadPastTwoToTheSixtyTwo",
                 []
                 { kvr_str_pad_start (str ("a"), str ("b"), std::nextafter (4611686018427387904.0, kInf)); },
                 kOom, "KV4017"},
        TrapCase{"PadEndInfinity", [] { kvr_str_pad_end (str ("a"), str ("b"), kInf); }, kOom, "KV4017"}),
    CaseName{});

// ---------------------------------------------------------------------------
// Random mixed text against a UTF-16 model

std::u16string to_u16 (const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size ();)
    {
        // Made unsigned first: where char is signed, a byte such as 0xC3 would be negative and
        // pass the test for ASCII.
        const auto b = static_cast<unsigned char> (s[i]);
        // The lead byte alone gives the length: 0xC3 means 2, 0xE2 means 3 and 0xF0 means 4. Only
        // well-formed text may be passed in, as the continuation bytes are read without a check
        // against the end.
        const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // Keeps the payload bits of the lead byte; the loop adds six for each further byte. For C3
        // A9 this is 3, then (3 << 6) | 0x29 = 0xE9.
        uint32_t c = n == 1 ? b : n == 2 ? b & 0x1Fu : n == 3 ? b & 0x0Fu : b & 0x07u;
        for (size_t k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char> (s[i + k]) & 0x3Fu);
        if (c >= 0x10000)
        {
            // U+1F600 less 0x10000 is 0xF600. Its upper bits, 0x3D, give 0xD83D and its low ten,
            // 0x200, give 0xDE00. The low half can use c directly because 0x10000 has no bits
            // among the lowest ten.
            out += static_cast<char16_t> (0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t> (0xDC00 + (c & 0x3FF));
        }
        else
        {
            out += static_cast<char16_t> (c);
        }
        i += n;
    }
    return out;
}

// UTF-16 to UTF-8 with every lone surrogate written as U+FFFD.
std::string from_u16 (const std::u16string& u)
{
    std::string out;
    // Encodes one code point in one to four bytes. Pairs are joined and lone halves replaced
    // before the call, so no surrogate value reaches it. U+20AC, for example, takes the three-byte
    // branch and becomes E2 82 AC.
    auto put = [&out] (uint32_t c)
    {
        if (c < 0x80)
        {
            out += static_cast<char> (c);
        }
        else if (c < 0x800)
        {
            out += static_cast<char> (0xC0 | (c >> 6));
            out += static_cast<char> (0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += static_cast<char> (0xE0 | (c >> 12));
            out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char> (0x80 | (c & 0x3F));
        }
        else
        {
            out += static_cast<char> (0xF0 | (c >> 18));
            out += static_cast<char> (0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char> (0x80 | (c & 0x3F));
        }
    };
    for (size_t i = 0; i < u.size (); ++i)
    {
        const char16_t c = u[i];
        // The bound is tested before u[i + 1] is read, so a high half at the very end of a cut
        // goes to the other branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size () && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF)
        {
            put (0x10000 + ((static_cast<uint32_t> (c) - 0xD800) << 10) + (u[i + 1] - 0xDC00u));
            // The low half was used up with the high one. Without this step it would be written
            // again as U+FFFD.
            ++i;
        }
        else
        {
            put (c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
        }
    }
    return out;
}

// The parameter chars counts pieces, which take one to four bytes and one or two units each. Every
// piece is well-formed, as to_u16 needs, and the small choice makes short needles likely to occur.
std::string random_text (std::mt19937& rng, size_t chars)
{
    static const std::string kPieces[] = {
        "a", "b", ",", u8 (u8"\u00E9"), u8 (u8"\u20AC"), kGrin, u8 (u8"\U00010348")};
    // The distribution includes both ends, hence the - 1.
    std::uniform_int_distribution<size_t> pick (0, std::size (kPieces) - 1);
    std::string s;
    for (size_t i = 0; i < chars; ++i)
        s += kPieces[pick (rng)];
    return s;
}

// Small strings and one past 64 KiB (checkpointed in the cache), each cut and
// searched at random UTF-16 positions.
TEST_F (StringOpsTest, RandomCutsAndSearchesMatchTheUtf16Model)
{
    // The fixed seed repeats the same texts and positions on each run, so a failure can be
    // reproduced.
    std::mt19937 rng (20261219);
    for (size_t chars : {1u, 3u, 17u, 200u, 30000u})
    {
        const std::string text = random_text (rng, chars);
        const std::u16string u = to_u16 (text);
        // The seven pieces average 16 / 7 bytes, so 30000 of them come to about 68500 bytes. A
        // change to the pieces could bring the text under the threshold, and the assertion would
        // show it.
        if (chars == 30000u)
        {
            // Braced: the assertion expands to an if/else of its own.
            ASSERT_GE (text.size (), KVR_SIDX_SPARSE_MIN) << "meant for the checkpointed table";
        }
        kvr_str* s = str (text);
        // Reaches two units beyond either end, so clamping below 0 and above the length is covered
        // too.
        std::uniform_int_distribution<int64_t> pos (-2, static_cast<int64_t> (u.size ()) + 2);
        for (int round = 0; round < 60; ++round)
        {
            const int64_t a = pos (rng);
            const int64_t b = pos (rng);
            // The model has to clamp by itself, since u16string::substr throws for a start past
            // the end. The substring under test gets the raw a and b and must do its own clamping.
            const auto ua =
                static_cast<size_t> (std::clamp<int64_t> (a, 0, static_cast<int64_t> (u.size ())));
            const auto ub =
                static_cast<size_t> (std::clamp<int64_t> (b, 0, static_cast<int64_t> (u.size ())));
            // Reversed indices are swapped, so the smaller one is the start and the difference is
            // the length.
            const std::string sub =
                from_u16 (u.substr (std::min (ua, ub), std::max (ua, ub) - std::min (ua, ub)));
            ASSERT_EQ (take (kvr_str_substring (s, static_cast<double> (a), static_cast<double> (b))), sub)
                << chars << " chars, " << a << ".." << b;
            // After clamping, ua may equal the length, where no unit stands; charAt must then give
            // an empty string.
            const std::string at = ua < u.size () ? from_u16 (u.substr (ua, 1)) : "";
            ASSERT_EQ (take (kvr_str_char_at (s, static_cast<double> (ua))), at) << ua;
            // The code is the raw unit: half of a pair gives its surrogate value here, not 0xFFFD.
            if (ua < u.size ())
            {
                // Braced: the assertion expands to an if/else of its own.
                ASSERT_EQ (kvr_str_char_code_at (s, static_cast<double> (ua)), static_cast<double> (u[ua]));
            }

            // One and two pieces by turns. A needle is made of whole characters, so it cannot
            // match from the middle of a pair.
            const std::string needle = random_text (rng, 1 + round % 2);
            kvr_str* q = str (needle);
            const size_t found = u.find (to_u16 (needle), ua);
            EXPECT_EQ (kvr_str_index_of (s, q, static_cast<double> (ua)),
                       found == std::u16string::npos ? -1.0 : static_cast<double> (found))
                << ua << " in " << chars;
            const size_t last = u.rfind (to_u16 (needle));
            EXPECT_EQ (kvr_str_last_index_of (s, q),
                       last == std::u16string::npos ? -1.0 : static_cast<double> (last));
            kvr_str_release (q);
        }
        kvr_str_release (s);
    }
}

TEST_F (StringOpsTest, SplitIntoUnitsMatchesTheUtf16Model)
{
    std::mt19937 rng (7);
    const std::string text = random_text (rng, 300);
    const std::u16string u = to_u16 (text);
    kvr_str* s = str (text);
    kvr_str* none = str ("");
    const std::vector<std::string> parts = take (kvr_str_split (s, none));
    // Asserted before the loop, so that parts[i] exists for each unit of u.
    ASSERT_EQ (parts.size (), u.size ());
    for (size_t i = 0; i < u.size (); ++i)
        ASSERT_EQ (parts[i], from_u16 (u.substr (i, 1))) << i;
    kvr_str_release (none);
    kvr_str_release (s);
}

} // namespace
