/*
 * Text encodings for byte buffers: strings to bytes and back in the named
 * encodings (utf8, utf16le, latin1, ascii, hex, base64, base64url), the
 * normalisation of encoding names, the byte length a string would take, and
 * a streaming decoder that carries incomplete characters between chunks.
 *
 * A buffer is a kvr_bytes read through its data pointer and element count,
 * so views work the same as owners. Every buffer made here is a new u8
 * owner. Results are new references; arguments are borrowed.
 *
 * A "canonical encoding" argument is selected by byte length and exact
 * bytes ("hex", "ascii", "base64", "latin1", "utf16le", "base64url"); any
 * other text means UTF-8. Valid C11 and C++20.
 */
#ifndef KVR_ENCODING_H
#define KVR_ENCODING_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvr_bytes.h"
#include "kvr_str.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* UTF-8 text, a leading byte order mark EF BB BF dropped. */
    kvr_str* kvr_text_decode (kvr_bytes* buffer);

    /* Bytes to text in a canonical encoding; the range form truncates start and
     * end toward zero and clamps them to 0..length (an end below the start is
     * an empty range). */
    kvr_str* kvr_bytes_to_str (kvr_bytes* buffer, kvr_str* encoding);
    kvr_str* kvr_bytes_to_str_range (kvr_bytes* buffer, kvr_str* encoding, double start, double end);
    /* As above with an encoding name that is normalised first: an unknown name
     * throws a TypeError and gives null. An empty (range of the) buffer gives ""
     * without looking at the name. */
    kvr_str* kvr_bytes_to_str_checked (kvr_bytes* buffer, kvr_str* name);
    kvr_str* kvr_bytes_to_str_checked_range (kvr_bytes* buffer, kvr_str* name, double start, double end);

    /* Text to bytes in a canonical encoding. Bad input is never an error: hex
     * stops at the first bad pair, base64 skips foreign characters. */
    kvr_bytes* kvr_bytes_from_str (kvr_str* s, kvr_str* encoding);
    /* The number of bytes s would encode to (an estimate for base64). */
    double kvr_bytes_byte_length_str (kvr_str* s, kvr_str* encoding);

    /* One of the twelve accepted names, ASCII letters compared without case. */
    bool kvr_bytes_is_encoding (kvr_str* name);
    /* The canonical name for an accepted name; otherwise a TypeError
     * ("Unknown encoding: <name>", ERR_UNKNOWN_ENCODING) and null. */
    kvr_str* kvr_bytes_normalize_encoding (kvr_str* name);
    /* Whether a canonical name is exactly the given text. */
    bool kvr_enc_is (kvr_str* encoding, const char* name);

    /* UTF-16LE units to text: an odd last byte is ignored and every unpaired
     * surrogate becomes U+FFFD. A NULL pointer with a non-zero length traps. */
    kvr_str* kvr_bytes_decode_utf16le (const uint8_t* bytes, uint64_t length);
    /* Base64 text; the url alphabet has no padding. A NULL pointer with a
     * non-zero length traps. */
    kvr_str* kvr_bytes_encode_b64 (const uint8_t* bytes, uint64_t length, bool url);

    /* Streaming decoder. Its state is a number holding an unsigned 32-bit
     * integer: bits 0-7 the count of carried bytes (0 to 3, larger reads as 3),
     * then the carried bytes in bits 8-15, 16-23 and 24-31; 0 is a fresh
     * decoder. write gives the text for the carried bytes and the chunk, next
     * the state after them, so compiled code calls both with the same chunk. */
    kvr_str* kvr_strdec_write (kvr_str* encoding, kvr_bytes* chunk, double state);
    double kvr_strdec_next (kvr_str* encoding, kvr_bytes* chunk, double state);
    /* The text that flushes the carried bytes at the end of the stream. */
    kvr_str* kvr_strdec_end (kvr_str* encoding, double state);

    /* The steps behind them. step gives the text and stores the next state. */
    kvr_str* kvr_strdec_step (kvr_str* encoding, kvr_bytes* chunk, uint32_t state, uint32_t* next_state);
    /* A new buffer: the state's carried bytes followed by the chunk. */
    kvr_bytes* kvr_strdec_combined (uint32_t state, kvr_bytes* chunk);
    /* Base64 of the longest prefix whose length is a multiple of 3; the 1 or 2
     * bytes left over go into *next_state. */
    kvr_str* kvr_strdec_b64 (const uint8_t* bytes, uint64_t length, bool url, uint32_t* next_state);
    /* The number of trailing bytes (0 to 3) that begin an incomplete UTF-8
     * sequence. */
    uint64_t kvr_strdec_tail (const uint8_t* bytes, uint64_t length);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KVR_ENCODING_H */
