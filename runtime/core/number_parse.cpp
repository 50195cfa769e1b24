// Text to number: Number(string), parseInt and parseFloat. Integer digit runs
// of radix 10 or a power of two are converted exactly, in 64 bits while they
// fit and in a multi-word integer beyond; decimal literals with a fraction or
// an exponent go through strtod_l in the "C" locale, because a host may have
// set a decimal-comma locale for the whole process.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "kvr_abi.h"
#include "kvr_number_parse.h"
#include "trap_categories.h"
#include "white_space.h"

namespace
{

// Digit value of a byte (0-9, a-z and A-Z as 10-35), or 36 for no digit.
uint32_t digit_value (unsigned char b)
{
    if (b >= '0' && b <= '9')
        return b - '0';
    if (b >= 'a' && b <= 'z')
        return b - 'a' + 10u;
    if (b >= 'A' && b <= 'Z')
        return b - 'A' + 10u;
    return 36;
}

uint64_t digit_run (const char* p, uint64_t n, uint32_t radix)
{
    uint64_t i = 0;
    while (i < n && digit_value (static_cast<unsigned char> (p[i])) < radix)
        ++i;
    return i;
}

uint64_t skip_zeros (const char* p, uint64_t n)
{
    uint64_t i = 0;
    while (i < n && p[i] == '0')
        ++i;
    return i;
}

bool is_decimal_digit (char c)
{
    return c >= '0' && c <= '9';
}

// Length of the longest decimal literal at the start of p[0, n): digits with
// an optional "." and optional digits, or "." and at least one digit, then
// an exponent only when a digit follows its "e" and optional sign. 0 when
// there is no digit before the exponent.
uint64_t decimal_literal (const char* p, uint64_t n)
{
    uint64_t i = 0;
    uint64_t digits = 0;
    while (i < n && is_decimal_digit (p[i]))
    {
        ++i;
        ++digits;
    }
    if (i < n && p[i] == '.')
    {
        ++i;
        while (i < n && is_decimal_digit (p[i]))
        {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return 0;
    if (i < n && (p[i] == 'e' || p[i] == 'E'))
    {
        uint64_t j = i + 1;
        if (j < n && (p[j] == '+' || p[j] == '-'))
            ++j;
        if (j < n && is_decimal_digit (p[j]))
        {
            while (j < n && is_decimal_digit (p[j]))
                ++j;
            i = j;
        }
    }
    return i;
}

bool is_infinity (const char* p, uint64_t n)
{
    return n >= 8 && std::memcmp (p, "Infinity", 8) == 0;
}

locale_t c_locale ()
{
    static const locale_t loc = newlocale (LC_ALL_MASK, "C", static_cast<locale_t> (nullptr));
    if (loc == static_cast<locale_t> (nullptr))
        kvr_trap_oom ();
    return loc;
}

// strtod of text[0, n), a sign and one decimal literal: correctly rounded,
// +-Infinity above the range and +-0 below it.
double decimal_to_double (const char* text, uint64_t n)
{
    char stack[64];
    char* buf = stack;
    if (n >= sizeof stack)
    {
        if (n == UINT64_MAX || (buf = static_cast<char*> (std::malloc (n + 1))) == nullptr)
            kvr_trap_oom ();
    }
    std::memcpy (buf, text, n);
    buf[n] = '\0';
    const double v = strtod_l (buf, nullptr, c_locale ());
    if (buf != stack)
        std::free (buf);
    return v;
}

// ---------------------------------------------------------------------------
// Exact digit runs

bool is_exact_radix (uint32_t radix)
{
    return radix == 10 || (radix & (radix - 1)) == 0;
}

// A little-endian multi-word integer of 32-bit words on the heap.
struct BigInt
{
    uint32_t* words = nullptr;
    uint64_t n = 0;
    uint64_t cap = 0;

    ~BigInt () { std::free (words); }

    void reserve (uint64_t want)
    {
        uint64_t c = cap == 0 ? want : cap;
        while (c < want)
            c *= 2;
        if (c == cap)
            return;
        if (c > UINT64_MAX / sizeof (uint32_t))
            kvr_trap_oom ();
        auto* grown = static_cast<uint32_t*> (std::realloc (words, c * sizeof (uint32_t)));
        if (grown == nullptr)
            kvr_trap_oom ();
        words = grown;
        cap = c;
    }

    // this = this * mul + add, with mul and add below 2^32.
    void mul_add (uint32_t mul, uint32_t add)
    {
        uint64_t carry = add;
        for (uint64_t i = 0; i < n; ++i)
        {
            const uint64_t t = static_cast<uint64_t> (words[i]) * mul + carry;
            words[i] = static_cast<uint32_t> (t);
            carry = t >> 32;
        }
        if (carry != 0)
        {
            if (n == cap)
                reserve (cap * 2);
            words[n++] = static_cast<uint32_t> (carry);
        }
    }

    uint64_t bit_length () const
    {
        return n == 0 ? 0 : (n - 1) * 32 + (32 - static_cast<uint64_t> (__builtin_clz (words[n - 1])));
    }

    bool bit (uint64_t i) const { return ((words[i / 32] >> (i % 32)) & 1u) != 0; }

    bool any_below (uint64_t i) const
    {
        for (uint64_t w = 0; w < i / 32; ++w)
            if (words[w] != 0)
                return true;
        return i % 32 != 0 && (words[i / 32] & ((1u << (i % 32)) - 1u)) != 0;
    }

    // Bits [from, from + 53) as an integer (all of them lie below the length).
    uint64_t top53 (uint64_t from) const
    {
        uint64_t m = 0;
        for (uint64_t i = from + 53; i-- > from;)
            m = (m << 1) | (bit (i) ? 1u : 0u);
        return m;
    }

    // Rounded to 53 significant bits, half to even.
    double to_double () const
    {
        const uint64_t len = bit_length ();
        if (len <= 64)
        {
            uint64_t v = 0;
            for (uint64_t i = n; i-- > 0;)
                v = (v << 32) | words[i];
            return static_cast<double> (v);
        }
        const uint64_t low = len - 53;
        uint64_t m = top53 (low);
        const bool half = bit (low - 1);
        const bool sticky = any_below (low - 1);
        if (half && (sticky || (m & 1u) != 0))
            ++m; // 2^53 after a carry: exact as a double, and ldexp renormalises
        const uint64_t shift = low > 4096 ? 4096 : low; // past the double range either way
        return std::ldexp (static_cast<double> (m), static_cast<int> (shift));
    }
};

// The most digits per group whose scale radix^k stays below 2^32.
uint32_t digits_per_group (uint32_t radix)
{
    uint64_t scale = radix;
    uint32_t k = 1;
    while (scale * radix <= UINT32_MAX)
    {
        scale *= radix;
        ++k;
    }
    return k;
}

double exact_digits (const char* p, uint64_t count, uint32_t radix)
{
    uint64_t i = 0;
    while (i < count && p[i] == '0')
        ++i;
    // radix^(digits - 1) >= 2^1024 is past the double range whatever the
    // digits are; this also keeps the multi-word integer small.
    const uint64_t significant = count - i;
    const uint64_t bits_per_digit = radix == 10 ? 3 : static_cast<uint64_t> (__builtin_ctz (radix));
    if (significant > 1024 / bits_per_digit + 1)
        return INFINITY;
    uint64_t v = 0;
    for (; i < count; ++i)
    {
        const uint32_t d = digit_value (static_cast<unsigned char> (p[i]));
        if (v > (UINT64_MAX - d) / radix)
            break;
        v = v * radix + d;
    }
    if (i == count)
        return static_cast<double> (v);

    BigInt big;
    big.reserve (3 * significant / 16 + 4);
    big.words[0] = static_cast<uint32_t> (v);
    big.words[1] = static_cast<uint32_t> (v >> 32);
    big.n = big.words[1] != 0 ? 2 : 1;
    // Several digits per pass: the same integer as one digit at a time.
    const uint32_t per_group = digits_per_group (radix);
    while (i < count)
    {
        uint32_t scale = 1;
        uint32_t group = 0;
        for (uint32_t k = 0; k < per_group && i < count; ++k, ++i)
        {
            scale *= radix;
            group = group * radix + digit_value (static_cast<unsigned char> (p[i]));
        }
        big.mul_add (scale, group);
    }
    return big.to_double ();
}

// Radixes other than 10 and the powers of two: fast, not always correctly
// rounded. Each group's value and scale fit 32 bits.
double approximate_digits (const char* p, uint64_t count, uint32_t radix)
{
    constexpr uint32_t kMaxScale = 119304647; // (2^32 - 1) / 36
    double value = 0.0;
    uint64_t i = 0;
    while (i < count)
    {
        uint32_t scale = 1;
        uint32_t group = 0;
        while (i < count && scale <= kMaxScale)
        {
            group = group * radix + digit_value (static_cast<unsigned char> (p[i]));
            scale *= radix;
            ++i;
        }
        value = std::fma (value, static_cast<double> (scale), static_cast<double> (group));
    }
    return value;
}

struct Text
{
    const char* p;
    uint64_t n;
};

Text without_white_space (const kvr_str* s, bool end)
{
    const kvr_trimmed r =
        kvr_trim_range (reinterpret_cast<const unsigned char*> (s->bytes), s->len, true, end);
    return {s->bytes + r.begin, r.end - r.begin};
}

uint32_t prefix_radix (char c)
{
    switch (c)
    {
    case 'x':
    case 'X':
        return 16;
    case 'o':
    case 'O':
        return 8;
    case 'b':
    case 'B':
        return 2;
    default:
        return 0;
    }
}

} // namespace

extern "C"
{

    double kvr_digits_to_double (const char* digits, uint64_t count, uint32_t radix)
    {
        if (radix < 2 || radix > 36)
            return NAN; // outside the contract: radix 0 or 1 would never finish
        return is_exact_radix (radix) ? exact_digits (digits, count, radix)
                                      : approximate_digits (digits, count, radix);
    }

    double kvr_string_to_number (kvr_str* s)
    {
        const Text t = without_white_space (s, true);
        if (t.n == 0)
            return 0.0;
        if (t.n >= 2 && t.p[0] == '0')
        {
            const uint32_t radix = prefix_radix (t.p[1]);
            if (radix != 0)
            {
                const char* d = t.p + 2;
                const uint64_t n = t.n - 2;
                if (n == 0 || digit_run (d, n, radix) != n)
                    return NAN;
                const uint64_t z = skip_zeros (d, n);
                return z == n ? 0.0 : kvr_digits_to_double (d + z, n - z, radix);
            }
        }
        uint64_t i = 0;
        if (t.p[0] == '+' || t.p[0] == '-')
            i = 1;
        if (t.n - i == 8 && is_infinity (t.p + i, 8))
            return t.p[0] == '-' ? -INFINITY : INFINITY;
        if (i == t.n || decimal_literal (t.p + i, t.n - i) != t.n - i)
            return NAN;
        return decimal_to_double (t.p, t.n);
    }

    double kvr_parse_int (kvr_str* s, double radix)
    {
        int32_t r = 0;
        if (std::isfinite (radix) && radix != 0.0)
            r = static_cast<int32_t> (kvr_to_uint32 (radix));
        const Text t = without_white_space (s, false);
        const char* p = t.p;
        uint64_t n = t.n;
        bool negative = false;
        if (n > 0 && (p[0] == '-' || p[0] == '+'))
        {
            negative = p[0] == '-';
            ++p;
            --n;
        }
        const bool may_prefix = r == 0 || r == 16;
        if (r == 0)
            r = 10;
        else if (r < 2 || r > 36)
            return NAN;
        if (may_prefix && n >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        {
            p += 2;
            n -= 2;
            r = 16;
        }
        const uint64_t run = digit_run (p, n, static_cast<uint32_t> (r));
        if (run == 0)
            return NAN;
        const uint64_t z = skip_zeros (p, run);
        const double v = z == run ? 0.0 : kvr_digits_to_double (p + z, run - z, static_cast<uint32_t> (r));
        return negative ? -v : v;
    }

    double kvr_parse_float (kvr_str* s)
    {
        const Text t = without_white_space (s, false);
        uint64_t i = 0;
        if (t.n > 0 && (t.p[0] == '+' || t.p[0] == '-'))
            i = 1;
        if (is_infinity (t.p + i, t.n - i))
            return t.p[0] == '-' ? -INFINITY : INFINITY;
        const uint64_t lit = decimal_literal (t.p + i, t.n - i);
        if (lit == 0)
            return NAN;
        return decimal_to_double (t.p, i + lit);
    }

} // extern "C"
