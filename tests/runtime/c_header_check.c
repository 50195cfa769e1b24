/* The runtime's headers are its C ABI: they must stay valid C11. */
#include "kvr_assert.h"
#include "kvr_runtime.h"

int kvr_c_header_check (void)
{
    KVR_ASSERT (sizeof (kvr_str*) == 8);
    return (int)sizeof (kvr_str*);
}
