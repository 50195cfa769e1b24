// URI encoding and decoding (the kept sets, escapes of UTF-8 bytes, every
// kind of malformed escape and the URIError it throws), the well-formedness
// pair, a boolean's text, the character at a UTF-16 index and fromCharCode
// over numbers and typed arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "array_test_support.h"
#include "kvr_error.h"
#include "kvr_uri.h"
#include "support/case_name.h"

namespace
{

using tevlo::test::CaseName;
using namespace arrays_test;

// NaN and infinity are passed below both as an index and as a character code, where they take
// different routes: as an index NaN counts as 0 and infinity lies past the end, while as a code
// both become 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();

// ---- encoding ---------------------------------------------------------------

struct EncodeCase
{
    const char* name;
    // A std::string rather than a C string, because one case holds a NUL byte and its length must
    // count it.
    std::string input;
    std::string uri;       // encodeURI
    std::string component; // encodeURIComponent
};

class UriEncode : public testing::TestWithParam<EncodeCase>
{
};

// Runs one input through encodeURI and both component encoders. The two component functions are
// separate entry points that must agree, so they share one expected text.
TEST_P (UriEncode, EscapesEveryByteOutsideTheKeptSet)
{
    const EncodeCase& c = GetParam ();
    kvr_str* s = str (c.input);
    kvr_str* uri = kvr_encode_uri (s);
    kvr_str* component = kvr_encode_uri_component (s);
    kvr_str* second = kvr_str_encode_uri_component (s);
    EXPECT_EQ (text_of (uri), c.uri);
    EXPECT_EQ (text_of (component), c.component);
    EXPECT_EQ (text_of (second), c.component);
    for (kvr_str* r : {uri, component, second})
    {
        // The terminator sits just past the counted length, so a text comparison alone would not
        // notice that it is missing.
        EXPECT_EQ (r->bytes[r->len], '\0');
        kvr_str_release (r);
    }
    // Holds for both kinds of result. A fresh string leaves the input's count alone, and an input
    // handed back unescaped gained one reference that the loop has just dropped. A count other
    // than 1 means a leaked or doubly dropped reference.
    EXPECT_EQ (s->rc, 1);
    kvr_str_release (s);
}

// Escapes are made per UTF-8 byte, with upper-case hex: U+00E9 is stored as C3 A9 and becomes
// %C3%A9. The reserved row is where the two encoders differ, as encodeURI keeps those characters
// and the component form escapes them. A percent sign is itself escaped, so "100%" gives "100%25"
// and encoding a text twice does not give the same result as encoding it once.
INSTANTIATE_TEST_SUITE_P (
    Uri, UriEncode,
    testing::Values (
        EncodeCase{"QueryText", "a/b?c=d", "a/b?c=d", "a%2Fb%3Fc%3Dd"},
        EncodeCase{"TwoByteCharacter", "\xC3\xA9", "%C3%A9", "%C3%A9"},
        EncodeCase{"Space", " ", "%20", "%20"},
        EncodeCase{"Unreserved", "AZaz09-_.!~*'()", "AZaz09-_.!~*'()", "AZaz09-_.!~*'()"},
        EncodeCase{"Reserved", ";/?:@&=+$,#", ";/?:@&=+$,#", "%3B%2F%3F%3A%40%26%3D%2B%24%2C%23"},
        EncodeCase{"PercentAndBrackets", "100%[]", "100%25%5B%5D", "100%25%5B%5D"},
        EncodeCase{"ControlBytesAndNul", std::string ("\x00\x1F\x7F", 3), "%00%1F%7F", "%00%1F%7F"},
        EncodeCase{"ThreeAndFourByteCharacters", "\xE2\x82\xAC\xF0\x9F\x98\x80", "%E2%82%AC%F0%9F%98%80",
                   "%E2%82%AC%F0%9F%98%80"},
        EncodeCase{"OtherPunctuation", "\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D",
                   "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        EncodeCase{"Empty", "", "", ""}),
    CaseName{});

TEST (UriEncodeIdentity, TextNeedingNoEscapeComesBackItselfWithOneMoreReference)
{
    kvr_str* s = str ("a/b?c=d");
    // The slash, question mark and equals sign are kept by encodeURI, so there is nothing to
    // escape and no copy is made. The caller owns the returned reference and must release it even
    // though the pointer equals the input.
    kvr_str* uri = kvr_encode_uri (s);
    EXPECT_EQ (uri, s);
    EXPECT_EQ (s->rc, 2);
    kvr_str_release (uri);
    kvr_str* lit = KVR_STR_STATIC (kvr_lit_true);
    EXPECT_EQ (kvr_encode_uri_component (lit), lit);
    // A static string carries the count -1, which stays as it is when the string is handed back.
    EXPECT_EQ (lit->rc, -1);
    kvr_str_release (s);
}

TEST (UriEncodeIdentity, ALargeResultMayReuseTheSpareBlock)
{
    kvr_str* big = kvr_str_alloc_raw (0, 2000);
    big->bytes[0] = '\0';
    // Read before the release, since big must not be touched afterwards, and read from the string
    // rather than taken to be 2000.
    const uint64_t cap = big->cap;
    kvr_str_release (big); // becomes the spare block
    ASSERT_NE (kvr_str_spare, nullptr);
    // Each space grows to three bytes, so 600 spaces need 1800, which fits the block of at least
    // 2000 set aside above.
    const std::string spaces (600, ' ');
    kvr_str* s = str (spaces);
    kvr_str* out = kvr_encode_uri_component (s);
    EXPECT_EQ (out->len, 1800u);
    // The matching capacity is the sign of reuse: a string of 1800 bytes reports the capacity of
    // the released block.
    EXPECT_EQ (out->cap, cap);
    EXPECT_EQ (text_of (out).substr (0, 6), "%20%20");
    kvr_str_release (out);
    kvr_str_release (s);
}

// 700 bytes of text, then tail (appended: GCC 12 misreports -Wrestrict on
// string +).
std::string long_then (const char* tail)
{
    std::string s (700, 'x');
    s.append (tail);
    return s;
}

// ---- decoding ---------------------------------------------------------------

struct DecodeCase
{
    const char* name;
    std::string input;
    // When true, output is not looked at and the decoder has to return null.
    bool malformed;
    std::string output;
};

class UriDecode : public testing::TestWithParam<DecodeCase>
{
};

// The _try form reports malformed text by null alone and leaves no exception pending, unlike
// kvr_str_decode_uri_component, which throws. A malformed escape anywhere refuses the whole text,
// so no decoded prefix is handed out.
TEST_P (UriDecode, DecodesWholeEscapedCharactersOrRefusesTheText)
{
    const DecodeCase& c = GetParam ();
    kvr_str* s = str (c.input);
    kvr_str* out = kvr_str_decode_uri_component_try (s);
    if (c.malformed)
    {
        EXPECT_EQ (out, nullptr);
        EXPECT_FALSE (kvr_exc_pending ());
    }
    else
    {
        // An assertion that ends the test here, because the lines below dereference out.
        ASSERT_NE (out, nullptr);
        EXPECT_EQ (text_of (out), c.output);
        EXPECT_EQ (out->bytes[out->len], '\0');
        // Decoding gives a new string even for "plain" and the empty text, where nothing changes.
        // The encoders differ in this: they return the input itself when no escape is needed.
        EXPECT_NE (out, s);
        EXPECT_EQ (out->rc, 1);
        kvr_str_release (out);
    }
    kvr_str_release (s);
}

// The accepted rows sit on the edges of UTF-8: C2 80 is U+0080, E0 A0 80 is U+0800, ED 9F BF is
// U+D7FF, EE 80 80 is U+E000 and F4 8F BF BF is U+10FFFF. Their refused neighbours are one step
// outside: C1 BF is overlong, ED A0 80 would be U+D800 and F4 90 80 80 would be U+110000. Each
// byte of a character has to be escaped, so %C3 followed by a raw A9 byte is refused although the
// bytes together would form U+00E9.
INSTANTIATE_TEST_SUITE_P (
    Uri, UriDecode,
    testing::Values (
        DecodeCase{"Ascii", "%41", false, "A"},
        DecodeCase{"LowerCaseHex", "%e2%82%ac", false, "\xE2\x82\xAC"},
        DecodeCase{"MixedCaseHex", "%C3%a9", false, "\xC3\xA9"},
        DecodeCase{"NulAndPercent", "%00%25", false, std::string ("\0%", 2)},
        DecodeCase{"ReservedAreDecoded", "%2F%3F%23", false, "/?#"},
        DecodeCase{"FourByteCharacter", "%F0%9F%98%80", false, "\xF0\x9F\x98\x80"},
        DecodeCase{"SmallestTwoByte", "%C2%80", false, "\xC2\x80"},
        DecodeCase{"SmallestThreeByte", "%E0%A0%80", false, "\xE0\xA0\x80"},
        DecodeCase{"LastBeforeSurrogates", "%ED%9F%BF", false, "\xED\x9F\xBF"},
        DecodeCase{"FirstAfterSurrogates", "%EE%80%80", false, "\xEE\x80\x80"},
        DecodeCase{"SmallestFourByte", "%F0%90%80%80", false, "\xF0\x90\x80\x80"},
        DecodeCase{"LargestScalar", "%F4%8F%BF%BF", false, "\xF4\x8F\xBF\xBF"},
        DecodeCase{"LiteralTextAndCharactersKept", "a+b \xC3\xA9%41", false,
                   "a+b \xC3\xA9"
                   "A"},
        DecodeCase{"NoPercent", "plain", false, "plain"}, DecodeCase{"Empty", "", false, ""},
        DecodeCase{"OverlongTwoByte", "%C0%80", true, ""}, DecodeCase{"OverlongC1", "%C1%BF", true, ""},
        DecodeCase{"OverlongThreeByte", "%E0%80%80", true, ""},
        DecodeCase{"OverlongFourByte", "%F0%80%80%80", true, ""},
        DecodeCase{"Surrogate", "%ED%A0%80", true, ""},
        DecodeCase{"BeyondLargestScalar", "%F4%90%80%80", true, ""},
        DecodeCase{"LeadF5", "%F5%80%80%80", true, ""}, DecodeCase{"LoneContinuation", "%80", true, ""},
        DecodeCase{"Truncated", "%E2%82", true, ""}, DecodeCase{"LiteralContinuation", "%E2%82A", true, ""},
        DecodeCase{"RawContinuationByte", "%C3\xA9", true, ""},
        DecodeCase{"ContinuationNotEscaped", "%C2%41", true, ""},
        DecodeCase{"LeadAsContinuation", "%C2%C2%80", true, ""}, DecodeCase{"OneHexDigit", "%4", true, ""},
        DecodeCase{"BareAtEnd", "abc%", true, ""}, DecodeCase{"NotHex", "%G1", true, ""},
        DecodeCase{"SecondNotHex", "%1G", true, ""},
        DecodeCase{"LateMalformedAfterLongPrefix", long_then ("%ZZ"), true, ""}),
    CaseName{});

TEST (UriDecodeErrors, MalformedTextThrowsAUriErrorOfClassError)
{
    // A three-byte lead with one continuation byte: the text ends before the character does.
    kvr_str* s = str ("%E2%82");
    EXPECT_EQ (kvr_str_decode_uri_component (s), nullptr);
    ASSERT_TRUE (kvr_exc_pending ());
    kvr_exc_cell* cell = kvr_exc_current_cell ();
    // The cast of the cell's value below is valid only for an object exception, so the kind is
    // asserted first.
    ASSERT_EQ (cell->kind, static_cast<uint32_t> (KVR_EXC_OBJECT));
    auto* e = static_cast<kvr_error*> (cell->value);
    // The thrown object has the class id of plain Error; that it is a URIError shows in its text,
    // checked next.
    EXPECT_EQ (e->vt->id, kvr_error_vts[KVR_ERROR].id);
    EXPECT_EQ (take_error (), "URIError: URI malformed");
    kvr_str_release (s);
}

TEST (UriDecodeErrors, WellFormedTextThrowsNothing)
{
    // An escape takes exactly two hex digits, so the b after %41 stays literal although it is a
    // hex digit too.
    kvr_str* s = str ("%41b");
    kvr_str* out = kvr_str_decode_uri_component (s);
    EXPECT_FALSE (kvr_exc_pending ());
    EXPECT_EQ (text_of (out), "Ab");
    kvr_str_release (out);
    kvr_str_release (s);
}

// ---- well-formedness and boolean text ---------------------------------------

TEST (WellFormed, EveryStringIsWellFormedAndToWellFormedIsTheStringItself)
{
    // U+1F600 needs a surrogate pair in UTF-16, which makes it the character to try here: a proper
    // pair counts as well formed.
    kvr_str* s = str ("\xF0\x9F\x98\x80");
    EXPECT_TRUE (kvr_str_is_well_formed (s));
    kvr_str* w = kvr_str_to_well_formed (s);
    // No copy is made; the same string comes back with a second reference, which is why both w and
    // s are released.
    EXPECT_EQ (w, s);
    EXPECT_EQ (s->rc, 2);
    kvr_str_release (w);
    kvr_str_release (s);
    kvr_str* lit = KVR_STR_STATIC (kvr_lit_fffd);
    EXPECT_EQ (kvr_str_to_well_formed (lit), lit);
    EXPECT_EQ (lit->rc, -1);
}

TEST (BoolText, IsTheStaticTrueOrFalse)
{
    // Pointers are compared, not text: the result is the shared static string, so no allocation is
    // involved.
    EXPECT_EQ (kvr_bool_to_scrstr (true), KVR_STR_STATIC (kvr_lit_true));
    EXPECT_EQ (kvr_bool_to_scrstr (false), KVR_STR_STATIC (kvr_lit_false));
    EXPECT_EQ (text_of (kvr_bool_to_scrstr (false)), "false");
}

// ---- the character at an index ---------------------------------------------

struct CpAtCase
{
    const char* name;
    std::string text;
    // Counts UTF-16 units, not bytes or characters, and is a double so that fractions, NaN and
    // infinity can be passed.
    double index;
    std::string expect;
};

class CodePointAt : public testing::TestWithParam<CpAtCase>
{
};

TEST_P (CodePointAt, GivesTheWholeCharacterCoveringTheIndex)
{
    const CpAtCase& c = GetParam ();
    kvr_str* s = str (c.text);
    kvr_str* ch = kvr_str_cp_at (s, c.index);
    EXPECT_EQ (text_of (ch), c.expect);
    // The length of the expected text tells which kind of string must come back: the static empty
    // one for an index out of range, the shared one-byte string for ASCII, and otherwise a new
    // string with one reference.
    if (c.expect.empty ())
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_EQ (ch, KVR_STR_STATIC (kvr_lit_empty));
    }
    else if (c.expect.size () == 1)
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_EQ (ch, kvr_str_ascii1 (static_cast<unsigned char> (c.expect[0])));
    }
    else
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_EQ (ch->rc, 1);
    }
    kvr_str_release (ch);
    kvr_str_release (s);
}

