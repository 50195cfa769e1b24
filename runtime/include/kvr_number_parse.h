/*
 * Text to number: Number(string), parseInt and parseFloat. Malformed text
 * gives NaN; nothing throws. Reading never depends on the process locale.
 * Arguments are borrowed. Valid C11 and C++20.
 */
#ifndef KVR_NUMBER_PARSE_H
#define KVR_NUMBER_PARSE_H

#include <stddef.h>
#include <stdint.h>

#include "kvr_str.h"

#ifdef __cplusplus
extern "C"
{
#endif

    double kvr_string_to_number (kvr_str* s);
    double kvr_parse_int (kvr_str* s, double radix);
    double kvr_parse_float (kvr_str* s);

    /* The value of a non-empty run of valid digits of radix 2..36. Radix 10 and
     * the powers of two are correctly rounded; other radixes are close. */
    double kvr_digits_to_double (const char* digits, uint64_t count, uint32_t radix);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KVR_NUMBER_PARSE_H */
