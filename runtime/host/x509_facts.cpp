// A certificate's SHA-1 fingerprint and its validity times. The walk to the
// validity reads tags and lengths only, each element bounded by the one that
// holds it; any fault on the way gives "Bad time value", never an error.
#include <cstdio>
#include <cstdlib>

#include "digest_id.h"
#include "kvr_crypto.h"
#include "kvr_x509.h"

namespace
{

// Turns certificate input into script strings: twenty colon-separated hex pairs, or a date such as
// "Jan  5 09:30:00 2024 GMT". The exported entries at the end only unpack a typed array or a
// string into a pointer and byte count, then call one of the two raw functions. Those first have
// kvr_x509_der produce the DER, held by a guard until the result has been built. A failure there
// gives null, while a fault found later in the dates gives the fixed text.
constexpr char kBadTime[] = "Bad time value";
constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The SEQUENCE tag with its constructed bit set (0x10 | 0x20), as DER writes it.
constexpr uint32_t kSequence = 0x30;
constexpr uint32_t kUtcTime = 23;
constexpr uint32_t kGeneralizedTime = 24;

// Frees the PEM block on every way out.
struct Der
{
    // Zeroed at the start, so the destructor frees null harmlessly if no block was ever stored.
    kvr_x509_der_bytes bytes{};
    ~Der () { std::free (bytes.block); }
};

// A cursor over the content of one element.
struct Span
{
    const uint8_t* at;
    uint64_t left;

    // The next element with its content as a span, moving past it.
    bool next (kvr_der_element& element, Span& content)
    {
        if (!kvr_der_tl (at, left, &element))
            return false;
        content = Span{at + element.header, element.length};
        // The subtraction below relies on kvr_der_tl accepting only elements that fit in left; a
        // larger one would wrap the unsigned count.
        const uint64_t whole = element.header + element.length;
        at += whole;
        left -= whole;
        return true;
    }
};

bool is_time (uint32_t tag)
{
    return tag == kUtcTime || tag == kGeneralizedTime;
}

// Does no checking: both bytes must already be ASCII digits. '4','7' gives 4 * 10 + 7 = 47.
unsigned two_digits (const uint8_t* p)
{
    return (p[0] - '0') * 10u + (p[1] - '0');
}

// The content of the chosen time inside the DER, or false.
bool find_time (const kvr_x509_der_bytes& der, uint32_t which, uint32_t& tag, Span& time)
{
    kvr_der_element e{};
    Span certificate{};
    Span whole{der.der, der.length};
    if (!whole.next (e, certificate) || e.tag != kSequence || e.length < 2)
        return false;
    Span tbs{};
    if (!certificate.next (e, tbs) || e.tag != kSequence)
        return false;
    // Version (when present), serial number, signature algorithm, issuer.
    Span skipped{};
    for (unsigned counter = 0; counter < 4;)
    {
        if (!tbs.next (e, skipped))
            return false;
        // A leading 0xA0 version steps 0, 1, 2, 3, 4 and skips four elements. Without it the first
        // element is already the serial number, so the count jumps 0, 2, 3, 4 and skips three.
        counter = counter == 0 ? (e.tag == 0xA0 ? 1 : 2) : counter + 1;
    }
    Span validity{};
    if (!tbs.next (e, validity) || e.tag != kSequence || e.length < 2)
        return false;
    if (!validity.next (e, time) || !is_time (e.tag))
        return false;
    // The first time is always read and checked; for the end date, this second read then
    // overwrites both e and time.
    if (which == KVR_X509_NOT_AFTER && (!validity.next (e, time) || !is_time (e.tag)))
        return false;
    tag = e.tag;
    return true;
}

} // namespace

