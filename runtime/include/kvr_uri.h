/*
 * URI codecs (encodeURI, encodeURIComponent, decodeURIComponent), the
 * well-formedness pair, a boolean's text, the character at a UTF-16 index,
 * and String.fromCharCode over numbers or a typed array.
 *
 * Strings never hold a lone surrogate, so the encoders cannot fail and the
 * well-formedness operations are trivial; a lone surrogate given to
 * fromCharCode becomes U+FFFD. Results are new references or statics.
 * Valid C11 and C++20.
 */
#ifndef KVR_URI_H
#define KVR_URI_H

#include <stdbool.h>
#include <stdint.h>

#include "kvr_arr.h"
#include "kvr_bytes.h"
#include "kvr_str.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* Encoding works on the UTF-8 bytes: every byte outside the kept set becomes
     * "%" and two upper-case hex digits. Input that needs no escape comes back
     * itself with one more reference. */
    kvr_str* kvr_encode_uri (kvr_str* s);
    kvr_str* kvr_encode_uri_component (kvr_str* s);
    kvr_str* kvr_encode_uri_impl (kvr_str* s, bool keep_reserved);
    kvr_str* kvr_str_encode_uri_component (kvr_str* s);

    /* Null when the text is malformed. */
    kvr_str* kvr_str_decode_uri_component_try (kvr_str* s);
    /* Null with a URIError "URI malformed" pending when the text is malformed. */
    kvr_str* kvr_str_decode_uri_component (kvr_str* s);

    bool kvr_str_is_well_formed (kvr_str* s);
    kvr_str* kvr_str_to_well_formed (kvr_str* s);
    kvr_str* kvr_bool_to_scrstr (bool b);

    /* The whole character covering UTF-16 index `index` (also when it names the
     * second unit of a supplementary character); empty outside the string. */
    kvr_str* kvr_str_cp_at (kvr_str* s, double index);

    /* Unit i of a source, for kvr_str_from_units. */
    typedef uint16_t (*kvr_unit_reader) (void* source, uint64_t i);

    kvr_str* kvr_str_from_char_code (kvr_arr* numbers);
    kvr_str* kvr_str_from_char_code_bytes (kvr_bytes* typed);
    /* Paired surrogates combine; a lone one becomes U+FFFD. */
    kvr_str* kvr_str_from_units (uint64_t count, kvr_unit_reader read, void* source);
    /* The low 16 bits of ToUint32 of element i. */
    uint16_t kvr_fcc_arr_unit (void* numbers, uint64_t i);
    uint16_t kvr_fcc_bytes_unit (void* typed, uint64_t i);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KVR_URI_H */