// U+1F600: four bytes in UTF-8, two units in UTF-16.
const std::string kSmile = "\xF0\x9F\x98\x80";

// In the text a, U+1F600, b the units are a at 0, the pair at 1 and 2, and b at 3, so index 3
// gives "b". Either half of a pair gives the whole character. The index is cut towards zero before
// the range check: 2.9 becomes 2, and -0.5 becomes 0 and gives "a", while -1 is out of range and
// gives the empty string. Some literals are split because a hex escape would swallow a following
// letter such as b.
INSTANTIATE_TEST_SUITE_P (
    Strings, CodePointAt,
    testing::Values (CpAtCase{"SupplementaryAtFirstUnit", kSmile, 0, kSmile},
                     CpAtCase{"SupplementaryAtSecondUnit", kSmile, 1, kSmile},
                     CpAtCase{"PastASupplementary", kSmile, 2, ""},
                     CpAtCase{"AsciiAfterSupplementary",
                              "a\xF0\x9F\x98\x80"
                              "b",
                              3, "b"},
                     CpAtCase{"TwoByte", "x\xC3\xA9", 1, "\xC3\xA9"},
                     CpAtCase{"ThreeByte",
                              "\xE2\x82\xAC"
                              "x",
                              0, "\xE2\x82\xAC"},
                     CpAtCase{"AsciiAfterThreeByte",
                              "\xE2\x82\xAC"
                              "x",
                              1, "x"},
                     CpAtCase{"Ascii", "abc", 1, "b"}, CpAtCase{"NaNIsZero", "abc", kNaN, "a"},
                     CpAtCase{"Truncated", "abc", 2.9, "c"},
                     CpAtCase{"SmallNegativeTruncatesToZero", "abc", -0.5, "a"},
                     CpAtCase{"Negative", "abc", -1, ""}, CpAtCase{"AtTheEnd", "abc", 3, ""},
                     CpAtCase{"Infinity", "abc", kInf, ""}, CpAtCase{"Empty", "", 0, ""}),
    CaseName{});

