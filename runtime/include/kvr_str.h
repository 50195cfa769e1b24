/*
 * Script strings: the reference-counted UTF-8 block every script string is,
 * the runtime's immortal static strings, the UTF-16 index cache that maps
 * script (UTF-16) indices onto byte offsets, and number/text conversion.
 *
 * Ownership: every function returning a kvr_str* returns a new reference,
 * except that immortal statics may be returned (releasing them is harmless).
 * Arguments are borrowed. Valid C11 and C++20.
 */
#ifndef KVR_STR_H
#define KVR_STR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* ------------------------------------------------------------------------
     * Layout
     * ------------------------------------------------------------------------ */

    /* One heap block: three header words, then cap + 1 bytes. The content is
     * well-formed UTF-8 (never an encoded surrogate) with a NUL at bytes[len];
     * a NUL may also occur inside the content. rc == -1 marks an immortal
     * static that is never counted or freed. */
    typedef struct kvr_str
    {
        int64_t rc;
        uint64_t len;
        uint64_t cap;
        char bytes[];
    } kvr_str;

    /* The shape of the runtime's own short immortal strings (and of each entry
     * of kvr_ascii1, whose stride is fixed at 32 bytes). */
    typedef struct kvr_str_lit8
    {
        int64_t rc;
        uint64_t len;
        uint64_t cap;
        char bytes[8];
    } kvr_str_lit8;

#define KVR_STR_IMMORTAL ((int64_t)-1)
/* A released block this large is kept as the spare instead of freed. */
#define KVR_STR_SPARE_MIN 512u

/* A static string viewed as the kvr_str every string function takes. */
#define KVR_STR_STATIC(lit) ((kvr_str*)(void*)&(lit))

    extern const kvr_str_lit8 kvr_ascii1[128];
    extern const kvr_str_lit8 kvr_lit_fffd;
    extern const kvr_str_lit8 kvr_lit_true;
    extern const kvr_str_lit8 kvr_lit_false;
    extern const kvr_str_lit8 kvr_lit_empty;

    /* One cached released block of capacity >= 512 for the next large string,
     * or null. */
    extern kvr_str* kvr_str_spare;

    /* The one-byte string for an ASCII byte, from the static table. */
    static inline kvr_str* kvr_str_ascii1 (unsigned char b)
    {
        return (kvr_str*)(void*)&kvr_ascii1[b & 0x7Fu];
    }

    /* ------------------------------------------------------------------------
     * Allocation, release, concatenation, comparison
     * ------------------------------------------------------------------------ */

    /* New block, rc 1, len == cap == length, bytes copied and NUL-terminated.
     * Never takes the spare block. */
    kvr_str* kvr_str_new (const void* bytes, uint64_t length);

    /* A block whose length field is `length` and whose content the caller
     * writes (bytes and the NUL). Takes the spare block of capacity C when
     * C >= capacity >= C/4 (keeping capacity C). */
    kvr_str* kvr_str_alloc_raw (uint64_t length, uint64_t capacity);

    /* Reallocates a uniquely owned string to a new capacity; the block may
     * move, so the caller must use the result. Purges its cache entries. */
    kvr_str* kvr_str_regrow (kvr_str* s, uint64_t capacity);

    void kvr_str_release (kvr_str* s);

    /* The callback forms that compiled code stores in containers. */
    void kvr_str_release_v (void* s);
    void* kvr_str_retain_v (void* s);

    /* The concatenation a + b. Neither operand is consumed, but when `a` has
     * exactly one owner and room, b is appended to `a` in place and `a` comes
     * back with rc 2. Contract: the caller releases its reference to `a` right
     * after the call and never reads it again; a caller that still needs a's old
     * text must hold a second reference across the call, which forces a copy. */
    kvr_str* kvr_str_concat (kvr_str* a, kvr_str* b);

    bool kvr_str_eq (const kvr_str* a, const kvr_str* b);
    /* Byte (code point) order: negative, 0 or positive. */
    int kvr_str_cmp (const kvr_str* a, const kvr_str* b);
    /* UTF-16 code unit order, the order of script relational operators: -1, 0, 1. */
    int kvr_str_cmp_u16 (const kvr_str* a, const kvr_str* b);

    /* The shared out-of-memory trap ("kavric: out of memory\n", KV4017). */
    __attribute__ ((noreturn)) void kvr_arr_oom (void);

    /* ------------------------------------------------------------------------
     * UTF-16 index cache
     * ------------------------------------------------------------------------ */

    /* A {UTF-16 index, byte offset} pair at one character boundary. */
    typedef struct kvr_sidx_point
    {
        uint64_t u16;
        uint64_t off;
    } kvr_sidx_point;

    /* One cached string, keyed by address (no reference held; str == NULL marks
     * an unused slot). */
    typedef struct kvr_sidx_entry
    {
        kvr_str* str;
        int64_t u16_len;        /* -1 while unknown */
        uint64_t cur_u16;       /* cursor: UTF-16 index ... */
        uint64_t cur_off;       /* ... and byte offset of the last conversion */
        kvr_sidx_point* points; /* heap array, ascending, starts at {0, 0} */
        uint64_t npoints;
        uint64_t cap_points;
        uint64_t scanned_u16; /* UTF-16 units in the scanned prefix */
        uint64_t scanned_off; /* byte length of that prefix (a boundary) */
        uint8_t failed;       /* a checkpoint allocation failed */
        uint8_t dense;        /* checkpoints every ~4096 bytes of the prefix */
    } kvr_sidx_entry;

