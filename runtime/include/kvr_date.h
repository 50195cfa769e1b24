/*
 * Date, reduced to its time value: a double counting milliseconds since
 * 1970-01-01T00:00:00Z, NaN for an invalid date. Valid time values are
 * integers of magnitude at most 8.64e15 (100,000,000 days either side of the
 * epoch), and +0 (never -0) stands for the epoch. Every Date operation is a
 * function of that double.
 *
 * Calendar arithmetic is proleptic Gregorian (year 0 is 1 BC); local time is
 * the process's time-zone setting as localtime_r reports it.
 *
 * Ownership as everywhere in the runtime: the ISO text is a new reference;
 * string arguments are borrowed. Valid C11 and C++20.
 */
#ifndef KVR_DATE_H
#define KVR_DATE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvr_str.h"

#ifdef __cplusplus
extern "C"
{
#endif

#define KVR_DATE_API __attribute__ ((visibility ("default")))

    /* A time value broken into calendar fields. */
    typedef struct kvr_date_parts
    {
        int64_t year;         /* proleptic Gregorian, 0 is 1 BC */
        int32_t month;        /* 0-11 */
        int32_t date;         /* 1-31 */
        int32_t weekday;      /* 0 (Sunday) - 6 */
        int32_t hours;        /* 0-23 */
        int32_t minutes;      /* 0-59 */
        int32_t seconds;      /* 0-59 */
        int32_t milliseconds; /* 0-999 */
        double offset;        /* minutes from local time to UTC (UTC - local); 0 in UTC parts */
    } kvr_date_parts;

    /* The real-time clock in whole milliseconds. */
    KVR_DATE_API double kvr_date_now (void);
    /* TimeClip: NaN unless finite and of magnitude <= 8.64e15, else truncated
     * toward zero with -0 made +0. */
    KVR_DATE_API double kvr_date_new_ms (double ms);
    KVR_DATE_API double kvr_date_get_time (double t);

    /* toISOString. An invalid time value throws the RangeError "Invalid time
     * value" into the exception cell and returns null. */
    KVR_DATE_API kvr_str* kvr_date_to_iso (double t);

    /* Date.parse of the ISO forms (date-only read as UTC; a date-time needs a
     * zone) and of the "Mon dd hh:mm:ss yyyy GMT" form; NaN for anything else. */
    KVR_DATE_API double kvr_date_parse_get_time (kvr_str* s);

    /* Date.UTC with all seven arguments (month 0-11, carried into the year). */
    KVR_DATE_API double kvr_date_utc (double year, double month, double date, double hours, double minutes,
                                      double seconds, double milliseconds);

    /* Days from 1970-01-01 to the civil date (month 1-12); day may exceed the
     * month's length and counts on. Exact for |year| and |day| below 2^40. */
    KVR_DATE_API int64_t kvr_days_from_civil (int64_t year, int32_t month, int64_t day);

    /* Validated composition (month 1-12, day 1-31, hours <= 24 and 24 only on the
     * hour exactly, minutes and seconds below 60): NaN when a field is out of
     * range, else the millisecond count, not yet clipped. */
    KVR_DATE_API double kvr_date_make_ms (int64_t year, int32_t month, int32_t day, int32_t hours,
                                          int32_t minutes, int32_t seconds, int32_t milliseconds);
    /* The same without milliseconds, followed by TimeClip. */
    KVR_DATE_API double kvr_date_ms_of (int64_t year, int32_t month, int32_t day, int32_t hours,
                                        int32_t minutes, int32_t seconds);

    /* False for an invalid time value (and, for local parts, when the local time
     * cannot be determined); *out is written only on success. */
    KVR_DATE_API bool kvr_date_utc_parts (kvr_date_parts* out, double t);
    KVR_DATE_API bool kvr_date_local_parts (kvr_date_parts* out, double t);

    /* Field getters: NaN when the parts cannot be made. The plain forms use UTC
     * parts when utc is non-zero, local parts otherwise. */
    KVR_DATE_API double kvr_date_get_full_year (int utc, double t);
    KVR_DATE_API double kvr_date_get_full_year_local (double t);
    KVR_DATE_API double kvr_date_get_full_year_utc (double t);
    KVR_DATE_API double kvr_date_get_month (int utc, double t);
    KVR_DATE_API double kvr_date_get_month_local (double t);
    KVR_DATE_API double kvr_date_get_month_utc (double t);
    KVR_DATE_API double kvr_date_get_date (int utc, double t);
    KVR_DATE_API double kvr_date_get_date_local (double t);
    KVR_DATE_API double kvr_date_get_date_utc (double t);
    KVR_DATE_API double kvr_date_get_day (int utc, double t);
    KVR_DATE_API double kvr_date_get_day_local (double t);
    KVR_DATE_API double kvr_date_get_day_utc (double t);
    KVR_DATE_API double kvr_date_get_hours (int utc, double t);
    KVR_DATE_API double kvr_date_get_hours_local (double t);
    KVR_DATE_API double kvr_date_get_hours_utc (double t);
    KVR_DATE_API double kvr_date_get_minutes (int utc, double t);
    KVR_DATE_API double kvr_date_get_minutes_local (double t);
    KVR_DATE_API double kvr_date_get_minutes_utc (double t);
    KVR_DATE_API double kvr_date_get_seconds (int utc, double t);
    KVR_DATE_API double kvr_date_get_seconds_local (double t);
    KVR_DATE_API double kvr_date_get_seconds_utc (double t);
    KVR_DATE_API double kvr_date_get_milliseconds (double t); /* from UTC parts */

    /* getTimezoneOffset: the local parts' offset in minutes, NaN when they
     * cannot be made. */
    KVR_DATE_API double kvr_date_get_timezone_offset (double t);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define KVR_DATE_STATIC_ASSERT(c, m) static_assert (c, m)
#else
#define KVR_DATE_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

KVR_DATE_STATIC_ASSERT (offsetof (kvr_date_parts, year) == 0, "kvr_date_parts.year");
KVR_DATE_STATIC_ASSERT (offsetof (kvr_date_parts, month) == 8, "kvr_date_parts.month");
KVR_DATE_STATIC_ASSERT (offsetof (kvr_date_parts, milliseconds) == 32, "kvr_date_parts.milliseconds");
KVR_DATE_STATIC_ASSERT (offsetof (kvr_date_parts, offset) == 40, "kvr_date_parts.offset");
KVR_DATE_STATIC_ASSERT (sizeof (kvr_date_parts) == 48, "kvr_date_parts size");

#undef KVR_DATE_STATIC_ASSERT

#endif /* KVR_DATE_H */
