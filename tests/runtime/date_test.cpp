// Date: calendar arithmetic both ways, TimeClip, the ISO text, Date.parse,
// Date.UTC, UTC and local parts with their getters, and the one trap (the
// ISO text's allocation). Local time is checked under fixed TZ values; zone
// files are used only where installed.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "kvr_date.h"
#include "kvr_error.h"
#include "number_test_support.h"
#include "pending_error.h"
#include "support/case_name.h"
#include "trap_child.h"

#if defined(__SANITIZE_ADDRESS__)
// Set under either compiler's way of announcing the address sanitizer. It selects the skipped form
// of the out-of-memory test at the end.
#define KVR_DATE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test stands in a nested #if because a preprocessor without __has_feature could not
// parse it as part of the #elif condition above.
#define KVR_DATE_TEST_ASAN 1
#endif
#endif

namespace
{

using tevlo::test::CaseName;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN ();
constexpr double kInf = std::numeric_limits<double>::infinity ();
// The largest time value, 100,000,000 days of 86,400,000 ms. It lies below 2^53, so it and its
// neighbours kMax + 1 and -kMax - 1 are exact doubles, and the limit can be tested to the
// millisecond.
constexpr double kMax = 8.64e15;

using kvr_test::same_value;

// Seventeen significant digits are enough to tell any two different doubles apart, so a failure
// message never shows the same text for got and want.
std::string show (double v)
{
    char buf[64];
    std::snprintf (buf, sizeof buf, "%.17g", v);
    return buf;
}

// Copies the bytes out by length before releasing the string. A null result becomes "(null)",
// which matches no expected text, and the helper leaves any pending error for the caller to
// examine.
std::string iso_of (double t)
{
    kvr_str* s = kvr_date_to_iso (t);
    if (s == nullptr)
        return "(null)";
    std::string text (s->bytes, s->len);
    kvr_str_release (s);
    return text;
}

// Takes a view with its own length, so that text with an embedded NUL reaches the parser whole.
// The runtime string lives only for the one call.
double parse (std::string_view text)
{
    kvr_str* s = kvr_str_new (text.data (), text.size ());
    const double t = kvr_date_parse_get_time (s);
    kvr_str_release (s);
    return t;
}

// ---------------------------------------------------------------------------
// Civil arithmetic

struct CivilCase
{
    const char* name;
    int64_t year;
    // Counted from 1 here, unlike the month in kvr_date_parts and in Date.UTC, which starts at 0.
    int32_t month;
    // May run past the end of the month; the surplus days simply count on from the month's first
    // day.
    int64_t day;
    int64_t days;
};

class DateDaysFromCivil : public testing::TestWithParam<CivilCase>
{
};

TEST_P (DateDaysFromCivil, CountsDaysFromTheEpoch)
{
    const CivilCase& c = GetParam ();
    EXPECT_EQ (kvr_days_from_civil (c.year, c.month, c.day), c.days);
}

// Day 60 of January 2024 is 59 days after day 19723, which gives 19782, the same as 29 February.
// In 1700, which had no leap day, February 29 lands on 1 March. Year 0 is a leap year, and its 29
// February is 59 days after -719528, at -719469. The last two rows are the ends of the range of
// valid dates, 100,000,000 days either side of the epoch.
INSTANTIATE_TEST_SUITE_P (Calendar, DateDaysFromCivil,
                          testing::Values (CivilCase{"Epoch", 1970, 1, 1, 0},
                                           CivilCase{"DayBeforeTheEpoch", 1969, 12, 31, -1},
                                           CivilCase{"LeapDayOf2000", 2000, 2, 29, 11016},
                                           CivilCase{"LeapDayOf1600", 1600, 2, 29, -135081},
                                           CivilCase{"March1900AfterNoLeapDay", 1900, 3, 1, -25508},
                                           CivilCase{"February29Of1700CountsOnToMarch", 1700, 2, 29, -98556},
                                           CivilCase{"DayPastTheMonthCountsOn", 2024, 1, 60, 19782},
                                           CivilCase{"YearZero", 0, 1, 1, -719528},
                                           CivilCase{"LeapDayOfYearZero", 0, 2, 29, -719469},
                                           CivilCase{"LastDayOfYearMinusOne", -1, 12, 31, -719529},
                                           CivilCase{"LeapDayOfYearMinusFour", -4, 2, 29, -720930},
                                           CivilCase{"LatestDate", 275760, 9, 13, 100000000},
                                           CivilCase{"EarliestDate", -271821, 4, 20, -100000000}),
                          CaseName{});

// Walking day by day: each day's parts name that day again and follow the
// previous day's (date + 1 or the 1st, weekday + 1), across the century
// rules, year 0 and the limits.
TEST (DateCalendar, UtcPartsRoundTripAndAdvanceByOneDay)
{
    // The first range reaches more than five centuries either side of 1970, the second surrounds
    // year 0, and the last two touch the limits. The upper one stops at 99999999 because the time
    // of day added below would push day 100000000 past the limit. The lower one can start on the
    // limit itself, since the addition moves inward.
    const int64_t ranges[][2] = {
        {-200000, 200000}, {-722000, -717000}, {99990000, 99999999}, {-100000000, -99990000}};
    for (const auto& range : ranges)
    {
        kvr_date_parts prev{};
        for (int64_t d = range[0]; d <= range[1]; ++d)
        {
            kvr_date_parts p{};
            // 45296789 ms is 12:34:56.789. Adding it to negative days as well shows that days
            // before the epoch are split by rounding down, so the clock fields never come out
            // negative.
            ASSERT_TRUE (kvr_date_utc_parts (&p, static_cast<double> (d) * 86400000.0 + 45296789.0)) << d;
            // The parts count months from 0 and the day count takes them from 1, hence the + 1.
            ASSERT_EQ (kvr_days_from_civil (p.year, p.month + 1, p.date), d);
            ASSERT_EQ (p.hours, 12);
            ASSERT_EQ (p.minutes, 34);
            ASSERT_EQ (p.seconds, 56);
            ASSERT_EQ (p.milliseconds, 789);
            if (d != range[0])
            {
                ASSERT_EQ (p.weekday, (prev.weekday + 1) % 7) << d;
                // The round trip alone is not enough, because days past a month's end count on. If
                // 1 March 1900 came back as 29 February, the day number would still match, but 2
                // March would then be neither the next date in the same month nor the first of the
                // next month.
                const bool next_in_month = p.date == prev.date + 1 && p.month == prev.month;
                const bool first_of_next = p.date == 1 && p.month == (prev.month + 1) % 12;
                ASSERT_TRUE (next_in_month || first_of_next) << d;
            }
            // Has to come last, after the comparisons with the previous day.
            prev = p;
        }
    }
}

// ---------------------------------------------------------------------------
// TimeClip

struct ClipCase
{
    const char* name;
    double in;
    double out;
};

class DateTimeClip : public testing::TestWithParam<ClipCase>
{
};

TEST_P (DateTimeClip, KeepsIntegersWithinTheLimit)
{
    const ClipCase& c = GetParam ();
    const double got = kvr_date_new_ms (c.in);
    // Plain == would not do: NaN never equals itself, and -0.0 == 0.0 would hide a wrong sign on
    // zero.
    EXPECT_TRUE (same_value (got, c.out)) << show (got) << ", want " << show (c.out);
}

// Fractions are cut toward zero, so -1.9 gives -1, and -0.5 gives +0 and not -0. The limit itself
// is kept on both sides, while one millisecond beyond it, and each non-finite input, gives NaN.
INSTANTIATE_TEST_SUITE_P (
    Clip, DateTimeClip,
    testing::Values (ClipCase{"Zero", 0.0, 0.0}, ClipCase{"MinusZeroIsPlusZero", -0.0, 0.0},
                     ClipCase{"SmallNegativeTruncatesToPlusZero", -0.5, 0.0},
                     ClipCase{"TruncatesUp", -1.9, -1.0}, ClipCase{"TruncatesDown", 1.9, 1.0},
                     ClipCase{"Limit", kMax, kMax}, ClipCase{"NegativeLimit", -kMax, -kMax},
                     ClipCase{"PastTheLimit", kMax + 1, kNaN},
                     ClipCase{"BeforeTheNegativeLimit", -kMax - 1, kNaN},
                     ClipCase{"FractionPastTheLimit", kMax + 0.5, kMax}, ClipCase{"Huge", 1e300, kNaN},
                     ClipCase{"Infinity", kInf, kNaN}, ClipCase{"MinusInfinity", -kInf, kNaN},
                     ClipCase{"NaN", kNaN, kNaN}),
    CaseName{});

// ---------------------------------------------------------------------------
// toISOString

struct IsoCase
{
    const char* name;
    double t;
    const char* text;
};

class DateIsoText : public testing::TestWithParam<IsoCase>
{
};

TEST_P (DateIsoText, WritesUtcFields)
{
    const IsoCase& c = GetParam ();
    EXPECT_EQ (iso_of (c.t), c.text);
    EXPECT_FALSE (kvr_exc_pending ());
}

// 3723004 ms is 1 h 2 min 3 s 4 ms, which puts a different value in each clock field. Years 0 to
// 9999 take four digits, and years outside that range take a sign and six. -0.9 truncates to the
// epoch, but -1 already belongs to the last millisecond of 1969.
INSTANTIATE_TEST_SUITE_P (
    Iso, DateIsoText,
    testing::Values (IsoCase{"Epoch", 0, "1970-01-01T00:00:00.000Z"},
                     IsoCase{"MillisecondBeforeTheEpoch", -1, "1969-12-31T23:59:59.999Z"},
                     IsoCase{"FractionTruncatesTowardZero", -0.9, "1970-01-01T00:00:00.000Z"},
                     IsoCase{"AllFields", 951782400000.0 + 3723004.0, "2000-02-29T01:02:03.004Z"},
                     IsoCase{"LastMillisecondOf9999", 253402300799999.0, "9999-12-31T23:59:59.999Z"},
                     IsoCase{"Year10000IsSigned", 253402300800000.0, "+010000-01-01T00:00:00.000Z"},
                     IsoCase{"YearZero", -62167219200000.0, "0000-01-01T00:00:00.000Z"},
                     IsoCase{"YearMinusOne", -62198755200000.0, "-000001-01-01T00:00:00.000Z"},
                     IsoCase{"Limit", kMax, "+275760-09-13T00:00:00.000Z"},
                     IsoCase{"NegativeLimit", -kMax, "-271821-04-20T00:00:00.000Z"}),
    CaseName{});

class DateIsoInvalid : public testing::TestWithParam<double>
{
};

TEST_P (DateIsoInvalid, ThrowsRangeErrorAndReturnsNull)
{
    // Null is returned together with a pending RangeError, so a caller has to check the result
    // before using it.
    EXPECT_EQ (kvr_date_to_iso (GetParam ()), nullptr);
    EXPECT_EQ (kvr_test::take_error (), "RangeError: Invalid time value");
}

// The finite values are one millisecond beyond the limit on either side, the nearest times that
// have no date.
INSTANTIATE_TEST_SUITE_P (Iso, DateIsoInvalid, testing::Values (kNaN, kInf, -kInf, kMax + 1, -kMax - 1));

// ---------------------------------------------------------------------------
// Date.parse

struct ParseCase
{
    const char* name;
    const char* text;
    double t;
};

class DateParse : public testing::TestWithParam<ParseCase>
{
};

TEST_P (DateParse, GivesTheTimeValue)
{
    const ParseCase& c = GetParam ();
    const double got = parse (c.text);
    EXPECT_TRUE (same_value (got, c.t))
        << '"' << c.text << "\" gave " << show (got) << ", want " << show (c.t);
}

// Day 19723 times 86,400,000 ms. The next constant adds 10 hours, 36,000,000 ms, and the third
// adds four and a half days.
constexpr double k20240101 = 1704067200000.0;
constexpr double k20240101T10 = 1704103200000.0;
constexpr double k20240105T12 = 1704456000000.0;

// The zone offset is subtracted from the written time: 12:30 at +02:30 and 05:00 at -05:00 are
// both 10:00 UTC. Hour 24 means midnight of the next day. February 30 runs on to 1 March, the same
// instant as "2024-03". In the last row the written time is an hour past the limit until its
// offset is taken off, so the limit has to be applied after the zone.
INSTANTIATE_TEST_SUITE_P (
    IsoAccepted, DateParse,
    testing::Values (ParseCase{"YearOnly", "2024", k20240101},
                     ParseCase{"YearAndMonth", "2024-03", 1709251200000.0},
                     ParseCase{"DateOnlyIsUtc", "2024-01-01", k20240101},
                     ParseCase{"February30CountsOn", "2024-02-30", 1709251200000.0},
                     ParseCase{"SignedYear", "+002024-01-01", k20240101},
                     ParseCase{"NegativeYear", "-000001-01-01", -62198755200000.0},
                     ParseCase{"PlusZeroYear", "+000000-01-01", -62167219200000.0},
                     ParseCase{"Zulu", "2024-01-01T10:00Z", k20240101T10},
                     ParseCase{"AheadOffset", "2024-01-01T12:30+02:30", k20240101T10},
                     ParseCase{"BehindOffset", "2024-01-01T05:00-05:00", k20240101T10},
                     ParseCase{"Seconds", "2024-01-01T10:00:00Z", k20240101T10},
                     ParseCase{"Milliseconds", "2024-01-01T10:00:00.500Z", k20240101T10 + 500},
                     ParseCase{"Hour24IsNextMidnight", "2024-01-01T24:00:00Z", 1704153600000.0},
                     ParseCase{"Hour24WithoutSeconds", "2024-01-01T24:00Z", 1704153600000.0},
                     ParseCase{"YearThenTime", "2024T10:00Z", k20240101T10},
                     ParseCase{"Limit", "+275760-09-13T00:00:00.000Z", kMax},
                     ParseCase{"NegativeLimit", "-271821-04-20T00:00:00.000Z", -kMax},
                     ParseCase{"ZoneBringsItWithinTheLimit", "+275760-09-13T01:00+01:00", kMax}),
    CaseName{});

// Field widths are strict: two digits for month, day, hour, minute and second, three for
// milliseconds, and four for the year or six with a sign. A time without a zone is refused and not
// taken as local. Days are checked against 1 to 31 whatever the month, and the whole text must be
// used up. The last four rows are well formed but name times outside the limit.
INSTANTIATE_TEST_SUITE_P (
    IsoRejected, DateParse,
    testing::Values (
        ParseCase{"Empty", "", kNaN}, ParseCase{"ThreeBytes", "202", kNaN},
        ParseCase{"OneDigitMonth", "2024-1-01", kNaN}, ParseCase{"OneDigitDay", "2024-01-1", kNaN},
        ParseCase{"TrailingDash", "2024-01-", kNaN}, ParseCase{"MonthZero", "2024-00-01", kNaN},
        ParseCase{"Month13", "2024-13-01", kNaN}, ParseCase{"DayZero", "2024-01-00", kNaN},
        ParseCase{"Day32", "2024-01-32", kNaN}, ParseCase{"FiveDigitYear", "20245-01-01", kNaN},
        ParseCase{"FiveDigitSignedYear", "+02024-01-01", kNaN},
        ParseCase{"MinusZeroYear", "-000000-01-01", kNaN},
        ParseCase{"NoZoneIsNotLocalTime", "2024-01-01T10:00", kNaN},
        ParseCase{"HourWithoutMinutes", "2024-01-01T10Z", kNaN},
        ParseCase{"LowerCaseT", "2024-01-01t10:00Z", kNaN}, ParseCase{"SpaceForT", "2024-01-01 10:00Z", kNaN},
        ParseCase{"Hour25", "2024-01-01T25:00Z", kNaN},
        ParseCase{"Hour24WithASecond", "2024-01-01T24:00:01Z", kNaN},
        ParseCase{"Hour24WithAMillisecond", "2024-01-01T24:00:00.001Z", kNaN},
        ParseCase{"Minute60", "2024-01-01T10:60Z", kNaN}, ParseCase{"Second60", "2024-01-01T10:00:60Z", kNaN},
        ParseCase{"OneDigitMilliseconds", "2024-01-01T10:00:00.5Z", kNaN},
        ParseCase{"FourDigitMilliseconds", "2024-01-01T10:00:00.5000Z", kNaN},
        ParseCase{"MillisecondsWithoutSeconds", "2024-01-01T10:00.500Z", kNaN},
        ParseCase{"ZoneHour24", "2024-01-01T10:00+24:00", kNaN},
        ParseCase{"ZoneMinute60", "2024-01-01T10:00+02:60", kNaN},
        ParseCase{"ZoneWithoutColon", "2024-01-01T10:00+0200", kNaN},
        ParseCase{"ZoneHoursOnly", "2024-01-01T10:00+02", kNaN},
        ParseCase{"TextAfterTheZone", "2024-01-01T10:00Zx", kNaN},
        ParseCase{"TrailingSpace", "2024-01-01 ", kNaN}, ParseCase{"LeadingSpace", " 2024-01-01", kNaN},
        ParseCase{"NonAsciiTail", "2024-01-01\xC3\xA9", kNaN},
        ParseCase{"PastTheLimit", "+275760-09-13T00:00:00.001Z", kNaN},
        ParseCase{"BeforeTheNegativeLimit", "-271821-04-19T23:59:59.999Z", kNaN},
        ParseCase{"DateOnlyPastTheLimit", "+275760-09-14", kNaN},
        ParseCase{"LargestYear", "+999999-12-31", kNaN}),
    CaseName{});

// One or two digits are allowed for the day, with at most two spaces before it; the other numbers
// have fixed widths. Letter case in the month name does not matter, but GMT is the only zone taken
// here and nothing may follow it. February 31 counts on to 2 March 2024, and hour 24 on the 5th is
// midnight of the 6th.
INSTANTIATE_TEST_SUITE_P (
    MonthName, DateParse,
    testing::Values (ParseCase{"TwoSpacesBeforeTheDay", "Jan  5 12:00:00 2024 GMT", k20240105T12},
                     ParseCase{"OneSpace", "Jan 5 12:00:00 2024 GMT", k20240105T12},
                     ParseCase{"NoSpace", "Jan5 12:00:00 2024 GMT", k20240105T12},
                     ParseCase{"LowerCase", "jan 5 12:00:00 2024 GMT", k20240105T12},
                     ParseCase{"UpperCaseTwoDigitDay", "DEC 31 23:59:59 1999 GMT", 946684799000.0},
                     ParseCase{"LeapDay", "Feb 29 00:00:00 2024 GMT", 1709164800000.0},
                     ParseCase{"Day31CountsOn", "Feb 31 00:00:00 2024 GMT", 1709337600000.0},
                     ParseCase{"Hour24", "Jan 5 24:00:00 2024 GMT", 1704499200000.0},
                     ParseCase{"UnknownMonth", "Foo 5 12:00:00 2024 GMT", kNaN},
                     ParseCase{"ThreeSpaces", "Jan   5 12:00:00 2024 GMT", kNaN},
                     ParseCase{"SpaceAfterGmt", "Jan 5 12:00:00 2024 GMT ", kNaN},
                     ParseCase{"OtherZoneName", "Jan 5 12:00:00 2024 UTC", kNaN},
                     ParseCase{"ThreeDigitDay", "Jan 123 12:00:00 2024 GMT", kNaN},
                     ParseCase{"OneDigitHour", "Jan 5 1:00:00 2024 GMT", kNaN},
                     ParseCase{"NoSeconds", "Jan 5 12:00 2024 GMT", kNaN},
                     ParseCase{"TwoDigitYear", "Jan 5 12:00:00 24 GMT", kNaN},
                     ParseCase{"Day32", "Jan 32 12:00:00 2024 GMT", kNaN},
                     ParseCase{"Second60", "Jan 5 12:00:60 2024 GMT", kNaN},
                     ParseCase{"LongMonthName", "January 5 12:00:00 2024 GMT", kNaN},
                     ParseCase{"MonthNameAlone", "Jan", kNaN}),
    CaseName{});

TEST (DateParseBytes, ReadsTheStringsLengthNotUpToANul)
{
    // Both texts parse when the final NUL is left out, as rows above show. The lengths 11 and 24
    // include it, so NaN proves that it was seen as trailing text.
    EXPECT_TRUE (std::isnan (parse (std::string_view ("2024-01-01\0", 11))));
    EXPECT_TRUE (std::isnan (parse (std::string_view ("Jan 5 12:00:00 2024 GMT\0", 24))));
}

// ---------------------------------------------------------------------------
// Date.UTC and the validated composition

struct UtcCase
{
    const char* name;
    // Year, month from 0, day, hours, minutes, seconds and milliseconds, in the order in which
    // kvr_date_utc takes them.
    double args[7];
    double t;
};

class DateUtc : public testing::TestWithParam<UtcCase>
{
};

TEST_P (DateUtc, ComposesTheTimeValue)
{
    const UtcCase& c = GetParam ();
    const double* a = c.args;
    const double got = kvr_date_utc (a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    EXPECT_TRUE (same_value (got, c.t)) << show (got) << ", want " << show (c.t);
}

// Fields are truncated first, so year -0.5 becomes 0 and then 1900, while -1 and 100 are taken as
// written. Fields out of range carry: month 13 of 2024 is February 2025, month -1 is December
// 2023, and day 0 of March is 29 February. A year of 1000001 or a month of 10000001 gives NaN, and
// so do huge day and hour values of opposite sign.
INSTANTIATE_TEST_SUITE_P (
    Utc, DateUtc,
    testing::Values (UtcCase{"TwoDigitYearIsTwentiethCentury", {99, 0, 1, 0, 0, 0, 0}, 915148800000.0},
                     UtcCase{"YearZeroIs1900", {0, 0, 1, 0, 0, 0, 0}, -2208988800000.0},
                     UtcCase{"SmallNegativeYearTruncatesTo1900", {-0.5, 0, 1, 0, 0, 0, 0}, -2208988800000.0},
                     UtcCase{"Year100Stays", {100, 0, 1, 0, 0, 0, 0}, -59011459200000.0},
                     UtcCase{"YearMinusOneStays", {-1, 0, 1, 0, 0, 0, 0}, -62198755200000.0},
                     UtcCase{"Month13CarriesIntoTheYear", {2024, 13, 1, 0, 0, 0, 0}, 1738368000000.0},
                     UtcCase{"MonthMinusOneBorrows", {2024, -1, 1, 0, 0, 0, 0}, 1701388800000.0},
                     UtcCase{"DateZeroIsTheLastDayBefore", {2024, 2, 0, 0, 0, 0, 0}, 1709164800000.0},
                     UtcCase{"FractionsTruncate", {2024.9, 0.9, 1.9, 10.9, 0.9, 0.9, 0.9}, k20240101T10},
                     UtcCase{"NegativeMillisecond", {1970, 0, 1, 0, 0, 0, -1}, -1},
                     UtcCase{"HoursCarry", {1970, 0, 1, 25, 0, 0, 0}, 90000000},
                     UtcCase{"Limit", {275760, 8, 13, 0, 0, 0, 0}, kMax},
                     UtcCase{"PastTheLimit", {275760, 8, 13, 0, 0, 0, 1}, kNaN},
                     UtcCase{"YearPastAMillion", {1000001, 0, 1, 0, 0, 0, 0}, kNaN},
                     UtcCase{"MonthPastTenMillion", {2024, 10000001, 1, 0, 0, 0, 0}, kNaN},
                     UtcCase{"NaNDate", {2024, 0, kNaN, 0, 0, 0, 0}, kNaN},
                     UtcCase{"InfiniteMilliseconds", {2024, 0, 1, 0, 0, 0, kInf}, kNaN},
                     UtcCase{"HugeDate", {2024, 0, 1e300, 0, 0, 0, 0}, kNaN},
                     UtcCase{"HugeOppositeFields", {2024, 0, 1e300, -1e300, 0, 0, 0}, kNaN}),
    CaseName{});

TEST (DateMakeMs, ValidatesEachFieldBeforeComposing)
{
    // Months count from 1 in this function, in contrast to kvr_date_utc, and out-of-range fields
    // are refused instead of carried.
    EXPECT_EQ (kvr_date_make_ms (2024, 1, 1, 10, 0, 0, 500), k20240101T10 + 500);
    EXPECT_EQ (kvr_date_make_ms (2024, 1, 1, 24, 0, 0, 0), 1704153600000.0);
    // The day is checked only against 31 and not against the month, so February 31 passes and
    // counts on to 2 March.
    EXPECT_EQ (kvr_date_make_ms (2024, 2, 31, 0, 0, 0, 0), 1709337600000.0);
    // Unclipped: the caller applies TimeClip after the zone.
    EXPECT_EQ (kvr_date_make_ms (275760, 9, 13, 1, 0, 0, 0), kMax + 3600000.0);
    // Each call breaks one rule: month 0 and 13, day 0 and 32, hour 25, hour 24 with a minute or a
    // second, minute 60 and second 60.
    for (const double bad :
         {kvr_date_make_ms (2024, 0, 1, 0, 0, 0, 0), kvr_date_make_ms (2024, 13, 1, 0, 0, 0, 0),
          kvr_date_make_ms (2024, 1, 0, 0, 0, 0, 0), kvr_date_make_ms (2024, 1, 32, 0, 0, 0, 0),
          kvr_date_make_ms (2024, 1, 1, 25, 0, 0, 0), kvr_date_make_ms (2024, 1, 1, 24, 1, 0, 0),
          kvr_date_make_ms (2024, 1, 1, 24, 0, 0, 1), kvr_date_make_ms (2024, 1, 1, 0, 60, 0, 0),
          kvr_date_make_ms (2024, 1, 1, 0, 0, 60, 0)})
        EXPECT_TRUE (std::isnan (bad));
    EXPECT_EQ (kvr_date_ms_of (2024, 1, 5, 12, 0, 0), k20240105T12);
    // Unlike kvr_date_make_ms above, this form applies the limit itself: one second past it is
    // already NaN.
    EXPECT_TRUE (std::isnan (kvr_date_ms_of (275760, 9, 13, 0, 0, 1)));
}

// ---------------------------------------------------------------------------
// UTC parts and getters

struct Fields
{
    int64_t year;
    // Month counts from 0 and weekday from Sunday as 0, so 1 January 1970, a Thursday, has month 0
    // and weekday 4.
    int32_t month, date, weekday, hours, minutes, seconds, milliseconds;
};

// Leaves out the zone offset, which has no place in Fields and is checked separately by the tests.
Fields fields_of (const kvr_date_parts& p)
{
    return Fields{p.year, p.month, p.date, p.weekday, p.hours, p.minutes, p.seconds, p.milliseconds};
}

// Compares field by field, so that a failure names the field that is wrong and the rest are still
// checked.
void expect_fields (const Fields& got, const Fields& want)
{
    EXPECT_EQ (got.year, want.year);
    EXPECT_EQ (got.month, want.month);
    EXPECT_EQ (got.date, want.date);
    EXPECT_EQ (got.weekday, want.weekday);
    EXPECT_EQ (got.hours, want.hours);
    EXPECT_EQ (got.minutes, want.minutes);
    EXPECT_EQ (got.seconds, want.seconds);
    EXPECT_EQ (got.milliseconds, want.milliseconds);
}

// One family of getters (UTC or local) read back as fields: the plain form
// with its flag, and the suffixed form, which must agree with it.
Fields getters_of (bool utc, double t)
{
    using Plain = double (*) (int, double);
    using Suffixed = double (*) (double);
    struct Pair
    {
        // Takes the UTC flag first and then the time value; the suffixed forms have the choice
        // built in and take the time alone.
        Plain plain;
        Suffixed local, in_utc;
    };
    // The row order is fixed by the return statement below, which reads the results by index in
    // the order of the Fields members. A row moved here must be moved there too.
    const Pair pairs[] = {{kvr_date_get_full_year, kvr_date_get_full_year_local, kvr_date_get_full_year_utc},
                          {kvr_date_get_month, kvr_date_get_month_local, kvr_date_get_month_utc},
                          {kvr_date_get_date, kvr_date_get_date_local, kvr_date_get_date_utc},
                          {kvr_date_get_day, kvr_date_get_day_local, kvr_date_get_day_utc},
                          {kvr_date_get_hours, kvr_date_get_hours_local, kvr_date_get_hours_utc},
                          {kvr_date_get_minutes, kvr_date_get_minutes_local, kvr_date_get_minutes_utc},
                          {kvr_date_get_seconds, kvr_date_get_seconds_local, kvr_date_get_seconds_utc}};
    double v[7];
    for (size_t i = 0; i < 7; ++i)
    {
        v[i] = pairs[i].plain (utc ? 1 : 0, t);
        EXPECT_TRUE (same_value (v[i], (utc ? pairs[i].in_utc : pairs[i].local) (t))) << "getter " << i;
    }
    // The casts need finite values, so this helper is for valid times only; invalid ones have
    // their own test. Milliseconds come from a single getter, because it has no UTC and local
    // variants.
    return Fields{static_cast<int64_t> (v[0]), static_cast<int32_t> (v[1]),
                  static_cast<int32_t> (v[2]), static_cast<int32_t> (v[3]),
                  static_cast<int32_t> (v[4]), static_cast<int32_t> (v[5]),
                  static_cast<int32_t> (v[6]), static_cast<int32_t> (kvr_date_get_milliseconds (t))};
}

struct UtcPartsCase
{
    const char* name;
    double t;
    Fields fields;
};

class DateUtcParts : public testing::TestWithParam<UtcPartsCase>
{
};

TEST_P (DateUtcParts, BreakTheTimeValueIntoFields)
{
    const UtcPartsCase& c = GetParam ();
    kvr_date_parts p{};
    // Stops the case when the breakdown fails, since the checks below would otherwise only read
    // the zeroed parts.
    ASSERT_TRUE (kvr_date_utc_parts (&p, c.t));
    expect_fields (fields_of (p), c.fields);
    EXPECT_TRUE (same_value (p.offset, 0.0));
    SCOPED_TRACE ("getters");
    expect_fields (getters_of (true, c.t), c.fields);
}

// Weekdays can be checked by remainder: 100,000,000 days leave 2 over whole weeks, so the limit
// falls on weekday 4 + 2 = 6 and the negative limit on 4 - 2 = 2. One millisecond before the epoch
// is already Wednesday, 31 December, with month 11. -0.5 truncates to the epoch and stays on
// Thursday.
INSTANTIATE_TEST_SUITE_P (
    Utc, DateUtcParts,
    testing::Values (UtcPartsCase{"EpochIsAThursday", 0, {1970, 0, 1, 4, 0, 0, 0, 0}},
                     UtcPartsCase{"MillisecondBefore", -1, {1969, 11, 31, 3, 23, 59, 59, 999}},
                     UtcPartsCase{"DayBeforeIsAWednesday", -86400000, {1969, 11, 31, 3, 0, 0, 0, 0}},
                     UtcPartsCase{"NegativeFractionTruncates", -0.5, {1970, 0, 1, 4, 0, 0, 0, 0}},
                     UtcPartsCase{"LeapDayOf2000", 951782400000.0 + 3723004.0, {2000, 1, 29, 2, 1, 2, 3, 4}},
                     UtcPartsCase{"LeapDayOfYearZero", -62162121600000.0, {0, 1, 29, 2, 0, 0, 0, 0}},
                     UtcPartsCase{"Limit", kMax, {275760, 8, 13, 6, 0, 0, 0, 0}},
                     UtcPartsCase{"NegativeLimit", -kMax, {-271821, 3, 20, 2, 0, 0, 0, 0}}),
    CaseName{});

class DateInvalidParts : public testing::TestWithParam<double>
{
};

TEST_P (DateInvalidParts, FailAndEveryGetterIsNaN)
{
    const double t = GetParam ();
    kvr_date_parts p{};
    // Both breakdowns report failure through their result, while the getters, which return only a
    // number, signal it with NaN.
    EXPECT_FALSE (kvr_date_utc_parts (&p, t));
    EXPECT_FALSE (kvr_date_local_parts (&p, t));
    double (*const plain[]) (double) = {
        kvr_date_get_full_year_local, kvr_date_get_full_year_utc, kvr_date_get_month_local,
        kvr_date_get_month_utc,       kvr_date_get_date_local,    kvr_date_get_date_utc,
        kvr_date_get_day_local,       kvr_date_get_day_utc,       kvr_date_get_hours_local,
        kvr_date_get_hours_utc,       kvr_date_get_minutes_local, kvr_date_get_minutes_utc,
        kvr_date_get_seconds_local,   kvr_date_get_seconds_utc,   kvr_date_get_milliseconds,
        kvr_date_get_timezone_offset};
    for (auto* getter : plain)
        EXPECT_TRUE (std::isnan (getter (t)));
    // The flagged getters are tried with both flag values, so the local and the UTC path each have
    // to reject the time.
    for (int utc : {0, 1})
        for (auto* getter : {kvr_date_get_full_year, kvr_date_get_month, kvr_date_get_date, kvr_date_get_day,
                             kvr_date_get_hours, kvr_date_get_minutes, kvr_date_get_seconds})
            EXPECT_TRUE (std::isnan (getter (utc, t)));
}

INSTANTIATE_TEST_SUITE_P (Invalid, DateInvalidParts,
                          testing::Values (kNaN, kInf, -kInf, kMax + 1, -kMax - 1));

// ---------------------------------------------------------------------------
// Local time

// Sets TZ for one test and puts the process's setting back afterwards.
class DateLocal : public testing::Test
{
  protected:
    void SetUp () override
    {
        // The text is copied because a later setenv may invalidate the pointer that getenv
        // returned.
        if (const char* tz = std::getenv ("TZ"))
            saved_ = tz;
    }
    void TearDown () override
    {
        // An unset TZ and an empty one mean different things to the C library, so a variable that
        // was absent is removed again and not set to an empty text.
        if (saved_)
            setenv ("TZ", saved_->c_str (), 1);
        else
            unsetenv ("TZ");
        // The C library keeps its zone data until told to look again, so restoring the variable
        // alone could leave the test's zone in force.
        tzset ();
    }
    static void use_zone (const char* tz)
    {
        // The variable must be set before tzset, which reads it. Both act on the whole process,
        // which is why TearDown restores them.
        setenv ("TZ", tz, 1);
        tzset ();
    }

  private:
    // Empty when TZ was not set before the test.
    std::optional<std::string> saved_;
};

struct LocalCase
{
    const char* name;
    // In the POSIX form the sign is the number of hours to add to local time to reach UTC, so
    // "XXX-1" is one hour ahead of UTC and "XXX+5" is five behind.
    const char* tz;
    bool zone_file; // names a file under /usr/share/zoneinfo
    double t;
    Fields fields;
    // Minutes from local time to UTC: -60 for a zone one hour ahead, 300 for one five hours
    // behind.
    double offset;
};

// The environment handling comes from DateLocal, already a Test, so only the parameter interface
// is added. TestWithParam would bring in a second Test base.
class DateLocalParts : public DateLocal, public testing::WithParamInterface<LocalCase>
{
};

TEST_P (DateLocalParts, FollowTheProcessTimeZone)
{
    const LocalCase& c = GetParam ();
    // Only rows that name a zone file can be skipped. The POSIX strings carry their whole rule in
    // the text and need nothing installed.
    if (c.zone_file && !std::filesystem::exists (std::filesystem::path ("/usr/share/zoneinfo") / c.tz))
    {
        // Braced: the assertion expands to an if/else of its own.
        GTEST_SKIP () << "zone file " << c.tz << " is not installed";
    }
    use_zone (c.tz);
    kvr_date_parts p{};
    ASSERT_TRUE (kvr_date_local_parts (&p, c.t));
    expect_fields (fields_of (p), c.fields);
    EXPECT_TRUE (same_value (p.offset, c.offset)) << show (p.offset);
    EXPECT_TRUE (same_value (kvr_date_get_timezone_offset (c.t), c.offset));
    SCOPED_TRACE ("getters");
    expect_fields (getters_of (false, c.t), c.fields);
}

constexpr double kSpringForward2024 = 1710054000000.0; // 2024-03-10T07:00Z, 02:00 EST
constexpr double kFallBack2024 = 1730613600000.0;      // 2024-11-03T06:00Z, 02:00 EDT

INSTANTIATE_TEST_SUITE_P (
    Zones, DateLocalParts,
    testing::Values (
        LocalCase{"OneHourAheadAtTheEpoch", "XXX-1", false, 0, {1970, 0, 1, 4, 1, 0, 0, 0}, -60},
        LocalCase{"OneHourAheadJustBeforeTheEpoch", "XXX-1", false, -1, {1970, 0, 1, 4, 0, 59, 59, 999}, -60},
        LocalCase{"BehindAcrossMidnight", "XXX+5", false, -1, {1969, 11, 31, 3, 18, 59, 59, 999}, 300},
        LocalCase{"HalfHourAhead", "IST-5:30", false, 0, {1970, 0, 1, 4, 5, 30, 0, 0}, -330},
        LocalCase{"OffsetSecondsTruncateAhead", "XXX-0:30:30", false, 0, {1970, 0, 1, 4, 0, 30, 30, 0}, -30},
        LocalCase{
            "OffsetSecondsTruncateBehind", "XXX+0:30:30", false, 0, {1969, 11, 31, 3, 23, 29, 30, 0}, 30},
        LocalCase{"AheadAtTheLimit", "XXX-1", false, kMax, {275760, 8, 13, 6, 1, 0, 0, 0}, -60},
        LocalCase{"BehindAtTheNegativeLimit", "XXX+1", false, -kMax, {-271821, 3, 19, 1, 23, 0, 0, 0}, 60},
        LocalCase{"UtcZoneFile", "UTC", true, k20240101T10, {2024, 0, 1, 1, 10, 0, 0, 0}, 0},
        LocalCase{"NewYorkLastStandardMillisecond",
                  "America/New_York",
                  true,
                  kSpringForward2024 - 1,
                  {2024, 2, 10, 0, 1, 59, 59, 999},
                  300},
        LocalCase{"NewYorkFirstDaylightInstant",
                  "America/New_York",
                  true,
                  kSpringForward2024,
                  {2024, 2, 10, 0, 3, 0, 0, 0},
                  240},
        LocalCase{"NewYorkLastDaylightMillisecond",
                  "America/New_York",
                  true,
                  kFallBack2024 - 1,
                  {2024, 10, 3, 0, 1, 59, 59, 999},
                  240},
        LocalCase{"NewYorkRepeatedHourInStandardTime",
                  "America/New_York",
                  true,
                  kFallBack2024,
                  {2024, 10, 3, 0, 1, 0, 0, 0},
                  300},
        LocalCase{"NewYorkDaylightBeforeTheEpoch",
                  "America/New_York",
                  true,
                  -14182980000.0,
                  {1969, 6, 20, 0, 16, 17, 0, 0},
                  240}),
    CaseName{});

TEST_F (DateLocal, PlainGettersTakeUtcPartsOnlyWhenTheFlagIsSet)
{
    use_zone ("XXX-1");
    EXPECT_EQ (kvr_date_get_hours (0, 0), 1.0);
    EXPECT_EQ (kvr_date_get_hours (1, 0), 0.0);
    // Any nonzero flag selects UTC, not just 1.
    EXPECT_EQ (kvr_date_get_hours (7, 0), 0.0);
    // This instant is 23:00 on Wednesday, 31 December 1969 in UTC, and midnight at the start of
    // Thursday one hour ahead.
    EXPECT_EQ (kvr_date_get_day (0, -3600000), 4.0);
    EXPECT_EQ (kvr_date_get_day (1, -3600000), 3.0);
    // Milliseconds and the time value itself ignore the zone.
    EXPECT_EQ (kvr_date_get_milliseconds (-1), 999.0);
    EXPECT_EQ (kvr_date_get_time (-1), -1.0);
}

// ---------------------------------------------------------------------------
// Locale independence, the clock

TEST (DateLocale, TextFormsIgnoreADecimalCommaLocale)
{
    ASSERT_NE (std::setlocale (LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is not installed";
    // Confirms that the comma is really in force; without it the checks below would prove nothing
    // about the locale.
    EXPECT_STREQ (std::localeconv ()->decimal_point, ",");
    EXPECT_EQ (iso_of (k20240101T10 + 500), "2024-01-01T10:00:00.500Z");
    EXPECT_EQ (iso_of (kMax), "+275760-09-13T00:00:00.000Z");
    EXPECT_EQ (parse ("2024-01-01T10:00:00.500Z"), k20240101T10 + 500);
    EXPECT_EQ (parse ("Jan  5 12:00:00 2024 GMT"), k20240105T12);
    EXPECT_TRUE (std::isnan (parse ("2024-01-01T10:00:00,500Z")));
    // The locale belongs to the whole process, so it is put back for the tests that run later.
    std::setlocale (LC_ALL, "C");
}

double realtime_ms ()
{
    struct timespec ts
    {
    };
    clock_gettime (CLOCK_REALTIME, &ts);
    // Rounded down like the clock under test. Without the floor, a reading of 5.7 ms followed by a
    // result of 5 ms within the same millisecond would look like time running backwards.
    return std::floor (static_cast<double> (ts.tv_sec) * 1000.0 + static_cast<double> (ts.tv_nsec) / 1e6);
}

TEST (DateNow, IsTheRealTimeClockInWholeMilliseconds)
{
    const double before = realtime_ms ();
    // The call is bracketed by two readings of the same clock, so its result must lie between
    // them, ends included. This holds as long as the system clock is not set back meanwhile.
    const double now = kvr_date_now ();
    const double after = realtime_ms ();
    EXPECT_LE (before, now);
    EXPECT_LE (now, after);
    EXPECT_EQ (now, std::floor (now));
    EXPECT_TRUE (same_value (kvr_date_new_ms (now), now));
}

// ---------------------------------------------------------------------------
// The trap: the ISO text's allocation failing

#if !defined(KVR_DATE_TEST_ASAN)
// Caps the address space just above what is in use and takes every block the
// allocator can still hand out, of every small size, so the next small
// allocation fails.
void exhaust_small_allocations ()
{
    // The first number in statm is the process's total size in pages. If it cannot be read, 0 is
    // used and the cap is just the 32 MiB of headroom.
    long pages = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose (f);
    }
    const rlim_t in_use = static_cast<rlim_t> (pages) * static_cast<rlim_t> (sysconf (_SC_PAGESIZE));
    const struct rlimit cap = {in_use + (rlim_t{32} << 20), in_use + (rlim_t{32} << 20)};
    // The cap stays for the rest of the process, and the blocks taken below are never freed, so
    // this function may run only in a child.
    setrlimit (RLIMIT_AS, &cap);
    // Steps by 1 up to 64 bytes and by 16 from there to 4096. Larger sizes can still fail while
    // smaller free blocks remain, and the reverse holds for blocks kept by size, so each size is
    // drained until malloc returns null.
    for (size_t size = 1; size <= 4096; size += size < 64 ? 1 : 16)
    {
        // Volatile keeps the compiler from dropping the malloc calls, whose results are otherwise
        // unused.
        void* volatile kept = nullptr;
        do
        {
            kept = std::malloc (size);
        } while (kept != nullptr);
    }
}

TEST (DateTrap, IsoTextOutOfMemoryTrapsWithKV4017)
{
    constexpr const char kEntry[] = "kv_date_probe_entry";
    const kvr_test::ChildResult r = kvr_test::run_in_child (
        [&]
        {
            // Must come before memory runs out. The name given here is the entry expected in the
            // trap record.
            kvr_library_entry (1, kEntry);
            exhaust_small_allocations ();
            kvr_date_to_iso (0);
            // Reached only if the call did not trap, so the empty report checked below proves that
            // it never returned.
            kvr_test::child_report ("returned");
        });
    EXPECT_TRUE (r.aborted);
    EXPECT_EQ (r.report, "");
    ASSERT_EQ (r.calls.size (), 1u);
    EXPECT_EQ (r.calls[0].record, kvr_test::record_of ("kavric: out of memory\n", "KV4017", kEntry));
}
#else
TEST (DateTrap, IsoTextOutOfMemoryTrapsWithKV4017)
{
    GTEST_SKIP () << "the sanitizer's allocator reports exhaustion itself";
}
#endif

} // namespace
