/*
 * Feeds texts to isStrictJsonDocument and checks that it accepts one complete JSON document, with
 * white space around it at most, and refuses everything looser. A table covers numbers, literals,
 * strings, escapes, UTF-8 and structure, and a separate test covers extreme nesting.
 */
#include "controller/strict_json.h"

#include <string>

#include <gtest/gtest.h>

namespace tevlo::test::controller
{
namespace
{

struct JsonCase
{
    // A std::string and not a C string, because one row holds a NUL between quotes; that row is
    // built with an explicit length so that the text is not cut there.
    std::string text;
    bool accepted;
};

class StrictJson : public testing::TestWithParam<JsonCase>
{
};

TEST_P (StrictJson, AcceptsExactlyOneRfcDocument)
{
    const std::string& text = GetParam ().text;
    EXPECT_EQ (isStrictJsonDocument (text.data (), text.size ()), GetParam ().accepted) << text;
}

INSTANTIATE_TEST_SUITE_P (
    Table, StrictJson,
    testing::Values (
        // What lenient readers let through.
        JsonCase{"nan", false}, JsonCase{"0x10", false}, JsonCase{"+1", false}, JsonCase{".5", false},
        JsonCase{"1.", false}, JsonCase{"infinity", false}, JsonCase{"\"\\x\"", false},
        JsonCase{std::string ("\"a\x01z\"", 5), false}, JsonCase{std::string ("\"\0\"", 3), false},
        JsonCase{"01", false}, JsonCase{"-", false}, JsonCase{"1e", false}, JsonCase{"1e+", false},
        JsonCase{"-01", false}, JsonCase{"tru", false}, JsonCase{"nulls", false}, JsonCase{"", false},
        JsonCase{"  ", false}, JsonCase{"{\"a\":1,}", false}, JsonCase{"[1,]", false},
        JsonCase{"[1 2]", false}, JsonCase{"{\"a\" 1}", false}, JsonCase{"{1:2}", false},
        JsonCase{"{\"a\":1}{}", false}, JsonCase{"[", false}, JsonCase{"]", false},
        JsonCase{"{\"a\":[1}", false}, JsonCase{"'a'", false}, JsonCase{"\"\\u12\"", false},
        JsonCase{"\"\\uD800\"", false}, JsonCase{"\"\\uDC00\"", false}, JsonCase{"\"\\uD800\\u0041\"", false},
        JsonCase{"\"\xC3\"", false}, JsonCase{"\"\xC0\xAF\"", false}, JsonCase{"\"\xED\xA0\x80\"", false},
        JsonCase{"\"\xF4\x90\x80\x80\"", false}, JsonCase{"1\v", false},
        // Strict documents.
        JsonCase{"0", true}, JsonCase{"-0.5e-3", true}, JsonCase{"1E+10", true}, JsonCase{"true", true},
        JsonCase{"null", true}, JsonCase{"\"\"", true}, JsonCase{" \t\r\n{} ", true}, JsonCase{"[]", true},
        JsonCase{"{\"a\":[1,{\"b\":null},\"c\"],\"d\":{}}", true},
        JsonCase{"\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\uD83D\\uDE00\"", true},
        JsonCase{"\"caf\xC3\xA9 \xE2\x84\xA2 \xF0\x9F\x98\x80\"", true},
        JsonCase{"[[[[[[[[[[]]]]]]]]]]", true}));

// A parser that calls itself for each bracket would need 100000 nested calls here and could
// overflow the stack. The second text lacks one closing bracket, so depth has to be counted
// exactly and not capped.
TEST (StrictJsonDepth, DeepNestingNeedsNoStack)
{
    const std::string deep = std::string (100000, '[') + std::string (100000, ']');
    EXPECT_TRUE (isStrictJsonDocument (deep.data (), deep.size ()));
    const std::string unclosed = std::string (100000, '[') + std::string (99999, ']');
    EXPECT_FALSE (isStrictJsonDocument (unclosed.data (), unclosed.size ()));
    // A null pointer with length 0 counts as an empty text, which is not a document.
    EXPECT_FALSE (isStrictJsonDocument (nullptr, 0));
}

} // namespace
} // namespace tevlo::test::controller
