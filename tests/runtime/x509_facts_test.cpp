// Certificate facts: fingerprints and validity times of real certificates (a
// self-signed root, a leaf it signed with a GeneralizedTime notAfter, and a
// version 1 leaf without the version element) as PEM text and as DER bytes;
// the time texts; the DER walk's length rules; and malformed input, every
// byte of it read from a block of exactly its size.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "array_test_support.h"
#include "bytes_test_support.h"
#include "crypto_test_support.h"
#include "kvr_crypto.h"
#include "kvr_encoding.h"
#include "kvr_x509.h"
#include "support/case_name.h"

namespace
{

using arrays_test::str;
using crypto_test::take;
using crypto_test::take_coded;
using tevlo::test::CaseName;
using Bytes = std::vector<uint8_t>;

// Returned as ordinary text where a time cannot be read. Once input counts as PEM or DER, a bad
// time raises no exception, so tests compare this like any other result.
constexpr char kBad[] = "Bad time value";

// Looks beside this source, by the path the compiler gave in __FILE__. A missing or empty file is
// recorded as a failure but the empty string is still returned, since a fatal ASSERT cannot be
// used in a function that returns a value.
std::string fixture (const char* name)
{
    const auto path = std::filesystem::path (__FILE__).parent_path () / "fixtures" / name;
    std::ifstream in (path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf ();
    EXPECT_FALSE (text.str ().empty ()) << path;
    return text.str ();
}

// The DER inside PEM text, decoded by the runtime's own base64 codec with
// the armour lines left out.
Bytes der_of (const std::string& pem)
{
    std::istringstream lines (pem);
    std::string line;
    std::string body;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test: any
    // line that opens with five dashes is dropped and the rest are joined without their newlines.
    while (std::getline (lines, line))
        if (line.rfind ("-----", 0) != 0)
            body += line;
    kvr_str* text = str (body);
    kvr_str* encoding = str ("base64");
    kvr_bytes* der = kvr_bytes_from_str (text, encoding);
    Bytes out = kvr_test::bytes_of (der);
    kvr_bytes_release (der);
    kvr_str_release (encoding);
    kvr_str_release (text);
    return out;
}

// The three facts of raw input held in a block of exactly its size.
struct Facts
{
    std::string fingerprint;
    std::string from;
    std::string to;
};

// The copy puts the end of the heap block right at the end of the input, so a memory checker can
// catch a read of even one byte too many. Empty input gets a one-byte block but is still passed
// with length 0, and the memcpy is skipped because an empty vector's data pointer may be null.
Facts facts_of (const uint8_t* bytes, size_t n)
{
    std::unique_ptr<uint8_t[]> exact (new uint8_t[n == 0 ? 1 : n]);
    if (n != 0)
        std::memcpy (exact.get (), bytes, n);
    return {take (kvr_x509_fingerprint_raw (exact.get (), n)),
            take (kvr_x509_validity_raw (exact.get (), n, KVR_X509_NOT_BEFORE)),
            take (kvr_x509_validity_raw (exact.get (), n, KVR_X509_NOT_AFTER))};
}

Facts facts_of (const Bytes& b)
{
    return facts_of (b.data (), b.size ());
}

// The expected fingerprint for DER that a test has cut, padded or built: SHA-1 over all the bytes
// given, high nibble first, so a byte 0xFC prints as "FC". The last byte gets no colon.
std::string sha1_fingerprint (const Bytes& b)
{
    uint8_t digest[20];
    kvr_sha1_digest (b.data (), b.size (), digest);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 20; ++i)
    {
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 15];
        if (i < 19)
            out += ':';
    }
    return out;
}

// One fixture file with the facts expected of it. CaseName turns the name into part of the test's
// name, so it must be unique in the table and hold only letters, digits and underscores.
struct CertificateCase
{
    const char* name;
    const char* file;
    const char* fingerprint;
    const char* from;
    const char* to;
};

class Certificate : public testing::TestWithParam<CertificateCase>
{
};

