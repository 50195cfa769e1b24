// The "Received" number text of the host library's range errors: large
// integers are grouped by "_" so their magnitude reads at a glance.
#include <cmath>
#include <cstring>

#include "kvr_buffer.h"

extern "C"
{

    size_t kvr_num_received (char* text, double value)
    {
        char plain[KVR_F64_STR_BUF];
        const size_t n = kvr_f64_to_str (value, plain);
        const bool grouped =
            std::isfinite (value) && value == std::trunc (value) && std::fabs (value) > 4294967296.0;
        size_t head = n;
        if (grouped)
        {
            // Cut groups of three from the end while four or more characters
            // (after a sign) remain; the grouping works on the text, so 1e+21
            // becomes 1e_+21.
            const size_t sign = plain[0] == '-' ? 1 : 0;
            while (head >= sign + 4)
                head -= 3;
        }
        std::memcpy (text, plain, head);
        size_t at = head;
        for (size_t i = head; i < n; i += 3)
        {
            text[at++] = '_';
            std::memcpy (text + at, plain + i, 3);
            at += 3;
        }
        text[at] = '\0';
        return at;
    }

} // extern "C"