// ---- fromCharCode -------------------------------------------------------------

struct UnitsCase
{
    const char* name;
    std::vector<double> units;
    std::string expect;
};

class FromCharCode : public testing::TestWithParam<UnitsCase>
{
};

// The same units go in once as an array of numbers and once as a typed array, and both must give
// the same text.
TEST_P (FromCharCode, PairsSurrogatesAndReplacesLoneOnes)
{
    const UnitsCase& c = GetParam ();
    kvr_arr* numbers = f64_array (c.units);
    kvr_str* from_arr = kvr_str_from_char_code (numbers);
    EXPECT_EQ (text_of (from_arr), c.expect);
    kvr_str_release (from_arr);
    kvr_arr_release (numbers);

    // Elements are F64 so that values such as 65.9, -1 and NaN reach the conversion as they are;
    // an integer element could not hold them.
    kvr_bytes* typed = kvr_bytes_new (KVR_BYTES_F64, static_cast<double> (c.units.size ()));
    for (size_t i = 0; i < c.units.size (); ++i)
        kvr_bytes_set (typed, static_cast<double> (i), c.units[i]);
    kvr_str* from_typed = kvr_str_from_char_code_bytes (typed);
    EXPECT_EQ (text_of (from_typed), c.expect);
    kvr_str_release (from_typed);
    kvr_bytes_release (typed);
}