// Expected values are what `openssl x509 -fingerprint -sha1 -startdate
// -enddate` prints for the same files.
TEST_P (Certificate, SameFactsFromPemStringPemBytesAndDer)
{
    const CertificateCase& c = GetParam ();
    const std::string pem = fixture (c.file);

    kvr_str* pem_str = str (pem);
    EXPECT_EQ (take (kvr_crypto_x509_fingerprint_str (pem_str)), c.fingerprint);
    EXPECT_EQ (take (kvr_crypto_x509_valid_from_str (pem_str)), c.from);
    EXPECT_EQ (take (kvr_crypto_x509_valid_to_str (pem_str)), c.to);
    kvr_str_release (pem_str);

    // The same certificate now goes in as DER through the buffer entry points, and its facts must
    // not depend on the encoding. The first byte must be 0x30, the SEQUENCE tag, because input
    // that starts otherwise and has no PEM header is refused.
    const Bytes der = der_of (pem);
    ASSERT_FALSE (der.empty ());
    EXPECT_EQ (der[0], 0x30);
    kvr_bytes* der_bytes = kvr_test::buffer_of (der);
    EXPECT_EQ (take (kvr_crypto_x509_fingerprint (der_bytes)), c.fingerprint);
    EXPECT_EQ (take (kvr_crypto_x509_valid_from (der_bytes)), c.from);
    EXPECT_EQ (take (kvr_crypto_x509_valid_to (der_bytes)), c.to);
    kvr_bytes_release (der_bytes);

    // The PEM text once more, this time through the raw calls, where only the length marks the end
    // and no terminator follows.
    const Facts pem_bytes = facts_of (reinterpret_cast<const uint8_t*> (pem.data ()), pem.size ());
    EXPECT_EQ (pem_bytes.fingerprint, c.fingerprint);
    EXPECT_EQ (pem_bytes.from, c.from);
    EXPECT_EQ (pem_bytes.to, c.to);
    EXPECT_FALSE (kvr_exc_pending ());
}

// Days below 10 are padded with a space, not a zero, hence the two spaces in "Mar  1". The leaf
// ends in 2051, which a two-digit UTCTime year cannot express. The version 1 leaf ends before it
// begins on purpose: its years 49 and 50 lie on either side of the century pivot and must read as
// 2049 and 1950.
const CertificateCase kCertificates[] = {
    {"self_signed_root", "x509_root.pem", "FC:B1:F3:CC:6A:65:50:A0:1D:57:25:95:51:E5:E7:EB:E6:96:36:50",
     "Mar  1 12:00:00 2024 GMT", "Mar  1 12:00:00 2034 GMT"},
    {"ca_signed_leaf", "x509_leaf.pem", "A5:C2:C4:06:F0:37:37:25:00:EC:97:E9:6E:0B:E7:4B:B4:BE:26:DC",
     "Jan  5 09:03:07 2031 GMT", "Jun 30 23:59:59 2051 GMT"},
    {"version_one_leaf", "x509_v1.pem", "D7:27:8D:54:32:F2:37:53:43:5C:FA:6E:E2:10:A8:69:2A:B4:F9:D6",
     "Dec 31 23:59:59 2049 GMT", "Jan  1 00:00:00 1950 GMT"},
};

INSTANTIATE_TEST_SUITE_P (Fixtures, Certificate, testing::ValuesIn (kCertificates), CaseName{});

