/* The runtime's headers are its C ABI: they must stay valid C11. */
#include "kvr_runtime.h"

int kvr_c_header_check (void)
{
    return (int)sizeof (kvr_str*);
}
