// The runtime's empty trap-overlay table. A compiled program supplies its own
// table and count in its constant data; being weak, these give way to it.
#include "kvr_abi.h"

extern "C"
{
    __attribute__ ((weak)) extern const kvr_trap_overlay kvr_library_trap_overlays[1] = {
        {nullptr, nullptr, nullptr}};
    __attribute__ ((weak)) extern const uint64_t kvr_library_trap_overlays_len = 0;
}
