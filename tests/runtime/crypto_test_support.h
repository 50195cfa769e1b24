// Shared by the digest and certificate tests: the text of an owned result
// string and of the pending coded error.
#ifndef TESTS_RUNTIME_CRYPTO_TEST_SUPPORT_H
#define TESTS_RUNTIME_CRYPTO_TEST_SUPPORT_H

#include <string>

#include "array_test_support.h"
#include "kvr_error.h"
#include "pending_error.h"

namespace crypto_test
{

// The text of a result string, which is released; "<null>" for null.
inline std::string take (kvr_str* s)
{
    if (s == nullptr)
        return "<null>";
    std::string out = arrays_test::text_of (s);
    kvr_str_release (s);
    return out;
}

using kvr_test::take_coded;

} // namespace crypto_test

#endif
