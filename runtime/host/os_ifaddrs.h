// The interface snapshot built from a getifaddrs list, apart from the call
// itself so that any list (hand-made ones included) can be turned into one.
#ifndef KVR_HOST_OS_IFADDRS_H
#define KVR_HOST_OS_IFADDRS_H

#include <ifaddrs.h>

#include "kvr_os.h"

namespace kvr_host __attribute__ ((visibility ("hidden")))
{

    // The addresses of the interfaces that are up and running, in list order,
    // each with its interface's link-layer address when the list has one.
    struct kvr_os_ifaddrs* ifaddrs_snapshot (const struct ifaddrs* list);

} // namespace kvr_host

#endif
