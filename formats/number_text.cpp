#include "number_text.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace tevlo
{

std::size_t formatShortest (double v, char* buf)
{
    // to_chars without a format picks fixed or scientific by length, fixed on
    // a tie, with printf's exponent layout (1e+21, 1e-07).
    auto res = std::to_chars (buf, buf + kNumberTextCapacity, v);
    return res.ec == std::errc () ? static_cast<std::size_t> (res.ptr - buf) : 0;
}

std::size_t formatSignificant (double v, int digits, char* buf)
{
    auto res = std::to_chars (buf, buf + kNumberTextCapacity, v, std::chars_format::general, digits);
    return res.ec == std::errc () ? static_cast<std::size_t> (res.ptr - buf) : 0;
}

namespace
{

locale_t cLocale ()
{
    static const locale_t loc = newlocale (LC_ALL_MASK, "C", static_cast<locale_t> (nullptr));
    return loc;
}

bool isCSpace (unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Every byte strtod may consume after the leading white space: digits and
// letters (hex digits, exponents, inf, nan), signs, the point, and the
// parentheses and underscore of nan(...).
bool isNumberByte (unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
           c == '-' || c == '.' || c == '_' || c == '(' || c == ')';
}

} // namespace

std::size_t parseDoublePrefix (const char* begin, const char* end, double& out)
{
    if (begin == nullptr || begin >= end)
        return 0;
    const char* p = begin;
    while (p < end && isCSpace (static_cast<unsigned char> (*p)))
        ++p;
    while (p < end && isNumberByte (static_cast<unsigned char> (*p)))
        ++p;
    const std::size_t run = static_cast<std::size_t> (p - begin);
    if (run == 0)
        return 0;
    locale_t loc = cLocale ();
    if (loc == static_cast<locale_t> (nullptr))
        return 0;

    // strtod needs a terminated text: copy the candidate bytes, which hold
    // everything strtod could consume, and nothing past `end`.
    char small[128];
    std::string large;
    char* text = small;
    if (run >= sizeof small)
    {
        large.assign (begin, run);
        text = large.data ();
    }
    else
    {
        for (std::size_t i = 0; i < run; ++i)
            small[i] = begin[i];
        small[run] = '\0';
    }
    char* stop = nullptr;
    const double v = strtod_l (text, &stop, loc);
    const std::size_t used = static_cast<std::size_t> (stop - text);
    if (used == 0)
        return 0;
    out = v;
    return used;
}

} // namespace tevlo