TEST (X509Pem, FoundAfterOtherTextAndReadToTheEndWithoutAnEndLine)
{
    const std::string pem = fixture ("x509_leaf.pem");
    const std::string end = "-----END CERTIFICATE-----";
    // Everything before the end line, so the base64 body has to be accepted when the input simply
    // runs out.
    const std::string no_end = pem.substr (0, pem.find (end));
    std::string crlf;
    for (char ch : pem)
        crlf += ch == '\n' ? std::string ("\r\n") : std::string (1, ch);
    // The explicit length 35 keeps the zero byte inside the literal; without it the string would
    // stop there and the search for the header would never have to pass a NUL.
    const std::string after_text = std::string ("subject=CN = fixture.example\n\0junk\n", 35) + pem;
    for (const std::string& text : {no_end, crlf, after_text})
    {
        const Facts f = facts_of (reinterpret_cast<const uint8_t*> (text.data ()), text.size ());
        EXPECT_EQ (f.fingerprint, "A5:C2:C4:06:F0:37:37:25:00:EC:97:E9:6E:0B:E7:4B:B4:BE:26:DC");
        EXPECT_EQ (f.from, "Jan  5 09:03:07 2031 GMT");
        EXPECT_EQ (f.to, "Jun 30 23:59:59 2051 GMT");
    }
}

TEST (X509Pem, BodyStopsAtTheFirstEndLine)
{
    // Two certificates in a row: the first one counts.
    const std::string both = fixture ("x509_root.pem") + fixture ("x509_leaf.pem");
    const Facts f = facts_of (reinterpret_cast<const uint8_t*> (both.data ()), both.size ());
    EXPECT_EQ (f.fingerprint, "FC:B1:F3:CC:6A:65:50:A0:1D:57:25:95:51:E5:E7:EB:E6:96:36:50");
}

TEST (X509Input, ViewOfAnyKindGivesItsOwnBytes)
{
    const Bytes der = der_of (fixture ("x509_root.pem"));
    // The certificate sits between 5 and 3 bytes of 0xFF. A reader that ignored the view's offset
    // would meet 0xFF first and not see DER at all, and one that ignored its length would hash the
    // trailing bytes too.
    Bytes framed (5, 0xFF);
    framed.insert (framed.end (), der.begin (), der.end ());
    framed.resize (framed.size () + 3, 0xFF);
    kvr_bytes* root = kvr_test::buffer_of (framed);
    kvr_bytes* view = kvr_bytes_subarray (root, 5, static_cast<double> (5 + der.size ()));
    EXPECT_EQ (take (kvr_crypto_x509_fingerprint (view)), sha1_fingerprint (der));
    kvr_bytes_release (view);
    kvr_bytes_release (root);

    // A u32 array is read as element count x 4 bytes; trailing bytes after
    // the certificate do not disturb the walk.
    Bytes padded = der;
    // Rounds up to whole 4-byte elements: 401 bytes would become 404. The padding is part of the
    // input, so the fingerprint below is that of the padded bytes, while the times come out as if
    // it were not there.
    padded.resize ((der.size () + 3) / 4 * 4, 0);
    kvr_bytes* words = kvr_bytes_new (KVR_BYTES_U32, static_cast<double> (padded.size () / 4));
    std::memcpy (words->data, padded.data (), padded.size ());
    EXPECT_EQ (take (kvr_crypto_x509_fingerprint (words)), sha1_fingerprint (padded));
    EXPECT_EQ (take (kvr_crypto_x509_valid_from (words)), "Mar  1 12:00:00 2024 GMT");
    kvr_bytes_release (words);
}

TEST (X509Input, NeitherPemNorDerThrowsNoStartLine)
{
    const std::string expected =
        "Error [ERR_OSSL_PEM_NO_START_LINE]: error:0480006C:PEM routines::no start line";
    const std::string pem = fixture ("x509_root.pem");
    // Near misses: nothing at all, plain text, a header with four closing dashes, a header without
    // its first dash, a header in lower case, and a first byte of 0x31, which is a SET and not the
    // SEQUENCE that marks DER.
    const std::string inputs[] = {
        "",
        "hello",
        "-----BEGIN CERTIFICATE----",
        pem.substr (1),
        "-----BEGIN certificate-----\nMIIB\n",
        "\x31\x03",
    };
    for (const std::string& input : inputs)
    {
        // The extra byte keeps the block non-empty for the empty input; the length passed on is
        // still that of the input.
        std::unique_ptr<uint8_t[]> exact (new uint8_t[input.size () + 1]);
        std::memcpy (exact.get (), input.data (), input.size ());
        // Each failing call returns null and leaves an error pending, so take_coded follows every
        // one of them before the next call is made.
        EXPECT_EQ (kvr_x509_fingerprint_raw (exact.get (), input.size ()), nullptr) << input;
        EXPECT_EQ (take_coded (), expected) << input;
        EXPECT_EQ (kvr_x509_validity_raw (exact.get (), input.size (), KVR_X509_NOT_AFTER), nullptr);
        EXPECT_EQ (take_coded (), expected) << input;
    }
    kvr_str* hello = str ("hello");
    EXPECT_EQ (kvr_crypto_x509_valid_from_str (hello), nullptr);
    EXPECT_EQ (take_coded (), expected);
    kvr_str_release (hello);
}

