/*
 * Feeds short texts to the JSON parser and compares the resulting tree, or the refusal, with what
 * is expected. Accepted texts go through parse and then dump, which turns the tree into one
 * printable string, so a case is just a pair of texts. The remaining tests cover nesting depth,
 * document size, NaN, the process locale, and the find and str lookups. The grammar is wider than
 * strict JSON for numbers and for raw bytes in strings, and the tables pin down where that
 * tolerance ends.
 */
#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "banks/sound_pack_document.h"
#include "document_text.h"
#include "support/case_name.h"

namespace tevlo::test::banks
{
namespace
{

using test::bytesOf;

// A canonical rendering of a tree: in strings every byte outside printable
// ASCII, and the quotation mark and backslash, as \xHH; numbers in shortest
// form; members in map order.
std::string dump (const JsonValue& v)
{
    switch (v.tag)
    {
    case JsonValue::TAG_NULL:
        return "null";
    case JsonValue::TAG_BOOLEAN:
        return v.boolean ? "true" : "false";
    case JsonValue::TAG_NUMBER:
    {
        char buf[64];
        // Without a precision, to_chars writes the fewest digits that read back as the same double
        // and ignores the locale. The longest such form is well below 64 characters, so the
        // result's error code is not looked at.
        auto res = std::to_chars (buf, buf + sizeof buf, v.number);
        return std::string (buf, res.ptr);
    }
    case JsonValue::TAG_STRING:
    {
        std::string out = "\"";
        // Unsigned, so that bytes from 0x80 up give valid table indexes: 0xC3 is split into 12 and
        // 3 and comes out as \xC3.
        for (unsigned char c : v.string)
        {
            if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"')
                out.push_back (static_cast<char> (c));
            else
            {
                static const char hex[] = "0123456789ABCDEF";
                out += "\\x";
                out.push_back (hex[c >> 4]);
                out.push_back (hex[c & 15]);
            }
        }
        return out + "\"";
    }
    case JsonValue::TAG_ARRAY:
    {
        std::string out = "[";
        for (std::size_t i = 0; i < v.array.size (); ++i)
        {
            if (i != 0)
                out += ',';
            out += dump (v.array[i]);
        }
        return out + "]";
    }
    // Any tag not handled above is treated as an object.
    default:
    {
        std::string out = "{";
        bool first = true;
        for (const auto& [k, m] : v.object)
        {
            // The key is wrapped in a string value so that it gets the same quotes and escapes as
            // other strings.
            JsonValue key;
            key.tag = JsonValue::TAG_STRING;
            key.string = k;
            if (!first)
                out += ',';
            out += dump (key);
            out += ':';
            out += dump (m);
            first = false;
        }
        return out + "}";
    }
    }
}

bool parse (std::string_view text, JsonValue& out)
{
    return parseJsonDocument (bytesOf (text), out);
}

struct AcceptedCase
{
    const char* name;
    // A view carries its length, so a document may hold a NUL byte when its literal has the sv
    // suffix.
    std::string_view text;
    const char* tree;
};

class AcceptedDocument : public ::testing::TestWithParam<AcceptedCase>
{
};

TEST_P (AcceptedDocument, BuildsTheTree)
{
    JsonValue v;
    ASSERT_TRUE (parse (GetParam ().text, v)) << GetParam ().text;
    EXPECT_EQ (dump (v), GetParam ().tree);
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P (
    Documents, AcceptedDocument,
    ::testing::Values (
        AcceptedCase{"RepeatedKeyKeepsLastValue", R"({"a":1,"a":2})", R"({"a":2})"},
        AcceptedCase{"RepeatedKeyReplacesNestedValue", R"({"a":{"x":1},"b":0,"a":[]})", R"({"a":[],"b":0})"},
        AcceptedCase{"MembersOrderedByteWise", R"({"b":1,"ab":2,"a":3,"B":4})",
                     R"({"B":4,"a":3,"ab":2,"b":1})"},
        AcceptedCase{"WhiteSpaceEverywhere", " \t\r\n[ 1 ,\ttrue\n,false\r, null ] \n",
                     "[1,true,false,null]"},
        AcceptedCase{"EmptyContainers", R"([[],{},[ ],{ }])", "[[],{},[],{}]"},
        AcceptedCase{"EmptyKey", R"({"":1})", R"({"":1})"},
        AcceptedCase{"StrtodForms", "[0x10,+5,.5,5.,-0.25e1,1e999,-1e999,1e-400]",
                     "[16,5,0.5,5,-2.5,inf,-inf,0]"},
        AcceptedCase{"InfinityWords", "[inf,Infinity,-INF]", "[inf,inf,-inf]"},
        AcceptedCase{"FormFeedBeforeNumber", "\f1", "1"},
        AcceptedCase{"VerticalTabBeforeElement", "[\v2]", "[2]"},
        AcceptedCase{"NumberAtTheVeryEnd", "12", "12"},
        AcceptedCase{"EscapesOfOneByte", R"("\"\\\/\b\f\n\r\t")", R"("\x22\x5C/\x08\x0C\x0A\x0D\x09")"},
        AcceptedCase{"RawControlBytesKept", "\"a\tb\nc\"", R"("a\x09b\x0Ac")"},
        AcceptedCase{"RawNulIsData", "\"a\0b\""sv, R"("a\x00b")"},
        AcceptedCase{"HighBytesUnchecked", "\"\xFF\xC3\"", R"("\xFF\xC3")"},
        AcceptedCase{"EscapedNul", R"("\u0000")", R"("\x00")"},
        AcceptedCase{"OneByteUnit", R"("\u0041\u007f")", R"("A\x7F")"},
        AcceptedCase{"TwoByteUnit", R"("\u00e9\u07FF")", R"("\xC3\xA9\xDF\xBF")"},
        AcceptedCase{"ThreeByteUnit", R"("\u20AC")", R"("\xE2\x82\xAC")"},
        AcceptedCase{"SurrogatePair", R"("\ud83d\ude00")", R"("\xF0\x9F\x98\x80")"},
        AcceptedCase{"LoneHighSurrogate", R"("\ud83d")", R"("\xED\xA0\xBD")"},
        AcceptedCase{"LoneLowSurrogate", R"("\udc00")", R"("\xED\xB0\x80")"},
        AcceptedCase{"HighSurrogateThenOther", R"("\ud83d\u0041")", R"("\xED\xA0\xBDA")"},
        AcceptedCase{"HighSurrogateThenHigh", R"("\ud83d\ud83d\ude00")", R"("\xED\xA0\xBD\xF0\x9F\x98\x80")"},
        AcceptedCase{"HighSurrogateThenPlainText", R"("\ud83dx")", R"("\xED\xA0\xBDx")"}),
    CaseName{});

struct RejectedCase
{
    const char* name;
    std::string_view text;
};

class RejectedDocument : public ::testing::TestWithParam<RejectedCase>
{
};

TEST_P (RejectedDocument, Fails)
{
    JsonValue v;
    EXPECT_FALSE (parse (GetParam ().text, v)) << GetParam ().text;
}

// The extra white space that strtod skips counts only in front of a number: a form feed before
// "true" or after a value is refused. Whatever remains after the first value, other than JSON
// white space, is an error too, even a NUL, which the sv suffix keeps in the text.
INSTANTIATE_TEST_SUITE_P (
    Documents, RejectedDocument,
    ::testing::Values (
        RejectedCase{"Empty", ""}, RejectedCase{"OnlyWhiteSpace", " \n\t\r"},
        RejectedCase{"ArrayTrailingComma", "[1,]"}, RejectedCase{"ObjectTrailingComma", R"({"a":1,})"},
        RejectedCase{"MissingComma", "[1 2]"}, RejectedCase{"SecondValue", "1 2"},
        RejectedCase{"TrailingByte", "[1]x"}, RejectedCase{"LiteralPrefixLeavesRest", "truex"},
        RejectedCase{"LoneMinus", "-"}, RejectedCase{"CutLiteral", "tru"}, RejectedCase{"CutNull", "[nul"},
        RejectedCase{"FormFeedAfterValue", "1\f"}, RejectedCase{"FormFeedBeforeLiteral", "\ftrue"},
        RejectedCase{"NulAfterValue", "1\0"sv}, RejectedCase{"UnknownEscape", R"("\x")"},
        RejectedCase{"UnclosedString", R"("abc)"}, RejectedCase{"BackslashAtEnd", "\"\\"},
        RejectedCase{"ShortUnicodeEscape", R"("\u12")"}, RejectedCase{"UnicodeEscapeAtEnd", "\"\\u00"},
        RejectedCase{"NonHexUnicodeEscape", R"("\u12g4")"},
        RejectedCase{"CutSecondHalfOfPair", R"("\ud83d\ude0")"}, RejectedCase{"NonStringKey", "{1:2}"},
        RejectedCase{"MissingColon", R"({"a" 1})"}, RejectedCase{"MissingMemberValue", R"({"a":})"},
        RejectedCase{"UnclosedArray", "[1"}, RejectedCase{"UnclosedObject", R"({"a":1)"},
        RejectedCase{"CommaFirstInArray", "[,1]"}, RejectedCase{"SingleQuotes", "'a'"},
        RejectedCase{"BareWord", "abc"}),
    CaseName{});

// For 2 this gives "[[]]".
std::string nestedArrays (int n)
{
    return std::string (static_cast<std::size_t> (n), '[') + std::string (static_cast<std::size_t> (n), ']');
}

// The root is at level 0, so the innermost of 33 arrays sits at level 32, the deepest one
// accepted.
TEST (DocumentDepth, ThirtyThreeNestedArraysParseThirtyFourFail)
{
    JsonValue v;
    EXPECT_TRUE (parse (nestedArrays (33), v));
    EXPECT_FALSE (parse (nestedArrays (34), v));
}

// Scalars count towards the depth as well. The 32 objects occupy levels 0 to 31 and the number
// level 32; one more object around them pushes the number to 33.
TEST (DocumentDepth, ObjectsCountLikeArrays)
{
    std::string deep;
    for (int i = 0; i < 32; ++i)
        deep += R"({"a":)";
    deep += "1" + std::string (32, '}');
    JsonValue v;
    EXPECT_TRUE (parse (deep, v)); // the number sits 32 levels below the root
    EXPECT_FALSE (parse (R"({"a":)" + deep + "}", v));
}

// The text is a 1 padded with spaces to exactly the cap. One more space changes nothing in its
// meaning, so the refusal can come only from the length.
TEST (DocumentSize, RefusesDocumentsAboveTheCap)
{
    std::string text (kSoundPackDocumentMaxBytes, ' ');
    text[0] = '1';
    JsonValue v;
    EXPECT_TRUE (parse (text, v));
    text.push_back (' ');
    EXPECT_FALSE (parse (text, v));
}

TEST (DocumentNumbers, NanReadsAsNan)
{
    JsonValue v;
    ASSERT_TRUE (parse ("[nan,-NaN]", v));
    // NaN is unequal even to itself, so it needs isnan and not a comparison.
    EXPECT_TRUE (std::isnan (v.array[0].number));
    EXPECT_TRUE (std::isnan (v.array[1].number));
}

TEST (DocumentNumbers, ReadIndependentlyOfTheProcessLocale)
{
    // Copied into a string, because a later setlocale call may overwrite the text this pointer
    // refers to.
    const std::string previous = std::setlocale (LC_NUMERIC, nullptr);
    // German writes a decimal comma, so a number reader that follows the locale would stop at the
    // point in 0.5.
    ASSERT_NE (std::setlocale (LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is not installed";
    JsonValue v;
    // The result is stored and the locale put back before anything is asserted, so a failure
    // cannot leave the German locale to the tests that follow.
    const bool ok = parse (R"({"gain":0.5})", v);
    std::setlocale (LC_NUMERIC, previous.c_str ());
    ASSERT_TRUE (ok);
    EXPECT_EQ (v.find ("gain")->number, 0.5);
}

TEST (DocumentQuery, FindMatchesKeysByteForByte)
{
    JsonValue v;
    ASSERT_TRUE (parse (R"({"zones":[1],"Zones":2})", v));
    ASSERT_NE (v.find ("zones"), nullptr);
    EXPECT_EQ (v.find ("zones")->tag, JsonValue::TAG_ARRAY);
    EXPECT_EQ (v.find ("Zones")->number, 2);
    EXPECT_EQ (v.find ("zone"), nullptr);
    // A lookup in an array gives null, just as a missing key does.
    EXPECT_EQ (v.find ("zones")->find ("0"), nullptr); // not an object
}

// The fallback also applies when the value asked is itself a string and not an object. A member
// that is present but empty is returned as it is.
TEST (DocumentQuery, StrFallsBackForMissingOrNonStringMembers)
{
    JsonValue v;
    ASSERT_TRUE (parse (R"({"id":"piano","n":5,"empty":""})", v));
    EXPECT_EQ (v.str ("id", "x"), "piano");
    EXPECT_EQ (v.str ("n", "x"), "x");
    EXPECT_EQ (v.str ("missing", "wav"), "wav");
    EXPECT_EQ (v.str ("empty", "x"), "");
    EXPECT_EQ (v.find ("id")->str ("id", "f"), "f");
}

// The first parse leaves an object with an array in it and the second a plain array, so leftovers
// of either kind would show in the dump.
TEST (DocumentResult, ASuccessfulParseReplacesEarlierContent)
{
    JsonValue v;
    ASSERT_TRUE (parse (R"({"a":[1,2]})", v));
    ASSERT_TRUE (parse ("[3]", v));
    EXPECT_EQ (dump (v), "[3]");
}

} // namespace
} // namespace tevlo::test::banks
