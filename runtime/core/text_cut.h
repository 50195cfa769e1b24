// Cutting text to a byte limit without splitting a UTF-8 sequence.
#ifndef KVR_CORE_TEXT_CUT_H
#define KVR_CORE_TEXT_CUT_H

#include <cstddef>
#include <cstdint>

// The number of bytes of text[0, length) to keep within limit: limit itself,
// moved back to the start of a sequence that the limit would split.
inline size_t kvr_utf8_cut (const char* text, uint64_t length, size_t limit)
{
    if (length <= limit)
        return static_cast<size_t> (length);
    size_t n = limit;
    for (int back = 0; back < 3 && n > 0 && (static_cast<uint8_t> (text[n]) & 0xC0u) == 0x80u; ++back)
        --n;
    if ((static_cast<uint8_t> (text[n]) & 0xC0u) == 0x80u)
        n = limit; // not UTF-8 here: a plain byte cut
    return n;
}

#endif
