// UTF-8 decoding with replacement: each maximal invalid subpart becomes one
// U+FFFD, valid input passes unchanged, the result is always well-formed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "kvr_abi.h"
#include "kvr_bytes.h"
#include "kvr_str.h"
#include "support/case_name.h"

namespace
{

using tevlo::test::CaseName;

const std::string kR = "\xEF\xBF\xBD"; // U+FFFD

// Copies by the stored length, so embedded zero bytes survive into the result. Both the copy and
// the terminator check read the string's memory, so they have to come before the release that
// gives up the reference.
std::string decode (std::string_view in)
{
    kvr_str* s = kvr_bytes_decode_utf8 (reinterpret_cast<const uint8_t*> (in.data ()), in.size ());
    std::string out (s->bytes, static_cast<size_t> (s->len));
    // The terminator sits just past the counted bytes and is not part of len.
    EXPECT_EQ (s->bytes[s->len], '\0');
    kvr_str_release (s);
    return out;
}

// Strict well-formedness: shortest forms, no surrogates, nothing above U+10FFFF.
bool well_formed (std::string_view s)
{
    // i stands at the start of a sequence on every round. For E2 82 AC the lead gives n = 3 and cp
    // = 0x2, the next bytes make it 0x82 and then 0x20AC, and i moves on by 3.
    size_t i = 0;
    while (i < s.size ())
    {
        const auto b = static_cast<unsigned char> (s[i]);
        size_t n;
        uint32_t cp;
        if (b < 0x80)
        {
            ++i;
            continue;
        }
        else if (b >= 0xC2 && b <= 0xDF)
        {
            // C0 and C1 are left out of this range because they could only encode values below
            // 0x80, which have a one-byte form.
            n = 2;
            cp = b & 0x1F;
        }
        else if (b >= 0xE0 && b <= 0xEF)
        {
            n = 3;
            cp = b & 0x0F;
        }
        else if (b >= 0xF0 && b <= 0xF4)
        {
            n = 4;
            cp = b & 0x07;
        }
        else
        {
            // Continuation bytes in lead position (80 to BF), C0, C1 and F5 to FF end up here.
            return false;
        }
        // Must come before the loop, which would otherwise read past the end of the view on a
        // truncated sequence.
        if (i + n > s.size ())
            return false;
        for (size_t k = 1; k < n; ++k)
        {
            const auto c = static_cast<unsigned char> (s[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The lead byte alone does not rule out every bad value: E0 9F BF decodes to 0x7FF, below
        // the three-byte minimum, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
        const uint32_t min = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

struct DecodeCase
{
    const char* name;
    std::string in;
    std::string out;
};

class Utf8DecodeTest : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P (Utf8DecodeTest, MaximalSubpartsBecomeOneReplacementEach)
{
    EXPECT_EQ (decode (GetParam ().in), GetParam ().out);
}

// The replacement count depends on how far a sequence could still have been valid. E2 82 at the
// end is a good prefix and gives one, while E0 80 gives two, since E0 needs A0 to BF next and 80
// then stands alone. Literals such as "a\xFF" "b" are split because a hex escape would swallow a
// following hex digit.
INSTANTIATE_TEST_SUITE_P (
    Table, Utf8DecodeTest,
    ::testing::Values (
        DecodeCase{"Empty", "", ""}, DecodeCase{"Ascii", "hello", "hello"},
        DecodeCase{"EmbeddedNul", std::string ("a\0b", 3), std::string ("a\0b", 3)},
        DecodeCase{"AllLengths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                   "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        DecodeCase{"Boundaries",
                   "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F"
                   "\xBF\xBF",
                   "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F"
                   "\xBF\xBF"},
        DecodeCase{"ByteOrderMarkKept", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        DecodeCase{"LoneContinuation", "\x80", kR},
        DecodeCase{"ContinuationRun", "\x80\xBF\x80", kR + kR + kR},
        DecodeCase{"OverlongLeadC0", "\xC0\x80", kR + kR}, DecodeCase{"OverlongLeadC1", "\xC1\xBF", kR + kR},
        DecodeCase{"E0ThenLowContinuation", "\xE0\x80", kR + kR},
        DecodeCase{"E0Overlong", "\xE0\x9F\xBF", kR + kR + kR},
        DecodeCase{"EncodedSurrogate", "\xED\xA0\x80", kR + kR + kR},
        DecodeCase{"EncodedSurrogatePair", "\xED\xA0\xBD\xED\xB8\x80", kR + kR + kR + kR + kR + kR},
        DecodeCase{"F0Overlong", "\xF0\x8F\xBF\xBF", kR + kR + kR + kR},
        DecodeCase{"AboveMax", "\xF4\x90\x80\x80", kR + kR + kR + kR},
        DecodeCase{"F5Lead", "\xF5\x80", kR + kR},
        DecodeCase{"FFByte",
                   "a\xFF"
                   "b",
                   "a" + kR + "b"},
        DecodeCase{"TruncatedAtEnd3", "\xF0\x9F\x98", kR},
        DecodeCase{"TruncatedAtEnd2", "x\xE2\x82", "x" + kR}, DecodeCase{"TruncatedAtEnd1", "\xC3", kR},
        DecodeCase{"BrokenByAscii",
                   "\xE2\x82"
                   "A",
                   kR + "A"},
        DecodeCase{"BrokenByNewLead", "\xF0\x9F\xC3\xA9", kR + "\xC3\xA9"},
        DecodeCase{"BrokenThenValid", "\xE2\x28\xA1", kR + "(" + kR}),
    CaseName{});

// Compares pointers, not text: empty and one-character ASCII results must be the shared strings
// themselves. Two characters give a new string with a count of 1, which the test releases.
TEST (Utf8DecodeResultTest, SmallResultsComeFromTheStatics)
{
    // A null pointer is accepted here because the length is zero; the death test below covers null
    // with a nonzero length.
    kvr_str* empty = kvr_bytes_decode_utf8 (nullptr, 0);
    EXPECT_EQ (empty, KVR_STR_STATIC (kvr_lit_empty));
    const uint8_t one[] = {'q'};
    kvr_str* q = kvr_bytes_decode_utf8 (one, 1);
    EXPECT_EQ (q, kvr_str_ascii1 ('q'));
    const uint8_t two[] = {'q', 'r'};
    kvr_str* qr = kvr_bytes_decode_utf8 (two, 2);
    EXPECT_EQ (qr->rc, 1);
    EXPECT_EQ (qr->len, 2u);
    kvr_str_release (qr);
}

TEST (Utf8DecodeResultTest, RandomBytesAlwaysGiveWellFormedText)
{
    // The fixed seed repeats the same inputs on every run, so the round number printed on failure
    // is enough to find the input again.
    std::mt19937 rng (7);
    // Bias towards the bytes that make sequences interesting.
    const uint8_t pool[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                            0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 3000; ++round)
    {
        // Lengths run from 0 to 23, so empty input is covered too.
        std::string in (rng () % 24, '\0');
        for (char& ch : in)
            ch = static_cast<char> (pool[rng () % sizeof pool]);
        const std::string out = decode (in);
        ASSERT_TRUE (well_formed (out)) << round;
        // Invalid input is only required to give well-formed output; valid input must also come
        // back byte for byte.
        if (well_formed (in))
        {
            // Braced: the assertion expands to an if/else of its own.
            ASSERT_EQ (out, in) << round;
        }
    }
}

// The death test matches its pattern against the child's stderr, so the sink has to put the record
// there.
void write_record_to_stderr (void*, const uint8_t* record, uint64_t length, uint64_t)
{
    ssize_t ignored = write (2, record, length);
    (void)ignored;
}

TEST (Utf8DecodeDeathTest, NullSpanWithLengthTraps)
{
    // The sink is installed inside the statement, which runs in the child process, so the parent's
    // sink stays as it was.
    EXPECT_DEATH (
        {
            kvr_library_set_sink (write_record_to_stderr, nullptr);
            kvr_bytes_decode_utf8 (nullptr, 3);
        },
        "\x01kavric: native callback passed a NULL span with nonzero length\n\x1FKV4019\x1F");
}

} // namespace