extern "C"
{

    size_t kvr_x509_time_print (uint32_t tag, const uint8_t* bytes, uint64_t length, char* out)
    {
        // Twelve digits plus Z with a two-digit year, or fourteen plus Z with a four-digit one.
        // Any other tag gives 0 and is refused before bytes[length - 1] is read, so a zero length
        // never indexes backwards.
        const uint64_t expected = tag == kUtcTime ? 13 : tag == kGeneralizedTime ? 15 : 0;
        if (expected == 0 || length != expected || bytes[length - 1] != 'Z')
            return 0;
        for (uint64_t i = 0; i + 1 < length; ++i)
            if (bytes[i] < '0' || bytes[i] > '9')
                return 0;
        unsigned year;
        const uint8_t* p = bytes;
        if (tag == kUtcTime)
        {
            const unsigned yy = two_digits (p);
            // The X.509 pivot for two-digit years: 49 becomes 2049, 50 becomes 1950.
            year = yy < 50 ? 2000 + yy : 1900 + yy;
            p += 2;
        }
        else
        {
            year = two_digits (p) * 100 + two_digits (p + 2);
            p += 4;
        }
        const unsigned month = two_digits (p);
        // The month indexes kMonths, so 00 and 13 must be stopped here.
        if (month < 1 || month > 12)
            return 0;
        // At most 24 characters plus the NUL, as every field has a fixed number of digits. The day
        // is padded with a space, not a zero.
        const int n = std::snprintf (out, KVR_X509_TIME_BUF, "%s %2u %02u:%02u:%02u %u GMT",
                                     kMonths[month - 1], two_digits (p + 2), two_digits (p + 4),
                                     two_digits (p + 6), two_digits (p + 8), year);
        return n > 0 ? static_cast<size_t> (n) : 0;
    }

    kvr_str* kvr_x509_fingerprint_raw (const uint8_t* bytes, uint64_t length)
    {
        Der der;
        if (!kvr_x509_der (bytes, length, &der.bytes))
            return nullptr;
        uint8_t digest[20];
        kvr_sha1_digest (der.bytes.der, der.bytes.length, digest);
        // Twenty hex pairs and nineteen colons: 40 + 19 = 59, with no room for a NUL, so the
        // length is passed explicitly below.
        char text[59];
        for (unsigned i = 0; i < 20; ++i)
        {
            // Pair i starts at 3 * i; the last fills 57 and 58 and takes no colon.
            kvr_host::write_hex (text + 3 * i, digest + i, 1, "0123456789ABCDEF");
            if (i < 19)
                text[3 * i + 2] = ':';
        }
        return kvr_str_new (text, sizeof text);
    }

    kvr_str* kvr_x509_validity_raw (const uint8_t* bytes, uint64_t length, uint32_t which)
    {
        Der der;
        if (!kvr_x509_der (bytes, length, &der.bytes))
            return nullptr;
        uint32_t tag = 0;
        Span time{};
        char text[KVR_X509_TIME_BUF];
        size_t n = 0;
        if (find_time (der.bytes, which, tag, time))
            n = kvr_x509_time_print (tag, time.at, time.left, text);
        // text is filled only when n is non-zero. The - 1 leaves the literal's NUL out of the
        // string.
        return n != 0 ? kvr_str_new (text, n) : kvr_str_new (kBadTime, sizeof kBadTime - 1);
    }

    kvr_str* kvr_crypto_x509_fingerprint (kvr_bytes* certificate)
    {
        // len counts elements, not bytes: an f64 array of 3 is read as 24 bytes.
        return kvr_x509_fingerprint_raw (static_cast<const uint8_t*> (certificate->data),
                                         certificate->len * kvr_bytes_elem_size (certificate->kind));
    }

    kvr_str* kvr_crypto_x509_fingerprint_str (kvr_str* certificate)
    {
        return kvr_x509_fingerprint_raw (reinterpret_cast<const uint8_t*> (certificate->bytes),
                                         certificate->len);
    }

    kvr_str* kvr_crypto_x509_valid_from (kvr_bytes* certificate)
    {
        return kvr_x509_validity_raw (static_cast<const uint8_t*> (certificate->data),
                                      certificate->len * kvr_bytes_elem_size (certificate->kind),
                                      KVR_X509_NOT_BEFORE);
    }

    kvr_str* kvr_crypto_x509_valid_from_str (kvr_str* certificate)
    {
        return kvr_x509_validity_raw (reinterpret_cast<const uint8_t*> (certificate->bytes), certificate->len,
                                      KVR_X509_NOT_BEFORE);
    }

    kvr_str* kvr_crypto_x509_valid_to (kvr_bytes* certificate)
    {
        return kvr_x509_validity_raw (static_cast<const uint8_t*> (certificate->data),
                                      certificate->len * kvr_bytes_elem_size (certificate->kind),
                                      KVR_X509_NOT_AFTER);
    }

    kvr_str* kvr_crypto_x509_valid_to_str (kvr_str* certificate)
    {
        return kvr_x509_validity_raw (reinterpret_cast<const uint8_t*> (certificate->bytes), certificate->len,
                                      KVR_X509_NOT_AFTER);
    }

} // extern "C"
