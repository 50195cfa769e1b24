/*
 * The script string methods that search, cut, trim, split, pad and repeat.
 * Every index argument and result counts UTF-16 code units and arrives as a
 * double; the operations work on the UTF-8 bytes and map positions through
 * the UTF-16 index cache. A result that would hold half of a surrogate pair
 * holds U+FFFD instead.
 *
 * Ownership: results are new references (or immortal statics); arguments are
 * borrowed. Invalid counts and unrepresentable sizes are fatal traps.
 * Valid C11 and C++20.
 */
#ifndef KVR_STR_OPS_H
#define KVR_STR_OPS_H

#include <stdbool.h>

#include "kvr_arr.h"
#include "kvr_str.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* Searches. A position is clamped to 0..length; an empty search matches at
     * the clamped position (indexOf), at the end (lastIndexOf), or always. */
    double kvr_str_index_of (kvr_str* s, kvr_str* search, double position);
    double kvr_str_last_index_of (kvr_str* s, kvr_str* search);
    bool kvr_str_includes (kvr_str* s, kvr_str* search);
    bool kvr_str_starts_with (kvr_str* s, kvr_str* search);
    bool kvr_str_ends_with (kvr_str* s, kvr_str* search);

    /* Cutting. slice takes relative indices (negative counts from the end);
     * substring clamps and orders its two indices. */
    kvr_str* kvr_str_substring (kvr_str* s, double a, double b);
    kvr_str* kvr_str_slice (kvr_str* s, double start, double end);
    kvr_str* kvr_str_char_at (kvr_str* s, double index);

    /* count must be a finite non-negative number ("Invalid count value" trap). */
    kvr_str* kvr_str_repeat (kvr_str* s, double count);

    /* Always a copy or a static, never the receiver. */
    kvr_str* kvr_str_trim (kvr_str* s);
    kvr_str* kvr_str_trim_start (kvr_str* s);
    kvr_str* kvr_str_trim_end (kvr_str* s);

    /* A new string array; limit goes through ToUint32. */
    kvr_arr* kvr_str_split_limit (kvr_str* s, kvr_str* separator, double limit);
    kvr_arr* kvr_str_split (kvr_str* s, kvr_str* separator);

    /* padStart / padEnd. When nothing needs padding (max_length not above the
     * length, or an empty filler) the receiver comes back with one more
     * reference. */
    kvr_str* kvr_pad_impl (kvr_str* s, kvr_str* filler, bool at_start, double max_length);
    kvr_str* kvr_str_pad_start (kvr_str* s, kvr_str* filler, double max_length);
    kvr_str* kvr_str_pad_end (kvr_str* s, kvr_str* filler, double max_length);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KVR_STR_OPS_H */
