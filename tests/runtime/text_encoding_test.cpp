// Text encodings for byte buffers: bytes to text and back in every encoding
// with its malformed-input rules, encoding names, byte lengths, and the
// streaming decoder's carry-over of characters split across chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "array_test_support.h"
#include "bytes_test_support.h"
#include "kvr_abi.h"
#include "kvr_encoding.h"
#include "support/case_name.h"

namespace
{

using arrays_test::str;
using arrays_test::take_error;
using arrays_test::text_of;
using kvr_test::buffer_of;
using kvr_test::bytes_of;
using tevlo::test::CaseName;
using Bytes = std::vector<uint8_t>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
// This is a std::string so that expected texts can be joined with +, as in kR + "a", which two
// character pointers would not allow.
const std::string kR = "\xEF\xBF\xBD"; // U+FFFD

// Takes the string's reference.
std::string take (kvr_str* s)
{
    // The text is copied out before the release, which may free the block. The string must not be
    // null, so calls expected to fail are compared with nullptr instead of being passed here.
    std::string t = text_of (s);
    EXPECT_EQ (s->bytes[s->len], '\0');
    kvr_str_release (s);
    return t;
}

// The encoding name goes through as given, without normalising, so the cases must use canonical
// names. Any other spelling is decoded as UTF-8.
std::string to_text (const Bytes& b, const char* encoding)
{
    kvr_bytes* buf = buffer_of (b);
    kvr_str* enc = str (encoding);
    std::string t = take (kvr_bytes_to_str (buf, enc));
    kvr_str_release (enc);
    kvr_bytes_release (buf);
    return t;
}

Bytes from_text (const std::string& text, const char* encoding)
{
    kvr_str* s = str (text);
    kvr_str* enc = str (encoding);
    kvr_bytes* b = kvr_bytes_from_str (s, enc);
    // These checks run for every conversion made through this helper: the result must be a fresh
    // byte buffer with a single reference and no root.
    EXPECT_EQ (b->rc, 1);
    EXPECT_EQ (b->kind, KVR_BYTES_U8);
    EXPECT_EQ (b->root, nullptr);
    Bytes out = bytes_of (b);
    kvr_bytes_release (b);
    kvr_str_release (enc);
    kvr_str_release (s);
    return out;
}

struct ToTextCase
{
    const char* name;
    const char* encoding;
    Bytes bytes;
    std::string text;
};

class BytesToText : public testing::TestWithParam<ToTextCase>
{
};

TEST_P (BytesToText, GivesTheEncodingsText)
{
    const ToTextCase& c = GetParam ();
    EXPECT_EQ (to_text (c.bytes, c.encoding), c.text);
}

// ASCII masks each byte with 7F, so C1 gives 41. For base64, FB FF splits into the six-bit values
// 62, 63 and 60, giving "+/8". The UTF-16 bytes 3D D8 00 DE are the units D83D DE00, which join to
// U+1F600. In UTF-8, E0 cannot be followed by 80, so E0, 80 and FF each give a replacement.
INSTANTIATE_TEST_SUITE_P (
    Encodings, BytesToText,
    testing::Values (
        ToTextCase{"HexLowerCaseHighNibbleFirst", "hex", {0x00, 0xAB, 0x7F, 0xF0}, "00ab7ff0"},
        ToTextCase{"AsciiClearsTheTopBit", "ascii", {0x41, 0xC1, 0xFF}, "AA\x7F"},
        ToTextCase{"Latin1BytesAreCodePoints", "latin1", {0x41, 0xE9, 0xFF}, "A\xC3\xA9\xC3\xBF"},
        ToTextCase{"Base64WholeGroups", "base64", {0x41, 0x42, 0x43}, "QUJD"},
        ToTextCase{"Base64PadsOneByte", "base64", {0x41}, "QQ=="},
        ToTextCase{"Base64PadsTwoBytes", "base64", {0x41, 0x42}, "QUI="},
        ToTextCase{"Base64StandardAlphabet", "base64", {0xFB, 0xFF}, "+/8="},
        ToTextCase{"Base64UrlAlphabetUnpadded", "base64url", {0xFB, 0xFF}, "-_8"},
        ToTextCase{"Base64UrlOneByte", "base64url", {0x01}, "AQ"},
        ToTextCase{"Utf16Units", "utf16le", {0x61, 0x00, 0xAC, 0x20}, "a\xE2\x82\xAC"},
        ToTextCase{"Utf16PairIsOneCodePoint", "utf16le", {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
        ToTextCase{"Utf16LoneHighSurrogate", "utf16le", {0x3D, 0xD8, 0x61, 0x00}, kR + "a"},
        ToTextCase{"Utf16LoneLowSurrogate", "utf16le", {0x00, 0xDE, 0x3D, 0xD8}, kR + kR},
        ToTextCase{"Utf16OddByteIgnored", "utf16le", {0x61, 0x00, 0x62}, "a"},
        ToTextCase{"Utf8Replacement", "utf8", {0x61, 0xE0, 0x80, 0xFF}, "a" + kR + kR + kR},
        ToTextCase{"AnyOtherNameIsUtf8", "UTF-16LE", {0xC3, 0xA9}, "\xC3\xA9"},
        ToTextCase{"EmptyHex", "hex", {}, ""}, ToTextCase{"EmptyBase64", "base64", {}, ""}),
    CaseName{});

struct FromTextCase
{
    const char* name;
    const char* encoding;
    std::string text;
    Bytes bytes;
};

class TextToBytes : public testing::TestWithParam<FromTextCase>
{
};

TEST_P (TextToBytes, GivesTheEncodingsBytes)
{
    const FromTextCase& c = GetParam ();
    EXPECT_EQ (from_text (c.text, c.encoding), c.bytes);
}

// Hex stops at the first bad pair, so "0g12" gives nothing although "12" is valid. Base64 skips
// characters outside its alphabets. A single left-over base64 character holds only 6 bits, too few
// for a byte. Latin1 and ASCII take the low byte of each UTF-16 unit: 20AC gives AC, and the pair
// D83D DE00 gives 3D 00.
INSTANTIATE_TEST_SUITE_P (
    Encodings, TextToBytes,
    testing::Values (
        FromTextCase{"HexBothCases", "hex", "aBcD09", {0xAB, 0xCD, 0x09}},
        FromTextCase{"HexStopsAtABadPair", "hex", "0g12", {}},
        FromTextCase{"HexKeepsPairsBeforeTheBadOne", "hex", "abzz12", {0xAB}},
        FromTextCase{"HexIgnoresAnOddLastDigit", "hex", "ab1", {0xAB}},
        FromTextCase{"HexStopsAtNonAscii", "hex", "ab\xC3\xA9", {0xAB}},
        FromTextCase{"Base64Groups", "base64", "QUJD", {0x41, 0x42, 0x43}},
        FromTextCase{"Base64SkipsWhiteSpace", "base64", "QUJ D", {0x41, 0x42, 0x43}},
        FromTextCase{"Base64TwoLeftOver", "base64", "QQ", {0x41}},
        FromTextCase{"Base64ThreeLeftOver", "base64", "QUI=", {0x41, 0x42}},
        FromTextCase{"Base64OneLeftOverGivesNothing", "base64", "QUJDQ", {0x41, 0x42, 0x43}},
        FromTextCase{"Base64AcceptsBothAlphabets", "base64", "+/-_", {0xFB, 0xFF, 0xBF}},
        FromTextCase{"Base64UrlSameDecoder", "base64url", "+/8=", {0xFB, 0xFF}},
        FromTextCase{"Base64SkipsNonAscii", "base64", "Q\xC3\xA9Q", {0x41}},
        FromTextCase{"Latin1LowByteOfEachUnit", "latin1", "A\xC3\xA9\xE2\x82\xAC", {0x41, 0xE9, 0xAC}},
        FromTextCase{"AsciiSupplementaryGivesBothSurrogates", "ascii", "\xF0\x9F\x98\x80", {0x3D, 0x00}},
        FromTextCase{"Utf16LowByteFirst", "utf16le", "a\xE2\x82\xAC", {0x61, 0x00, 0xAC, 0x20}},
        FromTextCase{"Utf16Pair", "utf16le", "\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE}},
        FromTextCase{"Utf8AsItIs", "utf8", "a\xC3\xA9", {0x61, 0xC3, 0xA9}},
        FromTextCase{"EmptyUtf8", "utf8", "", {}}),
    CaseName{});

TEST (TextEncodingRoundTrip, ByteEncodingsGiveBackEveryByte)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng (7);
    // ascii and utf8 are left out because they lose data: one clears the top bit, the other
    // replaces malformed bytes.
    for (const char* enc : {"hex", "base64", "base64url", "latin1", "utf16le"})
    {
        // The lengths 0 to 5 cover each remainder of base64's three-byte groups, and 255 and 256
        // repeat remainders 0 and 1 on longer input.
        for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 64u, 255u, 256u})
        {
            // UTF-16 decoding drops an odd last byte, so the size is rounded down to even: 255
            // becomes 254.
            Bytes b (std::string (enc) == "utf16le" ? n & ~size_t{1} : n);
            for (auto& x : b)
                x = static_cast<uint8_t> (rng ());
            if (std::string (enc) == "utf16le")
            {
                // Only surrogate-free units survive: a lone half becomes U+FFFD.
                for (size_t i = 1; i < b.size (); i += 2)
                    b[i] = static_cast<uint8_t> (b[i] % 0xD0);
            }
            EXPECT_EQ (from_text (to_text (b, enc), enc), b) << enc << " " << n;
        }
    }
}

struct LengthCase
{
    const char* name;
    const char* encoding;
    std::string text;
    double length;
};

class ByteLength : public testing::TestWithParam<LengthCase>
{
};

// The length is worked out from the text without building the bytes and comes back as a double.
// These small counts are exact in a double, so plain equality is right.
TEST_P (ByteLength, CountsTheBytesTheTextWouldTake)
{
    const LengthCase& c = GetParam ();
    kvr_str* s = str (c.text);
    kvr_str* enc = str (c.encoding);
    EXPECT_EQ (kvr_bytes_byte_length_str (s, enc), c.length);
    kvr_str_release (enc);
    kvr_str_release (s);
}

// Units are UTF-16 units, so "a" with a supplementary character has 3, which makes 6 bytes in
// UTF-16. Hex halves and rounds down: 3 units give 1. Base64 takes three quarters after leaving
// out the pads: "QUI=" has 3 characters, and 9 / 4 gives 2. In "QQ=A" the pad in second last place
// still counts, which also leaves 3. A lone pad must give 0 and not go below it.
INSTANTIATE_TEST_SUITE_P (Encodings, ByteLength,
                          testing::Values (LengthCase{"Utf8Bytes", "utf8", "a\xF0\x9F\x98\x80", 5},
                                           LengthCase{"HexHalfTheUnits", "hex", "abc", 1},
                                           LengthCase{"Latin1Units", "latin1", "a\xF0\x9F\x98\x80", 3},
                                           LengthCase{"AsciiUnits", "ascii", "\xC3\xA9", 1},
                                           LengthCase{"Utf16TwiceTheUnits", "utf16le", "a\xF0\x9F\x98\x80",
                                                      6},
                                           LengthCase{"Base64Unpadded", "base64", "QUJD", 3},
                                           LengthCase{"Base64OnePad", "base64", "QUI=", 2},
                                           LengthCase{"Base64TwoPads", "base64url", "QQ==", 1},
                                           LengthCase{"Base64SecondLastPadAlone", "base64", "QQ=A", 2},
                                           LengthCase{"Base64LonePad", "base64", "=", 0},
                                           LengthCase{"Base64Empty", "base64", "", 0}),
                          CaseName{});

TEST (EncodingNames, AcceptedNamesNormaliseToTheirCanonicalForm)
{
    // Case does not matter, and several spellings share one canonical name. Conversions that
    // compare the name exactly rely on getting this form.
    const std::pair<const char*, const char*> rows[] = {
        {"utf8", "utf8"},           {"UTF-8", "utf8"},       {"hex", "hex"},       {"Base64", "base64"},
        {"BASE64URL", "base64url"}, {"latin1", "latin1"},    {"Binary", "latin1"}, {"ascii", "ascii"},
        {"utf16le", "utf16le"},     {"UTF-16LE", "utf16le"}, {"ucs2", "utf16le"},  {"UCS-2", "utf16le"},
    };
    for (const auto& [name, canonical] : rows)
    {
        kvr_str* n = str (name);
        EXPECT_TRUE (kvr_bytes_is_encoding (n)) << name;
        EXPECT_EQ (take (kvr_bytes_normalize_encoding (n)), canonical) << name;
        EXPECT_FALSE (kvr_exc_pending ());
        kvr_str_release (n);
    }
}

TEST (EncodingNames, AnUnknownNameThrowsWithTheNameAsPassed)
{
    // The names include an empty one and ones that merely begin with a known name, so matching a
    // prefix is not enough.
    for (const char* name : {"utf 8", "UTF16", "", "hex\xC3\xA9", "base64urlx"})
    {
        kvr_str* n = str (name);
        EXPECT_FALSE (kvr_bytes_is_encoding (n)) << name;
        EXPECT_EQ (kvr_bytes_normalize_encoding (n), nullptr);
        // A missing exception must end the test here, since the next line reads through the
        // pending cell.
        ASSERT_TRUE (kvr_exc_pending ());
        // The code is read while the exception is still pending, before take_error takes it.
        auto* e = static_cast<kvr_error*> (kvr_exc_current_cell ()->value);
        EXPECT_EQ (text_of (e->code), "ERR_UNKNOWN_ENCODING");
        EXPECT_EQ (take_error (), std::string ("TypeError: Unknown encoding: ") + name);
        kvr_str_release (n);
    }
}

// The comparison covers case and full length: "hex" is a prefix of "hexa" but must not match it.
TEST (EncodingNames, CanonicalTestIsExact)
{
    kvr_str* hex = str ("hex");
    EXPECT_TRUE (kvr_enc_is (hex, "hex"));
    EXPECT_FALSE (kvr_enc_is (hex, "HEX"));
    EXPECT_FALSE (kvr_enc_is (hex, "hexa"));
    kvr_str_release (hex);
}

TEST (TextDecode, DropsALeadingByteOrderMarkOnly)
{
    const auto decode = [] (const Bytes& b)
    {
        kvr_bytes* buf = buffer_of (b);
        std::string t = take (kvr_text_decode (buf));
        kvr_bytes_release (buf);
        return t;
    };
    EXPECT_EQ (decode ({0xEF, 0xBB, 0xBF}), "");
    EXPECT_EQ (decode ({0xEF, 0xBB, 0xBF, 0x61}), "a");
    // Two of the mark's three bytes are no mark. They are decoded as an incomplete character and
    // give one replacement.
    EXPECT_EQ (decode ({0xEF, 0xBB}), kR);
    EXPECT_EQ (decode ({0x61, 0xEF, 0xBB, 0xBF}), "a\xEF\xBB\xBF");
    // Only the first mark is dropped. A second one, or one after other text, stays as an ordinary
    // character.
    EXPECT_EQ (decode ({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}), "\xEF\xBB\xBF");
}

TEST (TextRange, ClampsStartAndEndToTheBuffer)
{
    kvr_bytes* buf = buffer_of ({0x61, 0x62, 0x63, 0x64});
    kvr_str* utf8 = str ("utf8");
    // Positions arrive as doubles. Fractions are cut off, so 1.9 and 3.9 read as 1 and 3. A
    // negative start or NaN reads as 0, an end past the buffer as its length of 4, and a start
    // beyond the end gives empty text.
    const auto range = [&] (double s, double e) { return take (kvr_bytes_to_str_range (buf, utf8, s, e)); };
    EXPECT_EQ (range (1, 3), "bc");
    EXPECT_EQ (range (1.9, 3.9), "bc");
    EXPECT_EQ (range (-5, 2), "ab");
    EXPECT_EQ (range (kNaN, 100), "abcd");
    EXPECT_EQ (range (2, INFINITY), "cd");
    EXPECT_EQ (range (3, 1), "");
    // A view reads only its own bytes.
    kvr_bytes* view = kvr_bytes_subarray (buf, 1, 3);
    EXPECT_EQ (take (kvr_bytes_to_str_range (view, utf8, 0, 10)), "bc");
    kvr_bytes_release (view);
    kvr_str_release (utf8);
    kvr_bytes_release (buf);
}

// An empty range gives empty text before the name is looked at, so even a bad name raises nothing.
// With at least one byte to convert, the same name throws and the result is null.
TEST (TextChecked, NormalisesTheNameUnlessTheRangeIsEmpty)
{
    kvr_bytes* buf = buffer_of ({0xAB});
    kvr_bytes* empty = buffer_of ({});
    kvr_str* good = str ("HEX");
    kvr_str* bad = str ("nope");
    EXPECT_EQ (take (kvr_bytes_to_str_checked (buf, good)), "ab");
    EXPECT_EQ (take (kvr_bytes_to_str_checked_range (buf, good, 0, 1)), "ab");
    EXPECT_EQ (take (kvr_bytes_to_str_checked (empty, bad)), "");
    EXPECT_EQ (take (kvr_bytes_to_str_checked_range (buf, bad, 1, 1)), "");
    EXPECT_FALSE (kvr_exc_pending ());
    EXPECT_EQ (kvr_bytes_to_str_checked (buf, bad), nullptr);
    EXPECT_EQ (take_error (), "TypeError: Unknown encoding: nope");
    EXPECT_EQ (kvr_bytes_to_str_checked_range (buf, bad, 0, 1), nullptr);
    EXPECT_EQ (take_error (), "TypeError: Unknown encoding: nope");
    kvr_str_release (bad);
    kvr_str_release (good);
    kvr_bytes_release (empty);
    kvr_bytes_release (buf);
}

// A decoder fed chunk by chunk the way compiled code drives it.
struct Stream
{
    explicit Stream (const char* encoding) : enc (str (encoding)) {}
    ~Stream () { kvr_str_release (enc); }

