/*
 * Buffer operations on byte arrays: equality and order, search, fill, copy,
 * byte swapping, string writes, concatenation, fixed-size numbers and 1- to
 * 6-byte integers, typed arrays from number arrays, and the host library's
 * shared range-error texts with their "Received" number text.
 *
 * A buffer is a kvr_bytes read through its data pointer and element count,
 * so views work the same as owners; every buffer made here is a new u8
 * owner. Results are new references; arguments are borrowed. argc is the
 * number of optional arguments the script passed (0 to 4); the rest take
 * their defaults. Encodings are canonical names (kvr_encoding.h).
 *
 * Errors are RangeErrors or TypeErrors with a code, thrown into the
 * exception cell before any byte is written; the function then gives the
 * failure value its comment names. Valid C11 and C++20.
 */
#ifndef KVR_BUFFER_H
#define KVR_BUFFER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvr_arr.h"
#include "kvr_bytes.h"
#include "kvr_str.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* Type codes of kvr_bytes_read_num and kvr_bytes_write_num; a code above 7
     * counts 4 bytes (reads give 0, writes store a u32). */
    typedef enum kvr_buffer_num_type
    {
        KVR_BUF_U8 = 0,
        KVR_BUF_I8 = 1,
        KVR_BUF_U16 = 2,
        KVR_BUF_I16 = 3,
        KVR_BUF_U32 = 4,
        KVR_BUF_I32 = 5,
        KVR_BUF_F32 = 6,
        KVR_BUF_F64 = 7
    } kvr_buffer_num_type;

/* Room kvr_num_received needs, the NUL included. */
#define KVR_NUM_RECEIVED_BUF 48u

    /* The number text of a range error's "Received %s": Number text, with an
     * integer of magnitude above 2^32 grouped by "_" in threes from the end
     * (12_345_678_901). Writes it and a NUL into text (KVR_NUM_RECEIVED_BUF
     * bytes) and returns its length. */
    size_t kvr_num_received (char* text, double value);

    /* An offset argument: finite, integral, >= 0 and, when max >= 0, <= max.
     * Otherwise a RangeError (ERR_OUT_OF_RANGE) naming it, and false. */
    bool kvr_bytes_validate_off (const char* name, double value, double max);
    /* The RangeError of an access outside the buffer: name null means
     * "offset"; a negative limit means the buffer is too short for any. */
    void kvr_bytes_bounds_error (const char* name, double value, double limit);
    /* The value fits size bytes (signed or not; NaN passes), then the offset
     * leaves room for them. Otherwise a RangeError and false. */
    bool kvr_bytes_check_int (kvr_bytes* buffer, uint32_t size, bool is_signed, double value, double offset);

    /* A typed array of the kind holding the numbers (an f64 array) converted
     * as typed-array stores. */
    kvr_bytes* kvr_bytes_from_arr (uint32_t kind, kvr_arr* numbers);

    bool kvr_bytes_equals (kvr_bytes* a, kvr_bytes* b);
    /* -1, 0 or 1: source's range against target's (0 after a throw). */
    double kvr_bytes_compare (kvr_bytes* source, kvr_bytes* target, uint32_t argc, double target_start,
                              double target_end, double source_start, double source_end);

    /* indexOf (forward) or lastIndexOf; step 2 searches at even offsets only. */
    double kvr_bytes_index_of (kvr_bytes* haystack, kvr_bytes* needle, bool forward, double byte_offset,
                               double step);
    double kvr_bytes_index_of_num (kvr_bytes* haystack, bool forward, double value, double byte_offset);

    /* Fills return the buffer with a new reference, or null after a throw. */
    kvr_bytes* kvr_bytes_fill_core (kvr_bytes* buffer, const uint8_t* pattern, uint64_t pattern_length,
                                    bool from_string, uint32_t argc, double offset, double end);
    kvr_bytes* kvr_bytes_fill (kvr_bytes* buffer, kvr_bytes* value, uint32_t argc, double offset, double end);
    kvr_bytes* kvr_bytes_fill_num (kvr_bytes* buffer, double value, uint32_t argc, double offset, double end);
    kvr_bytes* kvr_bytes_fill_str (kvr_bytes* buffer, kvr_str* value, kvr_str* encoding, uint32_t argc,
                                   double offset, double end);

    /* The number of bytes copied (overlap allowed; 0 after a throw). */
    double kvr_bytes_copy_into (kvr_bytes* source, kvr_bytes* target, uint32_t argc, double target_start,
                                double source_start, double source_end);
    /* Reverses each group of width (2, 4 or 8) bytes in place; the buffer with
     * a new reference, or null after a throw. */
    kvr_bytes* kvr_bytes_swap (kvr_bytes* buffer, uint32_t width);
    /* The number of bytes written at offset, never splitting a character of
     * UTF-8 or a UTF-16 unit (0 after a throw). */
    double kvr_bytes_write_str (kvr_bytes* buffer, kvr_str* s, kvr_str* encoding, bool length_given,
                                double offset, double length);

    /* A list is an array of buffers. concat_len cuts or zero-pads to the
     * length; null after a throw. */
    kvr_bytes* kvr_bytes_concat (kvr_arr* list);
    kvr_bytes* kvr_bytes_concat_len (kvr_arr* list, double total_length);

    /* Fixed-size numbers; write gives offset + size. Both give 0 after a
     * throw. */
    double kvr_bytes_read_num (kvr_bytes* buffer, uint32_t type, bool little_endian, double offset);
    double kvr_bytes_write_num (kvr_bytes* buffer, uint32_t type, bool little_endian, double value,
                                double offset);
    /* Integers of byte_length 1 to 6; write gives offset + byte_length. */
    double kvr_bytes_read_var (kvr_bytes* buffer, bool is_signed, bool little_endian, double offset,
                               double byte_length);
    double kvr_bytes_write_var (kvr_bytes* buffer, bool is_signed, bool little_endian, double value,
                                double offset, double byte_length);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KVR_BUFFER_H */
