// Text built from arrays: join and String.raw. Both assemble their bytes in a
// heap buffer that starts at 64 bytes and doubles, then copy it into one new
// string.
#include <cstdlib>
#include <cstring>

#include "kvr_abi.h"
#include "kvr_arr.h"
#include "trap_categories.h"

namespace
{

// Join and the raw form append their pieces in order to a local TextBuffer, whose destructor frees
// the heap block after finish has built the result. A null string adds no bytes, so a null
// element, separator or substitution simply vanishes from the text. Join picks its formatting by
// the array's kind, whereas the raw form reads every slot as a string pointer without checking.
class TextBuffer
{
  public:
    TextBuffer () : bytes_ (static_cast<char*> (std::malloc (64))), cap_ (64)
    {
        if (bytes_ == nullptr)
            kvr_trap_oom ();
    }
    ~TextBuffer () { std::free (bytes_); }
    TextBuffer (const TextBuffer&) = delete;
    TextBuffer& operator= (const TextBuffer&) = delete;

    void append (const void* p, size_t n)
    {
        if (n == 0)
            return;
        // Tested before the addition, so need cannot wrap and slip past the capacity check.
        if (n > SIZE_MAX - len_)
            kvr_trap_oom ();
        const size_t need = len_ + n;
        if (need > cap_)
        {
            size_t cap = cap_;
            while (cap < need)
            {
                // Doubling past SIZE_MAX would wrap and the loop might never reach need. Normally
                // it ends quickly: a need of 200 takes 64 to 128 to 256.
                if (cap > SIZE_MAX / 2)
                    kvr_trap_oom ();
                cap *= 2;
            }
            auto* grown = static_cast<char*> (std::realloc (bytes_, cap));
            if (grown == nullptr)
                kvr_trap_oom ();
            bytes_ = grown;
            cap_ = cap;
        }
        std::memcpy (bytes_ + len_, p, n);
        len_ = need;
    }

    void append (const kvr_str* s)
    {
        if (s != nullptr)
            append (s->bytes, s->len);
    }

    kvr_str* finish () const { return kvr_str_new (bytes_, len_); }

  private:
    char* bytes_;
    size_t len_ = 0;
    size_t cap_;
};

void append_element (TextBuffer& out, const kvr_arr* a, uint64_t i)
{
    const kvr_word w = a->items[i];
    if (a->kind == KVR_ARR_F64)
    {
        char text[32];
        out.append (text, kvr_f64_to_str (w.f64, text));
    }
    else if (a->kind == KVR_ARR_BOOL)
    {
        out.append (KVR_STR_STATIC (w.u64 != 0 ? kvr_lit_true : kvr_lit_false));
    }
    else
    {
        out.append (static_cast<const kvr_str*> (w.ptr));
    }
}

} // namespace

extern "C"
{

    kvr_str* kvr_arr_join (const kvr_arr* a, const kvr_str* separator)
    {
        // The last branch of append_element casts to a string, so other pointer kinds must stop
        // here. An empty array passes whatever its kind and joins to empty text.
        if (a->len > 0 && a->kind != KVR_ARR_F64 && a->kind != KVR_ARR_BOOL && a->kind != KVR_ARR_STRING)
            kvr_trap_internal ("join on a ref-element array");
        TextBuffer out;
        for (uint64_t i = 0; i < a->len; ++i)
        {
            if (i > 0)
                out.append (separator);
            append_element (out, a, i);
        }
        return out.finish ();
    }

    kvr_str* kvr_str_raw (const kvr_arr* strings, const kvr_arr* substitutions)
    {
        TextBuffer out;
        for (uint64_t i = 0; i < strings->len; ++i)
        {
            out.append (static_cast<const kvr_str*> (strings->items[i].ptr));
            // A substitution goes only between two pieces: three strings with five substitutions
            // use the first two, and with one substitution the second gap stays empty.
            if (i + 1 < strings->len && i < substitutions->len)
                out.append (static_cast<const kvr_str*> (substitutions->items[i].ptr));
        }
        return out.finish ();
    }

} // extern "C"
