// Number to text the way the script language writes numbers: the shortest
// round-trip form (Number-to-String), toExponential(), the exact toFixed(),
// the en-US number format; the number predicates; ToUint32 and the bitwise
// operators. Digits come from std::to_chars and are read back with
// std::from_chars, both of which ignore the process locale (a host may have
// set a decimal-comma one); the layout rules are applied here.
#include <charconv>
#include <cmath>
#include <cstring>

#include "kvr_str.h"
#include "string_internal.h"

namespace
{

// The bytes are copied with memcpy, so reading a double as an integer is well defined and the
// sign, exponent and fraction fields arrive unchanged.
uint64_t bits_of (double x)
{
    uint64_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// Results of one character or none come from the statics.
kvr_str* text (const char* p, size_t n)
{
    if (n == 0)
        return KVR_STR_STATIC (kvr_lit_empty);
    if (n == 1 && static_cast<unsigned char> (p[0]) < 0x80)
        return kvr_str_ascii1 (static_cast<unsigned char> (p[0]));
    return kvr_str_new (p, n);
}

// Writes no terminator; callers use the returned count. The do-while gives zero its one digit, and
// 20 bytes hold the longest uint64_t value. Digits come out lowest first, hence the reversed copy.
size_t put_uint (char* out, uint64_t v)
{
    char tmp[20];
    size_t n = 0;
    do
    {
        tmp[n++] = static_cast<char> ('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i)
        out[i] = tmp[n - 1 - i];
    return n;
}

// ---------------------------------------------------------------------------
// toFixed's multi-word integer: little-endian 32-bit words, enough for
// m * 5^100 * 2^117 (under 2^403).
class Big
{
  public:
    // n_ counts the words in use and the top one is never zero, so zero is n_ == 0. zero() and the
    // range tests in shr() rely on this, which is why the operations that can shorten the number
    // trim it at the end.
    explicit Big (uint64_t v)
    {
        w_[0] = static_cast<uint32_t> (v);
        w_[1] = static_cast<uint32_t> (v >> 32);
        n_ = w_[1] != 0 ? 2 : w_[0] != 0 ? 1 : 0;
    }

    // A word times f plus the carry is at most (2^32 - 1)^2 + 2^32 - 1, which fits 64 bits.
    // Nothing checks the array bound here; the caller keeps the value within 16 words.
    void mul_small (uint32_t f)
    {
        uint64_t carry = 0;
        for (unsigned i = 0; i < n_; ++i)
        {
            const uint64_t t = static_cast<uint64_t> (w_[i]) * f + carry;
            w_[i] = static_cast<uint32_t> (t);
            carry = t >> 32;
        }
        if (carry != 0)
            w_[n_++] = static_cast<uint32_t> (carry);
    }

    // Moves whole words and the remaining 0 to 31 bits in one pass. One extra word takes the bits
    // that spill over the top, and the trim drops it again if it stayed zero.
    void shl (unsigned bits)
    {
        if (n_ == 0)
            return;
        const unsigned words = bits / 32;
        const unsigned rest = bits % 32;
        unsigned n = n_ + words + 1;
        // The shift is done in place and each word is built from words at the same or lower
        // indices, so the walk must go from the top down; upwards it would read words already
        // replaced.
        for (unsigned i = n; i-- > 0;)
        {
            uint64_t v = 0;
            if (i >= words)
            {
                const unsigned j = i - words;
                const uint64_t hi = j < n_ ? w_[j] : 0;
                const uint64_t lo = (j >= 1 && j - 1 < n_) ? w_[j - 1] : 0;
                v = ((hi << rest) | (rest == 0 ? 0 : lo >> (32 - rest))) & 0xFFFFFFFFu;
            }
            w_[i] = static_cast<uint32_t> (v);
        }
        while (n > 0 && w_[n - 1] == 0)
            --n;
        n_ = n;
    }

    // Shifts right; true when the highest bit shifted out was 1.
    bool shr (uint64_t bits)
    {
        // The rounding bit has to be read before any word moves or n_ drops to 0. For 5 (binary
        // 101), a shift by 1 leaves 2 and returns true, since 2.5 is a tie; a shift by 3 leaves 0
        // and also returns true, since 0.625 is above one half.
        bool half = false;
        if (bits != 0 && (bits - 1) / 32 < n_)
        {
            const uint64_t b = bits - 1;
            half = ((w_[b / 32] >> (b % 32)) & 1u) != 0;
        }
        if (bits >= static_cast<uint64_t> (n_) * 32)
        {
            n_ = 0;
            return half;
        }
        const unsigned words = static_cast<unsigned> (bits / 32);
        const unsigned rest = static_cast<unsigned> (bits % 32);
        const unsigned n = n_ - words;
        // Here the sources lie at the same or higher indices, so the walk goes upwards.
        for (unsigned i = 0; i < n; ++i)
        {
            const unsigned j = i + words;
            const uint64_t lo = w_[j];
            const uint64_t hi = j + 1 < n_ && j + 1 < kWords ? w_[j + 1] : 0;
            w_[i] =
                static_cast<uint32_t> (((lo >> rest) | (rest == 0 ? 0 : hi << (32 - rest))) & 0xFFFFFFFFu);
        }
        n_ = n;
        while (n_ > 0 && w_[n_ - 1] == 0)
            --n_;
        return half;
    }

    // A word that wraps to 0 passes the carry on. If every word wraps, or the number is zero, a
    // new top word of 1 is written; that is how 0.5 with no digits, shifted down to 0, becomes 1.
    void add_one ()
    {
        for (unsigned i = 0; i < n_; ++i)
            if (++w_[i] != 0)
                return;
        w_[n_++] = 1;
    }

    // Remainder of the division by d.
    uint32_t div_small (uint32_t d)
    {
        // Long division from the top word, leaving the quotient in this object. The remainder
        // stays below d, so each partial quotient fits 32 bits. d must not be zero.
        uint64_t rem = 0;
        for (unsigned i = n_; i-- > 0;)
        {
            const uint64_t cur = (rem << 32) | w_[i];
            w_[i] = static_cast<uint32_t> (cur / d);
            rem = cur % d;
        }
        while (n_ > 0 && w_[n_ - 1] == 0)
            --n_;
        return static_cast<uint32_t> (rem);
    }

    bool zero () const { return n_ == 0; }

  private:
    static constexpr unsigned kWords = 16;
    uint32_t w_[kWords] = {};
    unsigned n_ = 0;
};

// Decimal digits of the integer into out (at least 160 bytes); returns the count.
size_t big_decimal (Big v, char* out)
{
    // Zero would yield no groups at all, and groups[ng - 1] below would then index before the
    // array.
    if (v.zero ())
    {
        out[0] = '0';
        return 1;
    }
    // Each division by 10^9 splits off nine digits, lowest group first. Sixteen words hold fewer
    // than 156 digits, so 18 groups are the most needed. v is a by-value copy, so the caller's
    // number survives being divided down to zero.
    uint32_t groups[20];
    unsigned ng = 0;
    while (!v.zero ())
        groups[ng++] = v.div_small (1000000000u);
    size_t n = put_uint (out, groups[ng - 1]);
    // Only the top group is written without leading zeros; the rest are padded to nine digits.
    // 1000000005 splits into groups 5 and 1, and comes out as "1" followed by "000000005".
    for (unsigned g = ng - 1; g-- > 0;)
    {
        uint32_t x = groups[g];
        for (int i = 8; i >= 0; --i)
        {
            out[n + static_cast<size_t> (i)] = static_cast<char> ('0' + x % 10);
            x /= 10;
        }
        n += 9;
    }
    return n;
}

} // namespace

extern "C"
{

    uint32_t kvr_to_uint32 (double x)
    {
        // NaN and the infinities map to 0, as ToUint32 asks, and must be caught before fmod, which
        // would give NaN for them.
        if (!std::isfinite (x))
            return 0;
        // fmod is exact; the remainder lies in (-2^32, 2^32) and its conversion
        // to uint32 reduces it modulo 2^32.
        const double r = std::fmod (std::trunc (x), 4294967296.0);
        // Casting a negative double straight to uint32_t is undefined, so the value goes through a
        // signed 64-bit integer first. -1 becomes 4294967295, and 4294967301 becomes 5.
        return static_cast<uint32_t> (kvr_f64_trunc_i64 (r));
    }

    // Yields x = digits * 10^exponent with k digits and no trailing zero, and sets *n to the
    // position of the decimal point, so that x = 0.digits * 10^n. 123.45 gives "12345", exponent
    // -2 and n = 3; 1500 gives "15", exponent 2 and n = 4. The sign of x is dropped, so callers
    // write it themselves and handle zero, NaN and infinity first.
    kvr_digits kvr_f64_digits (double x, char* digits, int32_t* n)
    {
        const uint64_t b = bits_of (x);
        const int e2 = static_cast<int> ((b >> 52) & 0x7FF) - 1023;
        const uint64_t frac = b & ((UINT64_C (1) << 52) - 1);
        kvr_digits r{0, 0};

        // With a binary exponent e2, the low 52 - e2 fraction bits lie behind the binary point; x
        // is an integer exactly when they are all zero.
        if (e2 >= 0 && e2 <= 52 && (frac & ((UINT64_C (1) << (52 - e2)) - 1)) == 0)
        {
            // An integer below 2^53: its own digits are the shortest.
            uint64_t v = (frac | (UINT64_C (1) << 52)) >> (52 - e2);
            // Ends because v is at least 1: the implicit leading bit was put back above.
            while (v % 10 == 0)
            {
                v /= 10;
                ++r.exponent;
            }
            r.k = static_cast<int32_t> (put_uint (digits, v));
        }
        else
        {
            // Shortest round-trip digits in scientific form: d[.ddd]e[+-]XX.
            char buf[40];
            const auto res = std::to_chars (buf, buf + sizeof buf, x, std::chars_format::scientific);
            const char* p = buf;
            const char* end = res.ptr;
            int32_t k = 0;
            while (p < end && *p != 'e')
            {
                if (*p >= '0' && *p <= '9')
                    digits[k++] = *p;
                ++p;
            }
            int exp10 = 0;
            if (p < end)
            {
                // from_chars accepts no leading '+', so the sign is stepped over and applied by
                // hand.
                ++p;
                const bool neg = *p == '-';
                if (*p == '-' || *p == '+')
                    ++p;
                std::from_chars (p, end, exp10);
                if (neg)
                    exp10 = -exp10;
            }
            // to_chars puts the point after the first digit; moving it behind the last one lowers
            // the exponent by k - 1. 0.00125 is printed as 1.25e-03, so k = 3 and the exponent is
            // -3 - 2 = -5: 125 * 10^-5.
            int32_t exponent = exp10 - (k - 1);
            while (k > 1 && digits[k - 1] == '0')
            {
                --k;
                ++exponent;
            }
            r.k = k;
            r.exponent = exponent;
        }
        digits[r.k] = '\0';
        *n = r.k + r.exponent;
        return r;
    }

    // The layout depends on the digit count k and the point position n from kvr_f64_digits. The
    // result is terminated, and the returned length leaves the terminator out. buf must hold the
    // longest form: a sign, "0.", five zeros and 17 digits, plus the terminator.
    size_t kvr_f64_to_str (double x, char* buf)
    {
        size_t len = 0;
        const auto put = [&] (const char* s)
        {
            const size_t n = std::strlen (s);
            std::memcpy (buf + len, s, n);
            len += n;
        };
        if (std::isnan (x))
        {
            put ("NaN");
        }
        else if (x == 0.0)
        {
            // -0 compares equal to 0.0 and so loses its sign here.
            put ("0");
        }
        else if (std::isinf (x))
        {
            put (x > 0 ? "Infinity" : "-Infinity");
        }
        else
        {
            if (x < 0)
            {
                buf[len++] = '-';
                x = -x;
            }
            char d[KVR_F64_DIGITS_BUF];
            int32_t n;
            const int32_t k = kvr_f64_digits (x, d, &n).k;
            // An integer of up to 21 digits is padded with zeros: 1500 has k = 2 and n = 4, so two
            // zeros follow "15". 1e21 has n = 22 and falls through to the exponent form.
            if (k <= n && n <= 21)
            {
                std::memcpy (buf + len, d, static_cast<size_t> (k));
                len += static_cast<size_t> (k);
                for (int32_t i = k; i < n; ++i)
                    buf[len++] = '0';
            }
            else if (0 < n && n <= 21)
            {
                // The point falls inside the digits: "12345" with n = 3 gives 123.45.
                std::memcpy (buf + len, d, static_cast<size_t> (n));
                len += static_cast<size_t> (n);
                buf[len++] = '.';
                std::memcpy (buf + len, d + n, static_cast<size_t> (k - n));
                len += static_cast<size_t> (k - n);
            }
            else if (-6 < n && n <= 0)
            {
                // Small fractions get -n zeros after the point. 0.000001 has n = -5 and is written
                // in full, while 1e-7 has n = -6 and takes the exponent form.
                buf[len++] = '0';
                buf[len++] = '.';
                for (int32_t i = 0; i < -n; ++i)
                    buf[len++] = '0';
                std::memcpy (buf + len, d, static_cast<size_t> (k));
                len += static_cast<size_t> (k);
            }
            else
            {
                // One digit stands before the point, so the exponent shown is n - 1; the point is
                // left out when there is only one digit.
                buf[len++] = d[0];
                if (k > 1)
                {
                    buf[len++] = '.';
                    std::memcpy (buf + len, d + 1, static_cast<size_t> (k - 1));
                    len += static_cast<size_t> (k - 1);
                }
                buf[len++] = 'e';
                const int32_t e = n - 1;
                buf[len++] = e >= 0 ? '+' : '-';
                len += put_uint (buf + len, static_cast<uint64_t> (e >= 0 ? e : -e));
            }
        }
        buf[len] = '\0';
        return len;
    }

    kvr_str* kvr_f64_to_scrstr (double x)
    {
        char buf[32];
        const size_t n = kvr_f64_to_str (x, buf);
        return text (buf, n);
    }

    kvr_str* kvr_num_to_exponential (double x)
    {
        if (std::isnan (x))
            return kvr_str_new ("NaN", 3);
        if (std::isinf (x))
            return x < 0 ? kvr_str_new ("-Infinity", 9) : kvr_str_new ("Infinity", 8);
        if (x == 0.0)
            return kvr_str_new ("0e+0", 4);
        // The fewest digits after the point that read back as exactly x.
        char buf[64];
        char* end = buf;
        // Tries each precision in turn and stops at the first that reads back equal. For 150, p =
        // 0 gives 2e+02, which reads back as 200, and p = 1 gives 1.5e+02, which matches.
        // Seventeen significant digits, reached at p = 16, identify every double, so the loop ends
        // with a match.
        for (int p = 0; p <= 17; ++p)
        {
            end = std::to_chars (buf, buf + sizeof buf, x, std::chars_format::scientific, p).ptr;
            double back = 0;
            std::from_chars (buf, end, back, std::chars_format::scientific);
            if (back == x)
                break;
        }
        // Drop the exponent's leading zeros, keeping one digit.
        char* e = static_cast<char*> (std::memchr (buf, 'e', static_cast<size_t> (end - buf)));
        // Skips the 'e' and the sign that to_chars always writes after it. "1.5e+02" becomes
        // "1.5e+2", while "1e+00" keeps one zero.
        char* digits = e + 2;
        char* first = digits;
        while (first + 1 < end && *first == '0')
            ++first;
        const size_t keep = static_cast<size_t> (end - first);
        // The ranges may overlap, so this must be memmove and not memcpy.
        std::memmove (digits, first, keep);
        return kvr_str_new (buf, static_cast<uint64_t> (digits + keep - buf));
    }

    kvr_str* kvr_num_to_fixed (double x, double digits_arg)
    {
        // NaN counts as 0 digits, and truncation comes before the range test, so -0.5 is accepted
        // as 0. The test also precedes any look at x: a bad digit count raises the RangeError even
        // when x is NaN.
        const double dd = std::isnan (digits_arg) ? 0.0 : std::trunc (digits_arg);
        if (!(dd >= 0.0 && dd <= 100.0))
        {
            static const char kMsg[] = "toFixed() digits argument must be between 0 and 100";
            kvr_throw_error_msg (KVR_RANGE_ERROR, kMsg, sizeof kMsg - 1);
            return nullptr;
        }
        const auto digits = static_cast<unsigned> (kvr_f64_trunc_i64 (dd));
        if (!std::isfinite (x) || std::fabs (x) >= 1e21)
            return kvr_f64_to_scrstr (x);

        // |x| = m * 2^e, so round(|x| * 10^digits) = round(m * 5^digits * 2^(e + digits)).
        const uint64_t b = bits_of (x);
        const int biased = static_cast<int> ((b >> 52) & 0x7FF);
        const uint64_t frac = b & ((UINT64_C (1) << 52) - 1);
        // Subnormals have no implicit leading bit and share the fixed exponent -1074.
        const uint64_t m = biased == 0 ? frac : frac | (UINT64_C (1) << 52);
        const int e = biased == 0 ? -1074 : biased - 1075;

        // Works on the exact binary value, not on its shortest decimal text. 1.005 is stored
        // slightly below 1.005, so two digits give 1.00, not 1.01.
        Big v (m);
        unsigned left = digits;
        // 5^13 is the largest power of five below 2^32, so each step multiplies by a single word.
        // The remaining factor is at most 5^12, and is 1 when nothing is left over.
        for (; left >= 13; left -= 13)
            v.mul_small (1220703125u); // 5^13
        uint32_t five = 1;
        for (; left > 0; --left)
            five *= 5;
        v.mul_small (five);
        // |x| < 1e21 < 2^70 keeps e at 17 or less, so the left shift is at most 117 bits, which
        // the size of Big allows for. A right shift may drop every bit and leave zero.
        const int shift = e + static_cast<int> (digits);
        if (shift >= 0)
            v.shl (static_cast<unsigned> (shift));
        else if (v.shr (static_cast<uint64_t> (-static_cast<int64_t> (shift))))
            v.add_one (); // ties go to the larger magnitude

        char dec[160];
        const size_t nd = big_decimal (v, dec);
        char out[280];
        size_t len = 0;
        if (x < 0)
            out[len++] = '-';
        // Zeros are added in front until at least one digit precedes the point. 0.05 with 3 digits
        // gives v = 50, so nd = 2, width = 4, pad = 2 and int_len = 1, which prints 0.050. With no
        // digits asked for, int_len equals width and no point is written.
        const size_t width = nd > digits ? nd : digits + 1;
        const size_t pad = width - nd;
        const size_t int_len = width - digits;
        for (size_t i = 0; i < width; ++i)
        {
            if (i == int_len)
                out[len++] = '.';
            out[len++] = i < pad ? '0' : dec[i - pad];
        }
        return text (out, len);
    }

    kvr_str* kvr_num_to_fixed0 (double x)
    {
        if (std::isnan (x))
            return kvr_str_new ("NaN", 3);
        const double a = std::fabs (x);
        if (a >= 1e21)
            return kvr_f64_to_scrstr (x);
        const double fl = std::floor (a);
        // a - fl is exact, so a tie is seen as a tie and goes to the larger magnitude: 2.5 gives 3
        // and -2.5 gives -3.
        const double r = a - fl >= 0.5 ? fl + 1 : fl;
        char buf[40];
        size_t len = 0;
        // The sign follows x and not the rounded value, so -0.4 gives "-0".
        if (x < 0)
            buf[len++] = '-';
        len += kvr_f64_to_str (r, buf + len);
        return text (buf, len);
    }

    kvr_str* kvr_intl_num_format_en_us (double x)
    {
        if (std::isnan (x))
            return kvr_str_new ("NaN", 3);
        if (std::isinf (x))
            return x > 0 ? kvr_str_new ("\xE2\x88\x9E", 3) : kvr_str_new ("-\xE2\x88\x9E", 4);
        const bool neg = std::signbit (x);
        const char* zero = neg ? "-0" : "0";
        if (x == 0.0)
            return text (zero, std::strlen (zero));
        char d[KVR_F64_DIGITS_BUF + 1];
        int32_t n;
        int32_t k = kvr_f64_digits (std::fabs (x), d, &n).k;
        // Here |x| is below 0.0001 and cannot round up to 0.001. n = -3 must go on, because 0.0005
        // rounds up.
        if (n < -3)
            return text (zero, std::strlen (zero));
        // Round to three fraction digits: keep n + 3 digits, half up on the
        // first one dropped.
        const int32_t keep = n + 3;
        bool carried = false;
        if (keep < k)
        {
            // Rounding looks at the shortest decimal digits, unlike kvr_num_to_fixed: 1.0005
            // becomes 1.001 although its stored value lies just below the tie.
            const bool up = d[keep] >= '5';
            k = keep;
            if (up)
            {
                int32_t i = k - 1;
                while (i >= 0 && d[i] == '9')
                    d[i--] = '0';
                if (i >= 0)
                {
                    ++d[i];
                }
                else
                {
                    // Every kept digit was a 9, or none was kept, so the result is a single 1 one
                    // place higher. 999.9995 has n = 3 and turns into "1" with n = 4, printed as
                    // 1,000. 0.0005 has keep = 0 and turns into "1" with n = -2, which is 0.001.
                    d[0] = '1';
                    k = 1;
                    ++n;
                    carried = true;
                }
            }
            while (k > 0 && d[k - 1] == '0')
                --k;
            // Reached with keep = 0 and no rounding up, as for 0.0004: no digit is left, but the
            // sign still shows.
            if (k == 0 && !carried)
                return text (zero, std::strlen (zero));
        }
        // Positions outside the kept digits read as '0'. That supplies the zeros behind a large
        // integer and those between the point and a small fraction's first digit, where n is
        // negative.
        const auto digit = [&] (int32_t i) { return i >= 0 && i < k ? d[i] : '0'; };

        // The largest double has 309 integer digits and 102 commas, which fits along with the
        // sign.
        char out[512];
        size_t len = 0;
        if (neg)
            out[len++] = '-';
        if (n <= 0)
        {
            out[len++] = '0';
        }
        else
        {
            for (int32_t i = 0; i < n; ++i)
            {
                // n - i is the number of integer digits still to write, so a comma goes in before
                // each full group of three: 1234 gets one at i = 1.
                if (i > 0 && (n - i) % 3 == 0)
                    out[len++] = ',';
                out[len++] = digit (i);
            }
        }
        char fr[3] = {digit (n), digit (n + 1), digit (n + 2)};
        int nf = 3;
        while (nf > 0 && fr[nf - 1] == '0')
            --nf;
        if (nf > 0)
        {
            out[len++] = '.';
            std::memcpy (out + len, fr, static_cast<size_t> (nf));
            len += static_cast<size_t> (nf);
        }
        return text (out, len);
    }

    bool kvr_num_is_finite (double x)
    {
        return std::isfinite (x);
    }

    bool kvr_num_is_nan (double x)
    {
        return std::isnan (x);
    }

    bool kvr_num_is_integer (double x)
    {
        // The finite test is needed because an infinity equals its own truncation.
        return std::isfinite (x) && std::trunc (x) == x;
    }

    bool kvr_num_is_safe_integer (double x)
    {
        // The bound is 2^53 - 1; from 2^53 on, neighbouring integers can share one double.
        return kvr_num_is_integer (x) && std::fabs (x) <= 9007199254740991.0;
    }

    bool kvr_num_same_value (double a, double b)
    {
        if (std::isnan (a) && std::isnan (b))
            return true;
        // With either side nonzero, == decides; this covers a single NaN as well, since NaN != 0.0
        // holds and NaN equals nothing. Only two zeros reach the sign comparison, which tells 0
        // from -0.
        if (a != 0.0 || b != 0.0)
            return a == b;
        return std::signbit (a) == std::signbit (b);
    }

    double kvr_bit_and (double a, double b)
    {
        // The operands are combined as unsigned words and the result is read as signed, so the
        // bitwise operators other than kvr_bit_ushr return values from -2^31 to 2^31 - 1.
        return static_cast<int32_t> (kvr_to_uint32 (a) & kvr_to_uint32 (b));
    }

    double kvr_bit_or (double a, double b)
    {
        return static_cast<int32_t> (kvr_to_uint32 (a) | kvr_to_uint32 (b));
    }

    double kvr_bit_xor (double a, double b)
    {
        return static_cast<int32_t> (kvr_to_uint32 (a) ^ kvr_to_uint32 (b));
    }

    double kvr_bit_shl (double a, double b)
    {
        // The count is taken modulo 32, since a C++ shift by 32 or more is undefined: 1 shifted by
        // 33 gives 2. Shifting the unsigned word lets bits drop off the top, and 1 shifted by 31
        // reads as -2147483648.
        return static_cast<int32_t> (kvr_to_uint32 (a) << (kvr_to_uint32 (b) & 31u));
    }

    double kvr_bit_shr (double a, double b)
    {
        // The cast to int32_t comes before the shift so that the sign bit is copied in: -5 shifted
        // by 1 gives -3.
        return static_cast<int32_t> (kvr_to_uint32 (a)) >> (kvr_to_uint32 (b) & 31u);
    }

    double kvr_bit_ushr (double a, double b)
    {
        // Stays unsigned throughout, so zeros come in from the left and the result is never
        // negative: -1 shifted by 0 gives 4294967295.
        return kvr_to_uint32 (a) >> (kvr_to_uint32 (b) & 31u);
    }

    double kvr_bit_not (double x)
    {
        return static_cast<int32_t> (~kvr_to_uint32 (x));
    }

} // extern "C"
