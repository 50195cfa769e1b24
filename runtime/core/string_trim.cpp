// trim, trimStart and trimEnd. The result is always a copy or a static, so a
// caller may append to it in place without touching the receiver.
#include "kvr_str_ops.h"
#include "string_ops_internal.h"
#include "white_space.h"

namespace
{

kvr_str* trimmed (const kvr_str* s, bool start, bool end)
{
    const kvr_trimmed r = kvr_trim_range (kvr_ops_bytes (s), s->len, start, end);
    return kvr_str_piece (s->bytes + r.begin, r.end - r.begin);
}

} // namespace

extern "C"
{

    kvr_str* kvr_str_trim (kvr_str* s)
    {
        return trimmed (s, true, true);
    }

    kvr_str* kvr_str_trim_start (kvr_str* s)
    {
        return trimmed (s, true, false);
    }

    kvr_str* kvr_str_trim_end (kvr_str* s)
    {
        return trimmed (s, false, true);
    }

} // extern "C"
