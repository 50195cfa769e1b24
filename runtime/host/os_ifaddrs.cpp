// A snapshot of the network interfaces. Link-layer addresses arrive in their
// own list entries (AF_PACKET here), so they are matched to the addresses by
// interface name in a second pass.
#include "os_ifaddrs.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include "../core/text_cut.h"
#include "../core/trap_categories.h"
#include "system_text.h"

namespace
{

// Both bits are required: an interface that is configured up but not running is left out.
constexpr unsigned kUpRunning = IFF_UP | IFF_RUNNING;

bool up_running (const struct ifaddrs* a)
{
    return (a->ifa_flags & kUpRunning) == kUpRunning;
}

// getifaddrs may give an entry without an address, so the null test has to come before the family
// is read.
bool listed (const struct ifaddrs* a)
{
    return a->ifa_addr != nullptr && up_running (a) &&
           (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6);
}

// The prefix length of a contiguous mask, or -1.
int prefix_length (const uint8_t* mask, size_t n)
{
    int ones = 0;
    bool zero_seen = false;
    for (size_t i = 0; i < n; ++i)
    {
        for (int bit = 7; bit >= 0; --bit)
        {
            if ((mask[i] >> bit) & 1u)
            {
                if (zero_seen)
                    return -1;
                ++ones;
            }
            else
            {
                zero_seen = true;
            }
        }
    }
    return ones;
}

// Expects a zeroed entry and an address that passed listed(). The fields not written here, such as
// ipv6, scope_id and has_cidr for a plain IPv4 address, keep their zeros, and the zero after the
// copied name ends it.
void fill (kvr_os_ifaddr& e, const struct ifaddrs* a)
{
    const size_t name_length = kvr_utf8_cut (a->ifa_name, std::strlen (a->ifa_name), sizeof e.name - 1);
    std::memcpy (e.name, a->ifa_name, name_length);
    // The default for an interface without a usable link-layer entry; add_link_addresses
    // overwrites it later. The copy takes sizeof e.mac bytes from an 18-byte literal, so the field
    // must not grow beyond that.
    std::memcpy (e.mac, "00:00:00:00:00:00", sizeof e.mac);
    e.internal = (a->ifa_flags & IFF_LOOPBACK) != 0 ? 1 : 0;

    const int family = a->ifa_addr->sa_family;
    // Stays all zero when the entry has no netmask, which then reads as a zero mask with prefix 0.
    uint8_t mask[16] = {};
    const void* address = nullptr;
    size_t mask_length = 4;
    if (family == AF_INET6)
    {
        const auto* in6 = reinterpret_cast<const struct sockaddr_in6*> (a->ifa_addr);
        e.ipv6 = 1;
        e.scope_id = static_cast<double> (in6->sin6_scope_id);
        address = &in6->sin6_addr;
        mask_length = 16;
        if (a->ifa_netmask != nullptr)
            std::memcpy (mask, &reinterpret_cast<const struct sockaddr_in6*> (a->ifa_netmask)->sin6_addr, 16);
    }
    else
    {
        address = &reinterpret_cast<const struct sockaddr_in*> (a->ifa_addr)->sin_addr;
        if (a->ifa_netmask != nullptr)
            std::memcpy (mask, &reinterpret_cast<const struct sockaddr_in*> (a->ifa_netmask)->sin_addr, 4);
    }
    // The address text has to be written before the cidr text below, which is built from it.
    inet_ntop (family, address, e.address, sizeof e.address);
    inet_ntop (family, mask, e.netmask, sizeof e.netmask);

    const int prefix = prefix_length (mask, mask_length);
    if (prefix >= 0)
    {
        std::snprintf (e.cidr, sizeof e.cidr, "%s/%u", e.address,
                       static_cast<unsigned> (static_cast<uint8_t> (prefix)));
        e.has_cidr = 1;
    }
}

void add_link_addresses (struct kvr_os_ifaddrs* snapshot, const struct ifaddrs* list)
{
    for (const struct ifaddrs* a = list; a != nullptr; a = a->ifa_next)
    {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || !up_running (a))
            continue;
        const auto* link = reinterpret_cast<const struct sockaddr_ll*> (a->ifa_addr);
        // The text form below holds exactly six bytes, so link-layer addresses of other lengths
        // are passed over and the default stays.
        if (link->sll_halen != 6)
            continue;
        const uint8_t* m = link->sll_addr;
        // The search does not stop at the first match, since an interface with both an IPv4 and an
        // IPv6 address has an entry for each and both need the link-layer address.
        for (uint64_t i = 0; i < snapshot->count; ++i)
        {
            kvr_os_ifaddr& e = snapshot->entries[i];
            if (std::strcmp (e.name, a->ifa_name) == 0)
            {
                std::snprintf (e.mac, sizeof e.mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3],
                               m[4], m[5]);
            }
        }
    }
}

