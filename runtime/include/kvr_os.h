/*
 * The host library's operating-system facts: home directory, the current
 * user, the kernel's name and release, total memory, the temporary
 * directory, and a snapshot of the network interfaces with its accessors.
 *
 * String results are new references. Failures of the user database or of
 * uname are fatal traps. Valid C11 and C++20.
 */
#ifndef KVR_OS_H
#define KVR_OS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kvr_str.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* One address of an interface that is up and running. Text fields end
     * with a NUL inside their width. */
    typedef struct kvr_os_ifaddr
    {
        char name[64];
        char address[46];
        char netmask[46];
        char cidr[51];
        uint8_t has_cidr;
        char mac[18]; /* "00:00:00:00:00:00" when no link address matched */
        uint8_t internal;
        uint8_t ipv6;
        double scope_id; /* 0 for IPv4 */
    } kvr_os_ifaddr;

    /* Owned by the caller, freed only by kvr_os_ifaddrs_free. entries is a
     * zeroed block of max(count, 1). The tag has no typedef: the function
     * that makes a snapshot has the same name. */
    struct kvr_os_ifaddrs
    {
        uint64_t count;
        kvr_os_ifaddr* entries;
    };

    kvr_str* kvr_os_homedir (void);
    kvr_str* kvr_os_user_name (void);
    kvr_str* kvr_os_user_shell (void);
    kvr_str* kvr_os_user_homedir (void);
    kvr_str* kvr_os_release (void);
    kvr_str* kvr_os_type (void);
    double kvr_os_totalmem (void);
    kvr_str* kvr_os_tmpdir (void);

    struct kvr_os_ifaddrs* kvr_os_ifaddrs (void);
    uint64_t kvr_os_ifaddrs_count (const struct kvr_os_ifaddrs* snapshot);
    /* The index must be below the count; it is not tested. */
    kvr_str* kvr_os_ifaddrs_name (const struct kvr_os_ifaddrs* snapshot, uint64_t index);
    kvr_str* kvr_os_ifaddrs_address (const struct kvr_os_ifaddrs* snapshot, uint64_t index);
    kvr_str* kvr_os_ifaddrs_netmask (const struct kvr_os_ifaddrs* snapshot, uint64_t index);
    kvr_str* kvr_os_ifaddrs_mac (const struct kvr_os_ifaddrs* snapshot, uint64_t index);
    /* "IPv6" or "IPv4". */
    kvr_str* kvr_os_ifaddrs_family (const struct kvr_os_ifaddrs* snapshot, uint64_t index);
    bool kvr_os_ifaddrs_internal (const struct kvr_os_ifaddrs* snapshot, uint64_t index);
    bool kvr_os_ifaddrs_ipv6 (const struct kvr_os_ifaddrs* snapshot, uint64_t index);
    /* Null when the netmask is not contiguous. */
    kvr_str* kvr_os_ifaddrs_cidr (const struct kvr_os_ifaddrs* snapshot, uint64_t index);
    double kvr_os_ifaddrs_scopeid (const struct kvr_os_ifaddrs* snapshot, uint64_t index);
    void kvr_os_ifaddrs_free (struct kvr_os_ifaddrs* snapshot);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define KVR_OS_STATIC_ASSERT(c, m) static_assert (c, m)
#else
#define KVR_OS_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

KVR_OS_STATIC_ASSERT (offsetof (kvr_os_ifaddr, address) == 64, "kvr_os_ifaddr.address");
KVR_OS_STATIC_ASSERT (offsetof (kvr_os_ifaddr, netmask) == 110, "kvr_os_ifaddr.netmask");
KVR_OS_STATIC_ASSERT (offsetof (kvr_os_ifaddr, cidr) == 156, "kvr_os_ifaddr.cidr");
KVR_OS_STATIC_ASSERT (offsetof (kvr_os_ifaddr, has_cidr) == 207, "kvr_os_ifaddr.has_cidr");
KVR_OS_STATIC_ASSERT (offsetof (kvr_os_ifaddr, mac) == 208, "kvr_os_ifaddr.mac");
KVR_OS_STATIC_ASSERT (offsetof (kvr_os_ifaddr, internal) == 226, "kvr_os_ifaddr.internal");
KVR_OS_STATIC_ASSERT (offsetof (kvr_os_ifaddr, ipv6) == 227, "kvr_os_ifaddr.ipv6");
KVR_OS_STATIC_ASSERT (offsetof (kvr_os_ifaddr, scope_id) == 232, "kvr_os_ifaddr.scope_id");
KVR_OS_STATIC_ASSERT (sizeof (kvr_os_ifaddr) == 240, "kvr_os_ifaddr size");
KVR_OS_STATIC_ASSERT (sizeof (struct kvr_os_ifaddrs) == 16, "kvr_os_ifaddrs size");

#undef KVR_OS_STATIC_ASSERT

#endif /* KVR_OS_H */