#define KVR_SIDX_WAYS 4u
#define KVR_SIDX_SPARSE_MIN 65536u
#define KVR_SIDX_CHUNK 4096u

    extern kvr_sidx_entry kvr_sidx_cursor_tab[4];
    extern kvr_sidx_entry kvr_sidx_sparse_tab[4];
    extern uint32_t kvr_sidx_cursor_clock;
    extern uint32_t kvr_sidx_sparse_clock;
    extern uint8_t kvr_sidx_cleanup_registered;

    /* The string's entry, found or newly assigned. Use it for one conversion
     * before looking up another string of the same size class. */
    kvr_sidx_entry* kvr_sidx (kvr_str* s);
    void kvr_sidx_purge (const kvr_str* s);
    void kvr_sidx_extend_one (kvr_str* s, kvr_sidx_entry* e);
    void kvr_sidx_finish (kvr_str* s, kvr_sidx_entry* e);
    void kvr_sidx_prepare_points (kvr_str* s, kvr_sidx_entry* e);
    /* Byte offset (at a character boundary) to UTF-16 index. */
    uint64_t kvr_byte_to_u16_c (kvr_str* s, kvr_sidx_entry* e, uint64_t off);
    /* UTF-16 index to byte offset; *inside is set when the index names the
     * second unit of a supplementary character (the offset is its start). */
    uint64_t kvr_u16_to_byte_c (kvr_str* s, kvr_sidx_entry* e, uint64_t idx, bool* inside);
    void kvr_sidx_reset_all (void);

    double kvr_str_utf16_len (kvr_str* s);
    double kvr_str_char_code_at (kvr_str* s, double index);

    /* ------------------------------------------------------------------------
     * Numbers
     * ------------------------------------------------------------------------ */

    /* The runtime's one double-to-integer conversion: NaN gives 0, the value is
     * truncated toward zero and clamped to the int64 range in double arithmetic
     * first, so no conversion is ever out of range. */
    static inline int64_t kvr_f64_trunc_i64 (double x)
    {
        if (!(x == x))
            return 0;
        if (x >= 9223372036854775808.0)
            return INT64_MAX;
        if (x <= -9223372036854775808.0)
            return INT64_MIN;
        return (int64_t)x;
    }

    /* Shortest round-trip digits of a positive finite non-zero double. */
    typedef struct kvr_digits
    {
        int32_t k;        /* number of digits written */
        int32_t exponent; /* power of ten of the digit string: x = digits * 10^exponent */
    } kvr_digits;