TEST (X509Input, EveryCutOfTheDerGivesBadTimesAndTheFingerprintOfTheCut)
{
    const Bytes der = der_of (fixture ("x509_leaf.pem"));
    // Starts at 1 because empty input throws instead. From the first byte on, the input counts as
    // DER, but the outer length still describes the whole certificate and so runs past the cut.
    // Both times are therefore bad even where the validity bytes are all present, while the
    // fingerprint hashes whatever is there.
    for (size_t n = 1; n < der.size (); ++n)
    {
        const Bytes cut (der.begin (), der.begin () + static_cast<std::ptrdiff_t> (n));
        const Facts f = facts_of (cut);
        ASSERT_EQ (f.fingerprint, sha1_fingerprint (cut)) << n;
        ASSERT_EQ (f.from, kBad) << n;
        ASSERT_EQ (f.to, kBad) << n;
    }
}

TEST (X509Input, EveryCutOfThePemNeverReadsPastIt)
{
    const std::string pem = fixture ("x509_leaf.pem");
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    for (size_t n = 0; n < pem.size (); ++n)
    {
        std::unique_ptr<uint8_t[]> exact (new uint8_t[n + 1]);
        std::memcpy (exact.get (), pem.data (), n);
        kvr_str* f = kvr_x509_fingerprint_raw (exact.get (), n);
        // The header has 27 characters. Up to 26 the input is refused; from 27 on it is PEM, even
        // with an empty or half-finished body, and gets a fingerprint.
        if (n < begin.size ())
        {
            EXPECT_EQ (f, nullptr) << n;
            take_coded ();
            continue;
        }
        ASSERT_NE (f, nullptr) << n;
        // 20 bytes as two digits each, plus 19 colons.
        EXPECT_EQ (f->len, 59u);
        kvr_str_release (f);
        // The text is not checked, since it depends on where the cut falls; the call is made for
        // its reads alone.
        kvr_str_release (kvr_x509_validity_raw (exact.get (), n, KVR_X509_NOT_AFTER));
    }
    EXPECT_FALSE (kvr_exc_pending ());
}

// DER built by hand: a tag, a length in the shortest form, the content.
Bytes tlv (uint8_t tag, const Bytes& content)
{
    // Braces make a vector holding the tag; parentheses would make one of that many zero bytes.
    Bytes out{tag};
    const size_t n = content.size ();
    if (n < 0x80)
        out.push_back (static_cast<uint8_t> (n));
    else if (n < 0x100)
        out.insert (out.end (), {0x81, static_cast<uint8_t> (n)});
    else
        out.insert (out.end (), {0x82, static_cast<uint8_t> (n >> 8), static_cast<uint8_t> (n)});
    out.insert (out.end (), content.begin (), content.end ());
    return out;
}

Bytes cat (std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert (out.end (), p.begin (), p.end ());
    return out;
}

Bytes text (const std::string& s)
{
    return Bytes (s.begin (), s.end ());
}