    std::string write (const Bytes& chunk)
    {
        kvr_bytes* b = buffer_of (chunk);
        // Both calls need the state from before this chunk, so it is replaced only after the text
        // has been made. Updating it first would decode the chunk with the wrong carried bytes.
        std::string t = take (kvr_strdec_write (enc, b, state));
        state = kvr_strdec_next (enc, b, state);
        kvr_bytes_release (b);
        return t;
    }
    // Ending returns the text of the carried bytes but leaves state as it was, so a Stream is not
    // ready for new input afterwards.
    std::string end () { return take (kvr_strdec_end (enc, state)); }

    kvr_str* enc;
    // The low byte is the count of carried bytes, and up to three bytes follow above it in stream
    // order. The value stays below 2^32, which a double holds exactly. Zero means that nothing is
    // carried.
    double state = 0;
};

TEST (StringDecoder, Utf8CarriesASplitCharacter)
{
    Stream d ("utf8");
    EXPECT_EQ (d.write ({0xE2}), "");
    // One carried byte, E2: 1 + 226 * 256 = 57857.
    EXPECT_EQ (d.state, 57857.0);
    EXPECT_EQ (d.write ({0x82, 0xAC}), "\xE2\x82\xAC");
    EXPECT_EQ (d.state, 0.0);
    EXPECT_EQ (d.write ({0xF0, 0x9F}), "");
    EXPECT_EQ (d.write ({0x98}), "");
    // The literal is split because a hex escape takes as many hex digits as follow, and "a" is
    // one: joined, it would be read as part of the escape.
    EXPECT_EQ (d.write ({0x80, 0x61}), "\xF0\x9F\x98\x80"
                                       "a");
}

TEST (StringDecoder, Utf8EndFlushesAnIncompleteCharacterAsOneReplacement)
{
    Stream d ("utf8");
    EXPECT_EQ (d.write ({0x61, 0xF0, 0x9F, 0x98}), "a");
    // The three carried bytes F0 9F 98 form one unfinished character, so they give one replacement
    // and not three.
    EXPECT_EQ (d.end (), kR);
    Stream fresh ("utf8");
    EXPECT_EQ (fresh.end (), "");
}

TEST (StringDecoder, Utf8CarriesByTheLeadByteAlone)
{
    // E0 80 can never complete, but only the lead decides what is carried;
    // the replacements come out once the bytes are decoded.
    Stream d ("utf8");
    EXPECT_EQ (d.write ({0xE0, 0x80}), "");
    EXPECT_EQ (d.state, static_cast<double> (2 | 0xE0 << 8 | 0x80 << 16));
    // The two carried bytes and the three new ones are decoded together. None of the five fits a
    // valid sequence, so each gives its own replacement, and no lead is left near the end to
    // carry.
    EXPECT_EQ (d.write ({0x80, 0x80, 0x80}), kR + kR + kR + kR + kR);
    EXPECT_EQ (d.state, 0.0);
    EXPECT_EQ (d.write ({0xC3, 0xA9, 0x80}), "\xC3\xA9" + kR);
}

TEST (StringDecoder, Base64CarriesBytesToWholeGroups)
{
    Stream d ("base64");
    // Three bytes make the whole group "AQID" and the fourth is carried. Encoding it at once would
    // put padding in the middle of the joined text.
    EXPECT_EQ (d.write ({0x01, 0x02, 0x03, 0x04}), "AQID");
    // One carried byte, 04: 1 + 4 * 256 = 1025.
    EXPECT_EQ (d.state, 1025.0);
    EXPECT_EQ (d.end (), "BA==");
    Stream url ("base64url");
    EXPECT_EQ (url.write ({0x01, 0x02, 0x03, 0x04}), "AQID");
    EXPECT_EQ (url.end (), "BA");
    Stream two ("base64");
    EXPECT_EQ (two.write ({0xFB}), "");
    EXPECT_EQ (two.write ({0xFF}), "");
    EXPECT_EQ (two.write ({0xFE}), "+//+");
    EXPECT_EQ (two.state, 0.0);
}

TEST (StringDecoder, Utf16CarriesAnOddByteAndAFinalHighSurrogate)
{
    Stream d ("utf16le");
    EXPECT_EQ (d.write ({0x61}), "");
    // The carried 61 and the new 00 form "a". The unit D83D is a high surrogate whose partner may
    // come in the next chunk, so its two bytes are held back.
    EXPECT_EQ (d.write ({0x00, 0x3D, 0xD8}), "a");
    EXPECT_EQ (d.state, static_cast<double> (2 | 0x3D << 8 | 0xD8 << 16));
    // This makes three carried bytes, 3D D8 00, the most that the state can hold. The next byte DE
    // completes the pair.
    EXPECT_EQ (d.write ({0x00}), "");
    EXPECT_EQ (d.write ({0xDE, 0x62, 0x00}), "\xF0\x9F\x98\x80"
                                             "b");
    EXPECT_EQ (d.state, 0.0);
    d.write ({0x3D, 0xD8});
    EXPECT_EQ (d.end (), kR);
}

TEST (StringDecoder, Utf16HighSurrogateBeforeAnOddByteIsCarriedWithIt)
{
    Stream d ("utf16le");
    EXPECT_EQ (d.write ({0x61, 0x00, 0x3D, 0xD8, 0x00}), "a");
    EXPECT_EQ (d.state, static_cast<double> (3 | 0x3D << 8 | 0xD8 << 16));
    EXPECT_EQ (d.write ({0xDE}), "\xF0\x9F\x98\x80");
    EXPECT_EQ (d.write ({0x3D, 0xD8, 0x62}), "");
    // The new 00 completes the unit 0062, which is no low surrogate. The held high surrogate is
    // then known to be alone and gives a replacement before "b".
    EXPECT_EQ (d.write ({0x00}), kR + "b");
    EXPECT_EQ (d.write ({0x3D}), "");
    EXPECT_EQ (d.write ({0xD8}), "");
    EXPECT_EQ (d.end (), kR);
}

TEST (StringDecoder, SingleByteEncodingsCarryNothing)
{
    for (const char* enc : {"hex", "ascii", "latin1"})
    {
        Stream d (enc);
        d.state = 57857; // bytes another encoding left are ignored
        // The byte E9 gives its two digits in hex, "i" in ASCII because E9 & 7F is 69, and a
        // two-byte character in latin1. The first letter of the name tells ascii from latin1.
        EXPECT_EQ (d.write ({0xE9}), std::string (enc) == "hex" ? "e9" : enc[0] == 'a' ? "i" : "\xC3\xA9");
        EXPECT_EQ (d.state, 0.0);
        EXPECT_EQ (d.end (), "");
    }
}

// Feeds whole in random chunks (empty ones included) and compares the
// joined text with the text of whole at once.
void expect_chunking_invariant (const char* enc, const Bytes& whole, std::mt19937& rng)
{
    const std::string expected = to_text (whole, enc);
    for (int trial = 0; trial < 200; ++trial)
    {
        Stream d (enc);
        std::string got;
        size_t at = 0;
        while (at < whole.size ())
        {
            // Chunks have 0 to 4 bytes. An empty one leaves the position unchanged and must also
            // leave the carried bytes intact.
            const size_t n = std::min (whole.size () - at, static_cast<size_t> (rng () % 5));
            got += d.write (
                Bytes (whole.begin () + static_cast<long> (at), whole.begin () + static_cast<long> (at + n)));
            at += n;
        }
        // Bytes still carried after the last chunk appear only here, so without this call a
        // truncated input would differ from the whole.
        got += d.end ();
        ASSERT_EQ (got, expected) << enc << " trial " << trial;
    }
}

TEST (StringDecoder, AnyChunkingDecodesLikeTheWhole)
{
    std::mt19937 rng (11);
    // The text mixes characters of one to four bytes and includes U+D7FF, just below the
    // surrogates, and U+10FFFF, the highest code point.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xED\x9F\xBF\xF4\x8F\xBF\xBF";
    for (const char* enc : {"utf8", "utf16le", "base64", "base64url"})
    {
        // Base64 accepts any bytes, so its input is simply the UTF-8 form of the text. UTF-16
        // needs real units to decode.
        expect_chunking_invariant (enc, from_text (text, std::string (enc) == "utf16le" ? "utf16le" : "utf8"),
                                   rng);
    }
}

TEST (StringDecoder, AnyChunkingOfMalformedBytesDecodesLikeTheWhole)
{
    std::mt19937 rng (13);
    // Leads, continuations, surrogate halves and invalid bytes, densely mixed.
    const uint8_t pool[] = {0x61, 0x80, 0xBF, 0xC2, 0xC0, 0xE0, 0xED, 0xA0,
                            0xF0, 0xF4, 0x90, 0xFF, 0xD8, 0xDC, 0x3D};
    for (const char* enc : {"utf8", "utf16le"})
    {
        for (int input = 0; input < 20; ++input)
        {
            // Lengths run from 0 to 23 and may be odd. For utf16le, ending the stream must then
            // drop the unpaired last byte just as decoding the whole does.
            Bytes whole (rng () % 24);
            for (auto& b : whole)
                b = pool[rng () % sizeof pool];
            expect_chunking_invariant (enc, whole, rng);
        }
    }
}

TEST (StringDecoder, StateCountAboveThreeReadsAsThree)
{
    kvr_str* utf8 = str ("utf8");
    // Count 9 with the bytes F0 9F 98: read as those three carried bytes.
    const double state = 9 | 0xF0 << 8 | 0x9F << 16 | 0x98u << 24;
    EXPECT_EQ (take (kvr_strdec_end (utf8, state)), kR);
    kvr_bytes* b = buffer_of ({0x80});
    // The same state can be used again because it is a plain number that the earlier call could
    // not change. The new byte completes the three carried ones.
    EXPECT_EQ (take (kvr_strdec_write (utf8, b, state)), "\xF0\x9F\x98\x80");
    kvr_bytes_release (b);
    kvr_str_release (utf8);
}

struct TailCase
{
    const char* name;
    Bytes bytes;
    uint64_t tail;
};

class Utf8Tail : public testing::TestWithParam<TailCase>
{
};

// The function looks at lead bytes and lengths only and does not check that the sequence is valid,
// so a tail may later decode to replacements.
TEST_P (Utf8Tail, CountsTheBytesOfAnIncompleteLastCharacter)
{
    const TailCase& c = GetParam ();
    EXPECT_EQ (kvr_strdec_tail (c.bytes.data (), c.bytes.size ()), c.tail);
}

// F0 80 80 80 is malformed but has the four bytes its lead asks for, so nothing is carried. F7 has
// the bit pattern of a four-byte lead, though it is never valid UTF-8, so F7 80 counts as 2. The
// empty case may pass a null pointer with length 0, which must be accepted.
INSTANTIATE_TEST_SUITE_P (StringDecoder, Utf8Tail,
                          testing::Values (TailCase{"Empty", {}, 0}, TailCase{"Ascii", {0x61}, 0},
                                           TailCase{"TwoByteLead", {0x61, 0xC3}, 1},
                                           TailCase{"CompleteTwoByte", {0xC3, 0xA9}, 0},
                                           TailCase{"ThreeByteLeadAndOne", {0xE2, 0x82}, 2},
                                           TailCase{"FourByteLeadAndTwo", {0xF0, 0x9F, 0x98}, 3},
                                           TailCase{"CompleteFourByte", {0xF0, 0x9F, 0x98, 0x80}, 0},
                                           TailCase{"ContinuationsOnly", {0x80, 0x80}, 0},
                                           TailCase{"ThreeContinuations", {0xF0, 0x80, 0x80, 0x80}, 0},
                                           TailCase{"LeadF7CountsAsFourByte", {0xF7, 0x80}, 2}),
                          CaseName{});

// Sends the record to standard error, where the death tests look for their text. A failed write is
// not reported here, but the match would then fail.
void write_record_to_stderr (void*, const uint8_t* record, uint64_t length, uint64_t)
{
    ssize_t ignored = write (2, record, length);
    (void)ignored;
}

// A null pointer with a nonzero length must trap before anything is read. Each statement runs in
// its own child process, so the sink has to be set again in both.
TEST (TextEncodingDeathTest, NullSpansWithALengthTrap)
{
    const char* record = "\x01kavric: native callback passed a NULL span with nonzero length\n\x1FKV4019\x1F";
    EXPECT_DEATH (
        {
            kvr_library_set_sink (write_record_to_stderr, nullptr);
            kvr_bytes_decode_utf16le (nullptr, 2);
        },
        record);
    EXPECT_DEATH (
        {
            kvr_library_set_sink (write_record_to_stderr, nullptr);
            kvr_bytes_encode_b64 (nullptr, 1, false);
        },
        record);
}

} // namespace
