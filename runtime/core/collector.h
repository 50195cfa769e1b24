// Runtime-internal collector helpers shared by the value types' release paths.
#ifndef KVR_CORE_COLLECTOR_H
#define KVR_CORE_COLLECTOR_H

#include "kvr_value.h"

extern "C"
{

    // The end of a cycle-collected value whose count just reached zero:
    // kvr_cyc_on_dead at once, then drop_children(obj) and kvr_cyc_free(obj).
    // Deaths that happen while another death is being processed are queued and
    // handled by the outermost call, so a long chain of cells dies in a loop
    // instead of one native frame per cell.
    __attribute__ ((visibility ("hidden"))) void kvr_cyc_release_dead (void* obj, kvr_free_fn drop_children);
}

#endif
