/*
 * Walks a text once from front to back and accepts it only if it is exactly one JSON document; it
 * builds no values. The document loop reads a value, then closes finished containers or steps over
 * a comma, while value opens containers and passes the rest to the string, word and number
 * readers. They share one read position, which moves only forward, and a list of open containers
 * takes the place of recursion. The first failure ends the check.
 */
#include "strict_json.h"

#include <vector>

#include "formats/hex_digit.h"
#include "formats/utf8_text.h"

namespace tevlo
{

namespace
{

// Good for one call of document: the position is not reset, and after a failure it stays where
// reading stopped.
class Checker
{
  public:
    Checker (const unsigned char* begin, const unsigned char* end) : p_ (begin), e_ (end) {}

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
            // Closes as many containers as end at this point and leaves after a comma. In
            // [1,{"a":2}] the comma after 1 leads back to value, which opens the object and reads
            // 2; then } and ] are both taken here, and the empty list means the document is
            // complete.
            for (;;)
            {
                skipSpace ();
                // Anything left after the outermost value makes the text invalid, such as the
                // second value in "1 2".
                if (open.empty ())
                    return p_ == e_;
                if (p_ == e_)
                    return false;
                const char close = open.back () == 'o' ? '}' : ']';
                if (*p_ == close)
                {
                    ++p_;
                    open.pop_back ();
                    continue;
                }
                if (*p_ != ',')
                    return false;
                ++p_;
                skipSpace ();
                // A name must follow a comma in an object, so {"a":1,} fails here. In an array,
                // [1,] fails in value, where ] starts no scalar.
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
        // Loops instead of calling itself: for [[1]] it pushes two entries, then reads the scalar.
        // Depth thus costs heap memory, not stack.
        for (;;)
        {
            skipSpace ();
            if (p_ == e_)
                return false;
            if (*p_ == '{' || *p_ == '[')
            {
                const bool object = *p_ == '{';
                ++p_;
                skipSpace ();
                // An empty container is a finished value and is not pushed, so document treats it
                // like a scalar.
                if (p_ != e_ && *p_ == (object ? '}' : ']'))
                {
                    ++p_;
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
        if (p_ == e_ || *p_ != '"' || !string ())
            return false;
        skipSpace ();
        if (p_ == e_ || *p_ != ':')
            return false;
        ++p_;
        return true;
    }

    // The caller has made sure that a byte is left to read.
    bool scalar ()
    {
        switch (*p_)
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

    // Checks no further than the word itself; the x in "truex" is refused by document, which
    // expects a comma, a closing bracket or the end.
    bool word (const char* w)
    {
        for (; *w; ++w, ++p_)
            if (p_ == e_ || *p_ != static_cast<unsigned char> (*w))
                return false;
        return true;
    }

    bool digits ()
    {
        const unsigned char* start = p_;
        while (p_ != e_ && *p_ >= '0' && *p_ <= '9')
            ++p_;
        return p_ != start;
    }

    bool number ()
    {
        if (p_ != e_ && *p_ == '-')
            ++p_;
        if (p_ == e_)
            return false;
        // A leading zero ends the integer part: for 01 the 1 stays unread and is refused by the
        // caller.
        if (*p_ == '0')
            ++p_;
        else if (!digits ())
            return false;
        if (p_ != e_ && *p_ == '.')
        {
            ++p_;
            // A point or an exponent needs at least one digit after it, so 1. and 1e+ both fail.
            if (!digits ())
                return false;
        }
        if (p_ != e_ && (*p_ == 'e' || *p_ == 'E'))
        {
            ++p_;
            if (p_ != e_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (!digits ())
                return false;
        }
        return true;
    }

    bool hex4 (unsigned& unit)
    {
        unit = 0;
        for (int i = 0; i < 4; ++i, ++p_)
        {
            if (p_ == e_)
                return false;
            const int d = hexDigitValue (static_cast<char> (*p_));
            if (d < 0)
                return false;
            unit = unit * 16 + static_cast<unsigned> (d);
        }
        return true;
    }

    // Starts just after the backslash.
    bool escape ()
    {
        if (p_ == e_)
            return false;
        const unsigned char c = *p_++;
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
            // The length test comes first, so the two bytes are read only when they exist.
            if (e_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                return false;
            p_ += 2;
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
        const std::size_t n = utf8SequenceLength (p_, e_);
        if (n < 2)
            return false;
        p_ += n;
        return true;
    }

    // The callers have already seen the opening quote, so it is skipped without a test.
    bool string ()
    {
        ++p_; // the opening quote
        while (p_ != e_)
        {
            const unsigned char c = *p_;
            if (c == '"')
            {
                ++p_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\')
            {
                ++p_;
                if (!escape ())
                    return false;
            }
            else if (c < 0x80)
                ++p_;
            else if (!multiByte ())
                return false;
        }
        // The text ended before the closing quote.
        return false;
    }

    void skipSpace ()
    {
        while (p_ != e_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    // The next unread byte; e_ is one past the last and must not be read.
    const unsigned char* p_;
    const unsigned char* e_;
};

} // namespace

bool isStrictJsonDocument (const char* text, std::size_t length)
{
    if (!text)
        return false;
    // Unsigned bytes keep those from 0x80 up out of the test for control characters, which a
    // signed char would fail as negative.
    const auto* begin = reinterpret_cast<const unsigned char*> (text);
    return Checker (begin, begin + length).document ();
}

} // namespace tevlo