/* Buffer sizes the conversions need. */
#define KVR_F64_DIGITS_BUF 18u
#define KVR_F64_STR_BUF 26u

    uint32_t kvr_to_uint32 (double x);
    /* Writes d1..dk and a NUL (buffer >= 18 bytes); *n = k + exponent, so that
     * x = 0.d1..dk * 10^n. */
    kvr_digits kvr_f64_digits (double x, char* digits, int32_t* n);
    /* Number-to-String text and a NUL (buffer >= 26 bytes); returns the length. */
    size_t kvr_f64_to_str (double x, char* buf);
    kvr_str* kvr_f64_to_scrstr (double x);
    kvr_str* kvr_num_to_exponential (double x);
    /* toFixed(digits); a digits count outside 0..100 throws a RangeError into
     * the exception cell and returns null. */
    kvr_str* kvr_num_to_fixed (double x, double digits);
    kvr_str* kvr_num_to_fixed0 (double x);
    kvr_str* kvr_intl_num_format_en_us (double x);

    bool kvr_num_is_finite (double x);
    bool kvr_num_is_nan (double x);
    bool kvr_num_is_integer (double x);
    bool kvr_num_is_safe_integer (double x);
    bool kvr_num_same_value (double a, double b);

    double kvr_bit_and (double a, double b);
    double kvr_bit_or (double a, double b);
    double kvr_bit_xor (double a, double b);
    double kvr_bit_shl (double a, double b);
    double kvr_bit_shr (double a, double b);
    double kvr_bit_ushr (double a, double b);
    double kvr_bit_not (double x);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ------------------------------------------------------------------------
 * Fixed layout
 * ------------------------------------------------------------------------ */
#ifdef __cplusplus
#define KVR_STR_STATIC_ASSERT(c, m) static_assert (c, m)
#else
#define KVR_STR_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

KVR_STR_STATIC_ASSERT (offsetof (kvr_str, rc) == 0, "kvr_str.rc");
KVR_STR_STATIC_ASSERT (offsetof (kvr_str, len) == 8, "kvr_str.len");
KVR_STR_STATIC_ASSERT (offsetof (kvr_str, cap) == 16, "kvr_str.cap");
KVR_STR_STATIC_ASSERT (offsetof (kvr_str, bytes) == 24, "kvr_str.bytes");
KVR_STR_STATIC_ASSERT (sizeof (kvr_str) == 24, "kvr_str header");
KVR_STR_STATIC_ASSERT (offsetof (kvr_str_lit8, bytes) == 24, "static string bytes");
KVR_STR_STATIC_ASSERT (sizeof (kvr_str_lit8) == 32, "kvr_ascii1 stride");

KVR_STR_STATIC_ASSERT (sizeof (kvr_sidx_point) == 16, "kvr_sidx_point");
KVR_STR_STATIC_ASSERT (offsetof (kvr_sidx_entry, str) == 0, "kvr_sidx_entry.str");
KVR_STR_STATIC_ASSERT (offsetof (kvr_sidx_entry, u16_len) == 8, "kvr_sidx_entry.u16_len");
KVR_STR_STATIC_ASSERT (offsetof (kvr_sidx_entry, cur_u16) == 16, "kvr_sidx_entry.cur_u16");
KVR_STR_STATIC_ASSERT (offsetof (kvr_sidx_entry, cur_off) == 24, "kvr_sidx_entry.cur_off");
KVR_STR_STATIC_ASSERT (offsetof (kvr_sidx_entry, points) == 32, "kvr_sidx_entry.points");
KVR_STR_STATIC_ASSERT (offsetof (kvr_sidx_entry, npoints) == 40, "kvr_sidx_entry.npoints");
KVR_STR_STATIC_ASSERT (offsetof (kvr_sidx_entry, cap_points) == 48, "kvr_sidx_entry.cap_points");
KVR_STR_STATIC_ASSERT (offsetof (kvr_sidx_entry, scanned_u16) == 56, "kvr_sidx_entry.scanned_u16");
KVR_STR_STATIC_ASSERT (offsetof (kvr_sidx_entry, scanned_off) == 64, "kvr_sidx_entry.scanned_off");
KVR_STR_STATIC_ASSERT (offsetof (kvr_sidx_entry, failed) == 72, "kvr_sidx_entry.failed");
KVR_STR_STATIC_ASSERT (offsetof (kvr_sidx_entry, dense) == 73, "kvr_sidx_entry.dense");
KVR_STR_STATIC_ASSERT (sizeof (kvr_sidx_entry) == 80, "kvr_sidx_entry size");

#undef KVR_STR_STATIC_ASSERT

#endif /* KVR_STR_H */