const std::string kFffd = "\xEF\xBF\xBD";

// A pair joins as 0x10000 + (0xD83D - 0xD800) * 0x400 + (0xDE00 - 0xDC00) = 0x1F600. In
// HighHighLow the first high unit has no partner and becomes U+FFFD, while the second pairs with
// the low one. Numbers are cut to an integer and keep their low 16 bits: 65.9 gives 65, -1 gives
// 0xFFFF and 65602 gives 66.
INSTANTIATE_TEST_SUITE_P (
    Strings, FromCharCode,
    testing::Values (UnitsCase{"SurrogatePair", {0xD83D, 0xDE00}, kSmile},
                     UnitsCase{"LoneHigh", {0xD83D}, kFffd},
                     UnitsCase{"HighThenAscii",
                               {0xD83D, 0x41},
                               "\xEF\xBF\xBD"
                               "A"},
                     UnitsCase{"LowThenHigh", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
                     UnitsCase{"HighHighLow", {0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
                     UnitsCase{"ToUint32LowSixteenBits",
                               {65.9, -1, 65536 + 66},
                               "A\xEF\xBF\xBF"
                               "B"},
                     UnitsCase{"NonFiniteIsZero", {kNaN, kInf}, std::string ("\0\0", 2)},
                     UnitsCase{"OneTwoAndThreeByteUnits", {0x7F, 0xE9, 0x20AC}, "\x7F\xC3\xA9\xE2\x82\xAC"},
                     UnitsCase{"HighestPair", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
                     UnitsCase{"Nothing", {}, ""}),
    CaseName{});

TEST (FromCharCodeBytes, ReadsEachElementOfAByteArrayAsAUnit)
{
    kvr_bytes* b = kvr_bytes_new (KVR_BYTES_U8, 2);
    kvr_bytes_set (b, 0, 'H');
    kvr_bytes_set (b, 1, 'i');
    kvr_str* s = kvr_str_from_char_code_bytes (b);
    EXPECT_EQ (text_of (s), "Hi");
    kvr_str_release (s);
    kvr_bytes_release (b);

    // A 32-bit element is needed here, since 0x1D83D does not fit in 16 bits and the cut must
    // happen in the conversion, not in the array.
    kvr_bytes* u32 = kvr_bytes_new (KVR_BYTES_U32, 1);
    kvr_bytes_set (u32, 0, 0x1D83D); // the low 16 bits: a lone high surrogate
    s = kvr_str_from_char_code_bytes (u32);
    EXPECT_EQ (text_of (s), kFffd);
    kvr_str_release (s);
    kvr_bytes_release (u32);
}

} // namespace