// The version comes out as A0 03 02 01 02. Its outer tag 0xA0 is what tells it from the serial, a
// plain INTEGER with tag 0x02, when the version is left out. These constants are built at start-up
// in the order written, so they must stay above kValidityCases, whose certificates copy them.
const Bytes kVersion = tlv (0xA0, tlv (0x02, {0x02}));
const Bytes kSerial = tlv (0x02, {0x10, 0x01});
const Bytes kAlgorithm = tlv (0x30, tlv (0x06, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02}));
const Bytes kName =
    tlv (0x30, tlv (0x31, tlv (0x30, cat ({tlv (0x06, {0x55, 0x04, 0x03}), tlv (0x0C, text ("x"))}))));

// A certificate around the given validity, the version element optional.
Bytes certificate (const Bytes& validity, bool with_version = true)
{
    const Bytes head =
        with_version ? cat ({kVersion, kSerial, kAlgorithm, kName}) : cat ({kSerial, kAlgorithm, kName});
    // The same name serves as issuer and subject. The key is an empty SEQUENCE and the signature a
    // stub, which is enough for reading times because nothing here verifies the certificate.
    const Bytes tbs = tlv (0x30, cat ({head, validity, kName, tlv (0x30, {})}));
    return tlv (0x30, cat ({tbs, kAlgorithm, tlv (0x03, {0x00, 0x01})}));
}

// Neither this nor generalized checks its text, so cases can pair a tag with a text of the wrong
// length or form.
Bytes utc (const std::string& t)
{
    return tlv (23, text (t));
}

Bytes generalized (const std::string& t)
{
    return tlv (24, text (t));
}

struct ValidityCase
{
    const char* name;
    Bytes der;
    const char* from;
    const char* to;
};

class Validity : public testing::TestWithParam<ValidityCase>
{
};

// The two times are judged separately: a 13-byte GeneralizedTime spoils only its own result. Of
// the fields, only the month is held to its range, so day 99 prints as it stands but month 13 is
// bad. The fingerprint never depends on the walk succeeding.
TEST_P (Validity, PrintsOrGivesBadTimeValue)
{
    const ValidityCase& c = GetParam ();
    const Facts f = facts_of (c.der);
    EXPECT_EQ (f.from, c.from);
    EXPECT_EQ (f.to, c.to);
    EXPECT_EQ (f.fingerprint, sha1_fingerprint (c.der));
    EXPECT_FALSE (kvr_exc_pending ());
}

