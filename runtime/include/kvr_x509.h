/*
 * X.509 certificate facts: the SHA-1 fingerprint and the notBefore and
 * notAfter times of a certificate given as PEM text ("-----BEGIN
 * CERTIFICATE-----", end line optional) or as DER bytes. The DER is walked by
 * tag and length only, never read past the length it came with, and no
 * signature is checked.
 *
 * A typed array gives element count x element size bytes of any kind, a
 * string its UTF-8 bytes. Input that is neither PEM with the certificate
 * begin line nor DER starting with a SEQUENCE byte (0x30) throws an Error
 * (ERR_OSSL_PEM_NO_START_LINE) and gives null. Structural faults never throw:
 * the fingerprint is that of the bytes found, a time is "Bad time value".
 * Results are new references; arguments are borrowed. Valid C11 and C++20.
 */
#ifndef KVR_X509_H
#define KVR_X509_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvr_bytes.h"
#include "kvr_str.h"

#ifdef __cplusplus
extern "C"
{
#endif

/* Room kvr_x509_time_print needs, the NUL included. */
#define KVR_X509_TIME_BUF 32u

    typedef enum kvr_x509_time_which
    {
        KVR_X509_NOT_BEFORE = 0,
        KVR_X509_NOT_AFTER = 1
    } kvr_x509_time_which;

    /* The DER of an input: der and length, and block, which the caller frees
     * with free() (null when der points into the input itself). */
    typedef struct kvr_x509_der_bytes
    {
        const uint8_t* der;
        uint64_t length;
        void* block;
    } kvr_x509_der_bytes;

    /* One DER element: its tag, the bytes of tag and length, and the length
     * of its content. */
    typedef struct kvr_der_element
    {
        uint32_t tag;
        uint64_t header;
        uint64_t length;
    } kvr_der_element;

    /* 20 upper-case hex pairs joined by ":" (59 characters); null after a
     * throw. */
    kvr_str* kvr_crypto_x509_fingerprint (kvr_bytes* certificate);
    kvr_str* kvr_crypto_x509_fingerprint_str (kvr_str* certificate);
    /* Times as "Mon DD HH:MM:SS YYYY GMT" (the day space-padded), or "Bad
     * time value"; null after a throw. */
    kvr_str* kvr_crypto_x509_valid_from (kvr_bytes* certificate);
    kvr_str* kvr_crypto_x509_valid_from_str (kvr_str* certificate);
    kvr_str* kvr_crypto_x509_valid_to (kvr_bytes* certificate);
    kvr_str* kvr_crypto_x509_valid_to_str (kvr_str* certificate);

    /* The DER of PEM text (its base64 body decoded, foreign bytes skipped) or
     * of DER input; false after a throw. */
    bool kvr_x509_der (const uint8_t* bytes, uint64_t length, kvr_x509_der_bytes* out);
    /* Reads the element at bytes, which may not reach past limit bytes: at
     * least 2 bytes, a short or 1- to 8-byte long length, and content that
     * fits. False when any of that fails. */
    bool kvr_der_tl (const uint8_t* bytes, uint64_t limit, kvr_der_element* out);
    kvr_str* kvr_x509_fingerprint_raw (const uint8_t* bytes, uint64_t length);
    kvr_str* kvr_x509_validity_raw (const uint8_t* bytes, uint64_t length, uint32_t which);
    /* A UTCTime (tag 23, YYMMDDHHMMSSZ) or GeneralizedTime (tag 24,
     * YYYYMMDDHHMMSSZ) as time text with a NUL into out (KVR_X509_TIME_BUF
     * bytes); its length, or 0 when the time is malformed. */
    size_t kvr_x509_time_print (uint32_t tag, const uint8_t* bytes, uint64_t length, char* out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KVR_X509_H */
