// Private links between the string, UTF-16 cache and number-text sources.
#ifndef KVR_STRING_INTERNAL_H
#define KVR_STRING_INTERNAL_H

#include <cstdint>

#include "kvr_abi.h"
#include "kvr_error.h"
#include "kvr_str.h"

// An in-place append grew s from old_len bytes: its cache entries lose their
// UTF-16 length, but their cursor, checkpoints and scanned prefix stay valid.
void kvr_sidx_note_append (kvr_str* s, uint64_t old_len);

// Lead byte of a UTF-8 sequence to its length: 1, 2, 3 or 4.
inline uint64_t kvr_utf8_seq_len (unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

#endif