// The index is not checked: callers must keep it below the snapshot's count.
const kvr_os_ifaddr& entry (const struct kvr_os_ifaddrs* snapshot, uint64_t index)
{
    return snapshot->entries[index];
}

kvr_str* text_of (const char* field)
{
    return kvr_host::system_text (field);
}

} // namespace

namespace kvr_host
{

struct kvr_os_ifaddrs* ifaddrs_snapshot (const struct ifaddrs* list)
{
    // Counting and filling use the same test on the same list, so the array has room for exactly
    // the entries that the second walk writes.
    uint64_t count = 0;
    for (const struct ifaddrs* a = list; a != nullptr; a = a->ifa_next)
        count += listed (a) ? 1 : 0;
    auto* snapshot = static_cast<struct kvr_os_ifaddrs*> (std::calloc (1, sizeof (struct kvr_os_ifaddrs)));
    // At least one entry is allocated, because calloc may return null for a size of 0 and that
    // would be taken for exhausted memory.
    auto* entries = static_cast<kvr_os_ifaddr*> (std::calloc (count > 0 ? count : 1, sizeof (kvr_os_ifaddr)));
    if (snapshot == nullptr || entries == nullptr)
        kvr_trap_oom ();
    snapshot->entries = entries;
    // The count starts at the 0 from calloc and grows as entries are filled.
    for (const struct ifaddrs* a = list; a != nullptr; a = a->ifa_next)
        if (listed (a))
            fill (entries[snapshot->count++], a);
    // Has to follow the filling, since it looks up the finished entries by name; link-layer
    // entries may stand anywhere in the list.
    add_link_addresses (snapshot, list);
    return snapshot;
}

} // namespace kvr_host

extern "C"
{

    struct kvr_os_ifaddrs* kvr_os_ifaddrs (void)
    {
        struct ifaddrs* list = nullptr;
        // A failing call gives an empty snapshot rather than null, so the accessors work on it
        // without a special case.
        if (getifaddrs (&list) != 0)
            return kvr_host::ifaddrs_snapshot (nullptr);
        struct kvr_os_ifaddrs* snapshot = kvr_host::ifaddrs_snapshot (list);
        // The entries hold their own text by now, so nothing in the snapshot refers to the list.
        // The caller releases the snapshot with kvr_os_ifaddrs_free.
        freeifaddrs (list);
        return snapshot;
    }

    uint64_t kvr_os_ifaddrs_count (const struct kvr_os_ifaddrs* snapshot)
    {
        return snapshot->count;
    }

    kvr_str* kvr_os_ifaddrs_name (const struct kvr_os_ifaddrs* snapshot, uint64_t index)
    {
        return text_of (entry (snapshot, index).name);
    }

    kvr_str* kvr_os_ifaddrs_address (const struct kvr_os_ifaddrs* snapshot, uint64_t index)
    {
        return text_of (entry (snapshot, index).address);
    }

    kvr_str* kvr_os_ifaddrs_netmask (const struct kvr_os_ifaddrs* snapshot, uint64_t index)
    {
        return text_of (entry (snapshot, index).netmask);
    }

    kvr_str* kvr_os_ifaddrs_mac (const struct kvr_os_ifaddrs* snapshot, uint64_t index)
    {
        return text_of (entry (snapshot, index).mac);
    }

    kvr_str* kvr_os_ifaddrs_family (const struct kvr_os_ifaddrs* snapshot, uint64_t index)
    {
        return entry (snapshot, index).ipv6 != 0 ? kvr_str_new ("IPv6", 4) : kvr_str_new ("IPv4", 4);
    }

    bool kvr_os_ifaddrs_internal (const struct kvr_os_ifaddrs* snapshot, uint64_t index)
    {
        return entry (snapshot, index).internal != 0;
    }

    bool kvr_os_ifaddrs_ipv6 (const struct kvr_os_ifaddrs* snapshot, uint64_t index)
    {
        return entry (snapshot, index).ipv6 != 0;
    }

    kvr_str* kvr_os_ifaddrs_cidr (const struct kvr_os_ifaddrs* snapshot, uint64_t index)
    {
        const kvr_os_ifaddr& e = entry (snapshot, index);
        // Null tells the caller that the mask was not contiguous.
        return e.has_cidr != 0 ? text_of (e.cidr) : nullptr;
    }

    double kvr_os_ifaddrs_scopeid (const struct kvr_os_ifaddrs* snapshot, uint64_t index)
    {
        return entry (snapshot, index).scope_id;
    }

    void kvr_os_ifaddrs_free (struct kvr_os_ifaddrs* snapshot)
    {
        if (snapshot != nullptr)
        {
            // The entries are a block of their own and are reached through the snapshot, so they
            // go first.
            std::free (snapshot->entries);
            std::free (snapshot);
        }
    }

} // extern "C"
