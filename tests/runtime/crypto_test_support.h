// Shared by the digest and certificate tests: the text of an owned result
// string and of the pending coded error.
#ifndef TESTS_RUNTIME_CRYPTO_TEST_SUPPORT_H
#define TESTS_RUNTIME_CRYPTO_TEST_SUPPORT_H

#include <string>

#include "array_test_support.h"
#include "kvr_error.h"

namespace crypto_test
{

// The text of a result string, which is released; "<null>" for null.
inline std::string take (kvr_str* s)
{
    if (s == nullptr)
    {
        return "<null>";
    }
    std::string out = arrays_test::text_of (s);
    kvr_str_release (s);
    return out;
}

// "Name [code]: message" of the pending Error, which is cleared; "" when
// nothing is pending.
inline std::string take_coded ()
{
    if (!kvr_exc_pending ())
    {
        return "";
    }
    kvr_exc_cell* cell = kvr_exc_current_cell ();
    std::string out = "?";
    if (cell->kind == KVR_EXC_OBJECT && kvr_error_is (cell->value))
    {
        auto* e = static_cast<kvr_error*> (cell->value);
        out = arrays_test::text_of (e->name) + " [" + arrays_test::text_of (e->code) +
              "]: " + arrays_test::text_of (e->message);
    }
    kvr_exc_clear ();
    return out;
}

} // namespace crypto_test

#endif