// The raw byte rows aim at the bounds checks. With eight length bytes of 0xFF, the header of 10
// plus the length wraps to 9 in 64 bits, which would seem to fit in 11 bytes if the two were
// simply added. In the last row the inner element fits the 9-byte input but not its parent, which
// has 2 bytes left after the inner header where 5 are claimed, so the limit must be the parent's
// end and not the input's.
const ValidityCase kValidityCases[] = {
    {"utc_century_pivot", certificate (tlv (0x30, cat ({utc ("491231235959Z"), utc ("500101000000Z")}))),
     "Dec 31 23:59:59 2049 GMT", "Jan  1 00:00:00 1950 GMT"},
    {"generalized",
     certificate (tlv (0x30, cat ({generalized ("19991231235959Z"), generalized ("99990101000000Z")}))),
     "Dec 31 23:59:59 1999 GMT", "Jan  1 00:00:00 9999 GMT"},
    {"without_version", certificate (tlv (0x30, cat ({utc ("240229000000Z"), utc ("250301000000Z")})), false),
     "Feb 29 00:00:00 2024 GMT", "Mar  1 00:00:00 2025 GMT"},
    {"fields_not_range_checked",
     certificate (tlv (0x30, cat ({utc ("240299996099Z"), utc ("241200000000Z")}))),
     "Feb 99 99:60:99 2024 GMT", "Dec  0 00:00:00 2024 GMT"},
    {"generalized_of_13_bytes",
     certificate (tlv (0x30, cat ({generalized ("240101000000Z"), utc ("250101000000Z")}))), kBad,
     "Jan  1 00:00:00 2025 GMT"},
    {"utc_of_15_bytes", certificate (tlv (0x30, cat ({utc ("20240101000000Z"), utc ("250101000000Z")}))),
     kBad, "Jan  1 00:00:00 2025 GMT"},
    {"without_z", certificate (tlv (0x30, cat ({utc ("2401010000000"), utc ("250101000000+")}))), kBad, kBad},
    {"month_13_and_month_0", certificate (tlv (0x30, cat ({utc ("241301000000Z"), utc ("250001000000Z")}))),
     kBad, kBad},
    {"letter_in_digits", certificate (tlv (0x30, cat ({utc ("24010100000aZ"), utc ("25010100 000Z")}))), kBad,
     kBad},
    {"other_time_tag",
     certificate (tlv (0x30, cat ({tlv (0x04, text ("240101000000Z")), utc ("250101000000Z")}))), kBad, kBad},
    {"only_not_before", certificate (tlv (0x30, cat ({utc ("240101000000Z"), tlv (0x05, {})}))),
     "Jan  1 00:00:00 2024 GMT", kBad},
    {"validity_not_a_sequence",
     certificate (tlv (0x31, cat ({utc ("240101000000Z"), utc ("250101000000Z")}))), kBad, kBad},
    {"validity_too_short", certificate (tlv (0x30, {0x05})), kBad, kBad},
    {"nine_length_bytes", {0x30, 0x89, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x30, 0x00}, kBad, kBad},
    {"indefinite_length", {0x30, 0x80, 0x30, 0x00, 0x00, 0x00}, kBad, kBad},
    {"length_past_the_end", {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xF0, 0x30, 0x00}, kBad, kBad},
    {"eight_length_bytes_overflowing",
     {0x30, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x30},
     kBad,
     kBad},
    {"outer_too_short", {0x30, 0x01, 0x30}, kBad, kBad},
    {"sequence_byte_alone", {0x30}, kBad, kBad},
    {"inner_element_past_its_parent", {0x30, 0x04, 0x30, 0x05, 0x02, 0x01, 0x00, 0x00, 0x00}, kBad, kBad},
};

INSTANTIATE_TEST_SUITE_P (Walk, Validity, testing::ValuesIn (kValidityCases), CaseName{});

// The second argument is the limit: header and content must both end within it. The header counts
// the tag and all length bytes, so content starts that many bytes in.
TEST (DerTagLength, ShortAndLongFormsWithinTheLimit)
{
    kvr_der_element e{};
    const uint8_t short_form[] = {0x02, 0x01, 0x05};
    ASSERT_TRUE (kvr_der_tl (short_form, 3, &e));
    EXPECT_EQ (e.tag, 0x02u);
    EXPECT_EQ (e.header, 2u);
    EXPECT_EQ (e.length, 1u);
    EXPECT_FALSE (kvr_der_tl (short_form, 2, &e)) << "content past the limit";
    EXPECT_FALSE (kvr_der_tl (short_form, 1, &e)) << "fewer than 2 bytes";

    // The leading zero length byte is accepted although DER asks for the shortest form. A limit of
    // 3 cuts off the second length byte.
    const uint8_t long_form[] = {0x04, 0x82, 0x00, 0x03, 'a', 'b', 'c'};
    ASSERT_TRUE (kvr_der_tl (long_form, 7, &e));
    EXPECT_EQ (e.header, 4u);
    EXPECT_EQ (e.length, 3u);
    EXPECT_FALSE (kvr_der_tl (long_form, 3, &e)) << "length bytes past the limit";

    // Eight length bytes are the most accepted, giving a header of 1 + 1 + 8 = 10; the table above
    // has nine refused.
    const uint8_t eight[] = {0x04, 0x88, 0, 0, 0, 0, 0, 0, 0, 0x01, 'z'};
    ASSERT_TRUE (kvr_der_tl (eight, sizeof eight, &e));
    EXPECT_EQ (e.header, 10u);
    EXPECT_EQ (e.length, 1u);
}

} // namespace
