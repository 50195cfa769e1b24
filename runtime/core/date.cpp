// Date's time values: TimeClip, the era-based civil calendar in both
// directions, Date.UTC, and the UTC and local breakdowns behind the getters.
// The ISO text is in date_iso.cpp, Date.parse in date_parse.cpp.
#include "kvr_date.h"

#include <cmath>
#include <ctime>
#include <initializer_list>
#include <limits>

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
// 100,000,000 days of 86,400,000 ms on either side of 1970, both ends included.
constexpr double kMaxTime = 8.64e15;
constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kSecondsPerDay = 86400;
// 0000-03-01, where the era arithmetic counts from, lies this many days
// before 1970-01-01.
constexpr int64_t kEpochFromEra = 719468;
// 400 years of 365 days plus 97 leap days; the calendar repeats exactly after this many days.
constexpr int64_t kDaysPerEra = 146097;

// C++ division rounds toward zero, which would put times before 1970 in the wrong day. A nonzero
// remainder with operands of opposite sign steps the quotient down: -1 / 1000 gives -1, not 0.
int64_t floor_div (int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// For a positive b the result lies in 0..b-1, even when a is negative: floor_mod (-1, 7) is 6.
int64_t floor_mod (int64_t a, int64_t b)
{
    return a - floor_div (a, b) * b;
}

bool is_valid_time (double t)
{
    return std::isfinite (t) && std::fabs (t) <= kMaxTime;
}

// Fields of a millisecond count. No time-value limit applies here: local
// parts near the limit step past it by the zone offset.
void break_ms (kvr_date_parts* out, int64_t ms)
{
    // Floored, so in_day stays in 0..86399999 before 1970 too: ms = -1 is day -1 with in_day
    // 86399999, the last millisecond of 1969-12-31.
    const int64_t day = floor_div (ms, kMsPerDay);
    const int64_t in_day = ms - day * kMsPerDay;

    const int64_t z = day + kEpochFromEra;
    const int64_t era = floor_div (z, kDaysPerEra);
    const int64_t doe = z - era * kDaysPerEra;                                 // 0..146096
    // The three terms take out the leap days before the division by 365. Day 1460, the 29 February
    // closing the fourth year, gives 1459 / 365 = 3 and so stays in year 3.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // 0..399
    // Years start in March here, so a leap day comes last and shifts no other day's number.
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // 0..365, from March
    // From March on, each run of five months has 153 days (31, 30, 31, 30, 31), which lets integer
    // division stand in for a table. Day 305 gives mp 9, December, and its date is 305 - 275 + 1 =
    // 31.
    const int64_t mp = (5 * doy + 2) / 153;                                    // 0 is March
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;                           // 1..12

    // January and February close a year that began the March before, so they belong to the next
    // civil year.
    out->year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    out->month = static_cast<int32_t> (month - 1);
    out->date = static_cast<int32_t> (doy - (153 * mp + 2) / 5 + 1);
    out->weekday = static_cast<int32_t> (floor_mod (day + 4, 7)); // 1970-01-01 was a Thursday
    out->hours = static_cast<int32_t> (in_day / 3600000);
    out->minutes = static_cast<int32_t> (in_day / 60000 % 60);
    out->seconds = static_cast<int32_t> (in_day / 1000 % 60);
    out->milliseconds = static_cast<int32_t> (in_day % 1000);
    out->offset = 0.0;
}

// The broken-down local time read back as seconds of the civil calendar.
int64_t civil_seconds (const struct tm& tm)
{
    // tm_year counts from 1900 and tm_mon from 0, while kvr_days_from_civil takes the full year
    // and months 1..12.
    const int64_t days =
        kvr_days_from_civil (static_cast<int64_t> (tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday);
    return days * kSecondsPerDay + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// The member pointer lets one body serve the int32_t, int64_t and double fields. The parts stay
// unset when the breakdown fails, so they are read only if it succeeded.
template <typename Field> double field_of (bool utc, double t, Field kvr_date_parts::*member)
{
    kvr_date_parts parts;
    const bool made = utc ? kvr_date_utc_parts (&parts, t) : kvr_date_local_parts (&parts, t);
    return made ? static_cast<double> (parts.*member) : kNaN;
}

} // namespace

extern "C"
{

    double kvr_date_now (void)
    {
        struct timespec ts
        {
        };
        clock_gettime (CLOCK_REALTIME, &ts);
        return std::floor (static_cast<double> (ts.tv_sec) * 1000.0 + static_cast<double> (ts.tv_nsec) / 1e6);
    }

    double kvr_date_new_ms (double ms)
    {
        // Also turns away NaN and the infinities, so callers can pass on a failed or overflowed
        // sum without testing it first.
        if (!is_valid_time (ms))
            return kNaN;
        return std::trunc (ms) + 0.0; // -0 becomes +0
    }

    double kvr_date_get_time (double t)
    {
        return t;
    }

    // Inverse of the calendar steps in break_ms. The month must be 1..12, but the day is simply
    // added, so one past the month's end runs on into the next. For 1970-01-01, y is 1969, era 4,
    // yoe 369 and doe 135080, which comes to day 0.
    int64_t kvr_days_from_civil (int64_t year, int32_t month, int64_t day)
    {
        const int64_t y = month <= 2 ? year - 1 : year;
        const int64_t era = floor_div (y, 400);
        const int64_t yoe = y - era * 400;
        const int64_t mp = month > 2 ? month - 3 : month + 9;
        const int64_t doy = (153 * mp + 2) / 5 + day - 1;
        const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * kDaysPerEra + doe - kEpochFromEra;
    }

    double kvr_date_make_ms (int64_t year, int32_t month, int32_t day, int32_t hours, int32_t minutes,
                             int32_t seconds, int32_t milliseconds)
    {
        if (month < 1 || month > 12 || day < 1 || day > 31 || hours > 24 || minutes >= 60 || seconds >= 60)
            return kNaN;
        // Hour 24 is accepted only as the midnight that ends the day, equal to 00:00 of the next
        // one.
        if (hours == 24 && (minutes != 0 || seconds != 0 || milliseconds != 0))
            return kNaN;
        const double days = static_cast<double> (kvr_days_from_civil (year, month, day));
        // Left unclipped, so a caller can still apply a zone offset before the limit is tested.
        return days * 86400000.0 + hours * 3600000.0 + minutes * 60000.0 + seconds * 1000.0 + milliseconds;
    }

    double kvr_date_ms_of (int64_t year, int32_t month, int32_t day, int32_t hours, int32_t minutes,
                           int32_t seconds)
    {
        return kvr_date_new_ms (kvr_date_make_ms (year, month, day, hours, minutes, seconds, 0));
    }

    double kvr_date_utc (double year, double month, double date, double hours, double minutes, double seconds,
                         double milliseconds)
    {
        for (double v : {year, month, date, hours, minutes, seconds, milliseconds})
            if (!std::isfinite (v))
                return kNaN;
        const double y = std::trunc (year);
        const double m = std::trunc (month);
        // These bounds come before the integer conversions and keep the calendar arithmetic far
        // from int64_t overflow.
        if (std::fabs (y) > 1e6 || std::fabs (m) > 1e7)
            return kNaN;
        int64_t full_year = kvr_f64_trunc_i64 (y);
        int64_t month_index = kvr_f64_trunc_i64 (m);
        // Done before the month carry, so year 99 with month index 12 becomes 1999 and then 2000.
        if (full_year >= 0 && full_year <= 99)
            full_year += 1900;
        // Floored so that month_index ends in 0..11: an index of -1 carries -1 and leaves 11,
        // December of the year before.
        const int64_t carry = floor_div (month_index, 12);
        full_year += carry;
        month_index -= 12 * carry;

        const double first =
            static_cast<double> (kvr_days_from_civil (full_year, static_cast<int32_t> (month_index + 1), 1));
        // The date is an offset from the first of the month, so 0 means the last day of the
        // previous month.
        const double days = std::trunc (date) - 1.0 + first;
        // Only the total is clipped, so oversized and negative fields may cancel each other out.
        return kvr_date_new_ms (days * 86400000.0 + std::trunc (hours) * 3600000.0 +
                                std::trunc (minutes) * 60000.0 + std::trunc (seconds) * 1000.0 +
                                std::trunc (milliseconds));
    }

    bool kvr_date_utc_parts (kvr_date_parts* out, double t)
    {
        // On false, *out is left unwritten.
        if (!is_valid_time (t))
            return false;
        break_ms (out, kvr_f64_trunc_i64 (t));
        return true;
    }

    bool kvr_date_local_parts (kvr_date_parts* out, double t)
    {
        if (!is_valid_time (t))
            return false;
        const int64_t ms = kvr_f64_trunc_i64 (t);
        // Floored to whole seconds for localtime_r. The milliseconds are not lost, because the
        // offset is later added to ms itself.
        int64_t asked = floor_div (ms, 1000);
        struct tm local
        {
        };
        time_t probe = static_cast<time_t> (asked);
        if (localtime_r (&probe, &local) == nullptr)
        {
            // Same date and time of day in the year of the 2000-2399 cycle that
            // has the same calendar.
            kvr_date_parts utc;
            break_ms (&utc, ms);
            // 146097 days are exactly 20871 weeks, so weekdays as well as leap years match. Year
            // -1 maps to 2399.
            const int64_t year = 2000 + floor_mod (utc.year - 2000, 400);
            asked = kvr_days_from_civil (year, utc.month + 1, utc.date) * kSecondsPerDay +
                    floor_mod (asked, kSecondsPerDay);
            probe = static_cast<time_t> (asked);
            if (localtime_r (&probe, &local) == nullptr)
                return false;
        }
        // Measured against the second actually asked about, which may be the substitute one, and
        // then applied to the real time.
        const int64_t offset = civil_seconds (local) - asked; // local minus UTC, in seconds
        break_ms (out, ms + offset * 1000);
        // Has to follow break_ms, which resets the field to 0. The sign is UTC minus local: two
        // hours ahead of UTC gives -120.
        out->offset = static_cast<double> (-offset / 60); // integer division truncates; never -0
        return true;
    }

// Each use defines three functions: one that picks UTC or local time by a flag, and two with the
// choice fixed.
#define KVR_DATE_GETTERS(name, member)                                                                       \
    double kvr_date_get_##name (int utc, double t)                                                           \
    {                                                                                                        \
        return field_of (utc != 0, t, &kvr_date_parts::member);                                              \
    }                                                                                                        \
    double kvr_date_get_##name##_local (double t)                                                            \
    {                                                                                                        \
        return field_of (false, t, &kvr_date_parts::member);                                                 \
    }                                                                                                        \
    double kvr_date_get_##name##_utc (double t)                                                              \
    {                                                                                                        \
        return field_of (true, t, &kvr_date_parts::member);                                                  \
    }

    // The public names differ from the fields in places: "day" reads the weekday, "date" the day
    // of the month, and "month" counts from 0.
    KVR_DATE_GETTERS (full_year, year)
    KVR_DATE_GETTERS (month, month)
    KVR_DATE_GETTERS (date, date)
    KVR_DATE_GETTERS (day, weekday)
    KVR_DATE_GETTERS (hours, hours)
    KVR_DATE_GETTERS (minutes, minutes)
    KVR_DATE_GETTERS (seconds, seconds)

#undef KVR_DATE_GETTERS

    double kvr_date_get_milliseconds (double t)
    {
        // Zone offsets are whole seconds here, so the milliseconds are the same in UTC and local
        // time, and UTC spares the localtime_r call.
        return field_of (true, t, &kvr_date_parts::milliseconds);
    }

    double kvr_date_get_timezone_offset (double t)
    {
        // Needs the local breakdown; the UTC one leaves the offset at 0.
        return field_of (false, t, &kvr_date_parts::offset);
    }

} // extern "C"
