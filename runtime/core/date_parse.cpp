// Date.parse over the string's bytes (its length, not a NUL, ends it). Two
// shapes are read: the ISO date and date-time forms, and the
// "Mon dd hh:mm:ss yyyy GMT" text of certificate validity dates. Anything
// else is NaN; a date-time without a zone is refused rather than read as
// local time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kvr_date.h"

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();

// A read position over bytes it does not own, with i never passing n. The parsers take it by
// value, so each starts from its own copy.
struct Cursor
{
    const unsigned char* p;
    size_t n;
    size_t i = 0;

    bool at_end () const { return i == n; }
    bool digit_next () const { return i < n && p[i] >= '0' && p[i] <= '9'; }

    // Moves only on a match, which lets callers test for optional separators.
    bool eat (char c)
    {
        if (i < n && p[i] == static_cast<unsigned char> (c))
        {
            ++i;
            return true;
        }
        return false;
    }

    // Exactly `count` decimal digits.
    template <typename Int> bool digits (int count, Int* out)
    {
        // On failure *out is untouched but the cursor may have moved, so callers give up instead
        // of trying another form.
        Int v = 0;
        for (int k = 0; k < count; ++k)
        {
            if (!digit_next ())
                return false;
            v = static_cast<Int> (v * 10 + (p[i++] - '0'));
        }
        *out = v;
        return true;
    }

    // hh:mm
    bool clock (int32_t* h, int32_t* m) { return digits (2, h) && eat (':') && digits (2, m); }
};

bool is_ascii_letter (unsigned char c)
{
    // Setting bit 0x20 folds upper case to lower. Bytes from 0x80 up stay above 'z' because the
    // type is unsigned.
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// 1..12 for a month's three-letter name in any case, else 0.
int32_t month_named (const unsigned char* p)
{
    static const char kNames[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    for (int32_t m = 0; m < 12; ++m)
    {
        const char* name = kNames + 3 * m;
        if ((p[0] | 0x20) == name[0] && (p[1] | 0x20) == name[1] && (p[2] | 0x20) == name[2])
            return m + 1;
    }
    return 0;
}

double parse_month_name (Cursor c)
{
    // Reads three bytes without a bounds check, relying on the caller having seen at least four.
    const int32_t month = month_named (c.p);
    if (month == 0)
        return kNaN;
    c.i = 3;
    // Takes a second space as well, since a one-digit day may be padded: "Jan  5 09:30:00 2030
    // GMT".
    if (c.eat (' '))
        c.eat (' ');
    int32_t day = 0;
    if (!c.digits (1, &day))
        return kNaN;
    if (c.digit_next ())
        day = day * 10 + (c.p[c.i++] - '0');
    int32_t hours = 0, minutes = 0, seconds = 0;
    int64_t year = 0;
    if (!c.eat (' ') || !c.clock (&hours, &minutes) || !c.eat (':') || !c.digits (2, &seconds) ||
        !c.eat (' ') || !c.digits (4, &year))
        return kNaN;
    static const char kGmt[] = " GMT";
    // The length is compared first, which keeps memcmp inside the string and refuses trailing
    // text.
    if (c.n - c.i != sizeof kGmt - 1 || std::memcmp (c.p + c.i, kGmt, sizeof kGmt - 1) != 0)
        return kNaN;
    // Field ranges are checked there, so a day of 45 comes back as NaN.
    return kvr_date_ms_of (year, month, day, hours, minutes, seconds);
}

double parse_iso (Cursor c)
{
    if (c.n < 4)
        return kNaN;
    int64_t year = 0;
    const bool negative = c.p[0] == '-';
    if (c.eat ('+') || c.eat ('-'))
    {
        // A signed year needs six digits, and "-000000" is refused because year zero has no
        // negative form.
        if (!c.digits (6, &year) || (negative && year == 0))
            return kNaN;
        if (negative)
            year = -year;
    }
    else if (!c.digits (4, &year))
    {
        return kNaN;
    }

    int32_t month = 1, day = 1;
    // Month and day may be left out and default to 1, but a dash must be followed by its two
    // digits.
    if (c.eat ('-'))
    {
        if (!c.digits (2, &month))
            return kNaN;
        if (c.eat ('-') && !c.digits (2, &day))
            return kNaN;
    }
    // A date alone means midnight UTC. It skips kvr_date_make_ms, so the ranges are tested here.
    if (c.at_end ())
    {
        if (month < 1 || month > 12 || day < 1 || day > 31)
            return kNaN;
        return kvr_date_new_ms (static_cast<double> (kvr_days_from_civil (year, month, day)) * 86400000.0);
    }

    int32_t hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
    if (!c.eat ('T') || !c.clock (&hours, &minutes))
        return kNaN;
    if (c.eat (':'))
    {
        // A fraction needs seconds before it and at least three digits: ":05.5Z" is NaN.
        if (!c.digits (2, &seconds) || (c.eat ('.') && !c.digits (3, &milliseconds)))
            return kNaN;
    }

    double zone = 0.0; // the zone's lead on UTC, in milliseconds
    if (!c.eat ('Z'))
    {
        const bool behind = c.eat ('-');
        if (!behind && !c.eat ('+'))
            return kNaN;
        int32_t zone_hours = 0, zone_minutes = 0;
        // clock checks only the shape, so the zone's ranges are tested here.
        if (!c.clock (&zone_hours, &zone_minutes) || zone_hours > 23 || zone_minutes > 59)
            return kNaN;
        zone = zone_hours * 3600000.0 + zone_minutes * 60000.0;
        if (behind)
            zone = -zone;
    }
    if (!c.at_end ())
        return kNaN;
    // The zone comes off before clipping, so the limit applies to the UTC time, not the written
    // one. 05:30 at +05:30 is 00:00 UTC.
    return kvr_date_new_ms (kvr_date_make_ms (year, month, day, hours, minutes, seconds, milliseconds) -
                            zone);
}

} // namespace

extern "C" double kvr_date_parse_get_time (kvr_str* s)
{
    const Cursor c{reinterpret_cast<const unsigned char*> (s->bytes), static_cast<size_t> (s->len)};
    // The length test guards month_named; shorter strings go to parse_iso, which answers NaN.
    if (c.n >= 4 && is_ascii_letter (c.p[0]))
        return parse_month_name (c);
    return parse_iso (c);
}
