#include "strict_json.h"

#include <vector>

#include "formats/hex_digit.h"
#include "formats/utf8_text.h"

namespace tevlo
{

namespace
{

class Checker
{
  public:
    Checker (const unsigned char* begin, const unsigned char* end) : p (begin), e (end) {}

    bool document ()
    {
        // Each open container is 'o' or 'a'; after a value the innermost
        // decides what may follow.
        std::vector<char> open;
        skipSpace ();
        for (;;)
        {
            if (!value (open))
                return false;
            for (;;)
            {
                skipSpace ();
                if (open.empty ())
                    return p == e;
                if (p == e)
                    return false;
                const char close = open.back () == 'o' ? '}' : ']';
                if (*p == close)
                {
                    ++p;
                    open.pop_back ();
                    continue;
                }
                if (*p != ',')
                    return false;
                ++p;
                skipSpace ();
                if (open.back () == 'o' && !member ())
                    return false;
                break;
            }
        }
    }

  private:
    // One value; a container is opened and its first element started, or
    // closed at once when empty.
    bool value (std::vector<char>& open)
    {
        for (;;)
        {
            skipSpace ();
            if (p == e)
                return false;
            if (*p == '{' || *p == '[')
            {
                const bool object = *p == '{';
                ++p;
                skipSpace ();
                if (p != e && *p == (object ? '}' : ']'))
                {
                    ++p;
                    return true;
                }
                open.push_back (object ? 'o' : 'a');
                if (object && !member ())
                    return false;
                continue;
            }
            return scalar ();
        }
    }

    // A member's name and colon; its value follows.
    bool member ()
    {
        if (p == e || *p != '"' || !string ())
            return false;
        skipSpace ();
        if (p == e || *p != ':')
            return false;
        ++p;
        return true;
    }

    bool scalar ()
    {
        switch (*p)
        {
        case '"':
            return string ();
        case 't':
            return word ("true");
        case 'f':
            return word ("false");
        case 'n':
            return word ("null");
        default:
            return number ();
        }
    }

    bool word (const char* w)
    {
        for (; *w; ++w, ++p)
            if (p == e || *p != static_cast<unsigned char> (*w))
                return false;
        return true;
    }

    bool digits ()
    {
        const unsigned char* start = p;
        while (p != e && *p >= '0' && *p <= '9')
            ++p;
        return p != start;
    }

    bool number ()
    {
        if (p != e && *p == '-')
            ++p;
        if (p == e)
            return false;
        if (*p == '0')
            ++p;
        else if (!digits ())
            return false;
        if (p != e && *p == '.')
        {
            ++p;
            if (!digits ())
                return false;
        }
        if (p != e && (*p == 'e' || *p == 'E'))
        {
            ++p;
            if (p != e && (*p == '+' || *p == '-'))
                ++p;
            if (!digits ())
                return false;
        }
        return true;
    }

    bool hex4 (unsigned& unit)
    {
        unit = 0;
        for (int i = 0; i < 4; ++i, ++p)
        {
            if (p == e)
                return false;
            const int d = hexDigitValue (static_cast<char> (*p));
            if (d < 0)
                return false;
            unit = unit * 16 + static_cast<unsigned> (d);
        }
        return true;
    }

    bool escape ()
    {
        if (p == e)
            return false;
        const unsigned char c = *p++;
        switch (c)
        {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        case 'u':
        {
            unsigned unit = 0;
            if (!hex4 (unit))
                return false;
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return false;
            if (unit < 0xD800 || unit > 0xDBFF)
                return true;
            unsigned low = 0;
            if (e - p < 2 || p[0] != '\\' || p[1] != 'u')
                return false;
            p += 2;
            return hex4 (low) && low >= 0xDC00 && low <= 0xDFFF;
        }
        default:
            return false;
        }
    }

    // One UTF-8 sequence of two to four bytes, shortest form, no surrogate,
    // at most U+10FFFF.
    bool multiByte ()
    {
        const std::size_t n = utf8SequenceLength (p, e);
        if (n < 2)
            return false;
        p += n;
        return true;
    }

    bool string ()
    {
        ++p; // the opening quote
        while (p != e)
        {
            const unsigned char c = *p;
            if (c == '"')
            {
                ++p;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\')
            {
                ++p;
                if (!escape ())
                    return false;
            }
            else if (c < 0x80)
                ++p;
            else if (!multiByte ())
                return false;
        }
        return false;
    }

    void skipSpace ()
    {
        while (p != e && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    const unsigned char* p;
    const unsigned char* e;
};

} // namespace

bool isStrictJsonDocument (const char* text, std::size_t length)
{
    if (!text)
        return false;
    const auto* begin = reinterpret_cast<const unsigned char*> (text);
    return Checker (begin, begin + length).document ();
}

} // namespace tevlo
