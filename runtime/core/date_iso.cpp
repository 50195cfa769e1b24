// toISOString: the UTC fields of a time value as YYYY-MM-DDTHH:mm:ss.sssZ,
// with a signed six-digit year outside 0..9999. Digits are written by hand,
// so the text never depends on the process locale.
#include <cstddef>
#include <cstdint>

#include "kvr_date.h"
#include "kvr_error.h"

namespace
{

constexpr char kInvalid[] = "Invalid time value";

// v in decimal, zero-padded to at least `width` digits.
size_t put_padded (char* at, uint64_t v, int width)
{
    char reversed[20];
    int n = 0;
    do
    {
        reversed[n++] = static_cast<char> ('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n < width)
        reversed[n++] = '0';
    for (int i = 0; i < n; ++i)
        at[i] = reversed[n - 1 - i];
    return static_cast<size_t> (n);
}

} // namespace

extern "C" kvr_str* kvr_date_to_iso (double t)
{
    kvr_date_parts p;
    if (!kvr_date_utc_parts (&p, t))
    {
        kvr_throw_error_msg (KVR_RANGE_ERROR, kInvalid, sizeof kInvalid - 1);
        return nullptr;
    }
    char buf[40];
    size_t n = 0;
    if (p.year >= 0 && p.year <= 9999)
    {
        n += put_padded (buf + n, static_cast<uint64_t> (p.year), 4);
    }
    else
    {
        buf[n++] = p.year < 0 ? '-' : '+';
        // |year| <= 275760 for every valid time value.
        n += put_padded (buf + n, static_cast<uint64_t> (p.year < 0 ? -p.year : p.year), 6);
    }
    const struct
    {
        char before;
        int32_t value;
        int width;
    } fields[] = {{'-', p.month + 1, 2}, {'-', p.date, 2},    {'T', p.hours, 2},
                  {':', p.minutes, 2},   {':', p.seconds, 2}, {'.', p.milliseconds, 3}};
    for (const auto& f : fields)
    {
        buf[n++] = f.before;
        n += put_padded (buf + n, static_cast<uint64_t> (f.value), f.width);
    }
    buf[n++] = 'Z';
    return kvr_str_new (buf, n);
}
