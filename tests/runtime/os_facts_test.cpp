// The operating-system facts, checked against what Linux reports through
// other calls (uname, sysconf, sysinfo, getpwuid, getifaddrs), and the
// interface snapshot's rules on hand-made interface lists.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "../../runtime/host/os_ifaddrs.h"
#include "kvr_runtime.h"
#include "stdio_child.h"
#include "support/case_name.h"

namespace
{

using kvr_test::take_text;
using tevlo::test::CaseName;

// Sets or unsets an environment variable for one scope.
class EnvOverride
{
  public:
    EnvOverride (const char* name, std::optional<std::string> value) : name_ (name)
    {
        // The old value is copied before the variable changes, because the pointer from getenv may
        // not survive setenv.
        if (const char* old = std::getenv (name))
            old_ = old;
        // An empty string sets the variable to empty, while nullopt removes it; the tests depend
        // on that difference.
        if (value)
            setenv (name, value->c_str (), 1);
        else
            unsetenv (name);
    }
    // Puts back the earlier state, including absence: a variable that did not exist before is
    // removed again, not left empty.
    ~EnvOverride ()
    {
        if (old_)
            setenv (name_.c_str (), old_->c_str (), 1);
        else
            unsetenv (name_.c_str ());
    }
    // A copy would restore the variable a second time, possibly while another override of it is
    // active.
    EnvOverride (const EnvOverride&) = delete;
    EnvOverride& operator= (const EnvOverride&) = delete;

  private:
    std::string name_;
    // Empty when the variable was not set at all, which differs from holding an empty string.
    std::optional<std::string> old_;
};

// The entry is looked up on the first call and kept for the user and home directory tests.
const passwd& me ()
{
    static const passwd* entry = getpwuid (getuid ());
    return *entry;
}

TEST (UserFacts, AreThePasswordDatabaseEntry)
{
    ASSERT_NE (&me (), nullptr);
    EXPECT_EQ (take_text (kvr_os_user_name ()), me ().pw_name);
    // A database entry without a shell is expected to come back as empty text.
    EXPECT_EQ (take_text (kvr_os_user_shell ()), me ().pw_shell != nullptr ? me ().pw_shell : "");
    EXPECT_EQ (take_text (kvr_os_user_homedir ()), me ().pw_dir);
}

TEST (HomeDir, IsHomeWhenSetAndNotEmpty)
{
    {
        // Each block ends before the next begins, so HOME returns to its real value between the
        // three cases.
        EnvOverride home ("HOME", "/some/where");
        EXPECT_EQ (take_text (kvr_os_homedir ()), "/some/where");
    }
    {
        // An empty HOME counts as missing, so the password database decides, just as when it is
        // unset.
        EnvOverride home ("HOME", "");
        EXPECT_EQ (take_text (kvr_os_homedir ()), me ().pw_dir);
    }
    {
        EnvOverride home ("HOME", std::nullopt);
        EXPECT_EQ (take_text (kvr_os_homedir ()), me ().pw_dir);
    }
}

TEST (KernelFacts, AreUname)
{
    // The expected names are asked from the running kernel, so the test holds on any machine.
    utsname u{};
    ASSERT_EQ (uname (&u), 0);
    EXPECT_EQ (take_text (kvr_os_type ()), u.sysname);
    EXPECT_EQ (take_text (kvr_os_release ()), u.release);
}

TEST (TotalMemory, IsPhysicalPagesTimesPageSize)
{
    // Both factors become double before the multiplication, so the product cannot overflow a long.
    const double expected =
        static_cast<double> (sysconf (_SC_PHYS_PAGES)) * static_cast<double> (sysconf (_SC_PAGESIZE));
    EXPECT_EQ (kvr_os_totalmem (), expected);
    // The struct keyword is required because a function of the same name hides the type; the empty
    // braces zero the fields.
    struct sysinfo si
    {
    };
    ASSERT_EQ (sysinfo (&si), 0);
    // totalram counts units of mem_unit bytes, so it is not a byte count by itself.
    const double reported = static_cast<double> (si.totalram) * static_cast<double> (si.mem_unit);
    EXPECT_NEAR (kvr_os_totalmem (), reported, static_cast<double> (sysconf (_SC_PAGESIZE)));
}

struct TmpCase
{
    const char* name;
    // nullopt leaves the variable unset and "" sets it to empty. The function passes over both,
    // but each needs its own rows.
    std::optional<std::string> tmpdir, tmp, temp;
    const char* expected;
};

class TmpDir : public ::testing::TestWithParam<TmpCase>
{
};

// All three variables are overridden in every case, even those a row leaves unset, so that the
// real environment cannot decide the result.
TEST_P (TmpDir, FirstSetVariableWithoutItsTrailingSlash)
{
    const TmpCase& c = GetParam ();
    EnvOverride a ("TMPDIR", c.tmpdir);
    EnvOverride b ("TMP", c.tmp);
    EnvOverride d ("TEMP", c.temp);
    EXPECT_EQ (take_text (kvr_os_tmpdir ()), c.expected);
}

const std::nullopt_t kUnset = std::nullopt;

// The order is TMPDIR, TMP, TEMP and then "/tmp". Only one trailing slash goes, so "/a//" becomes
// "/a/", and "/" stays whole because removing its slash would leave nothing.
INSTANTIATE_TEST_SUITE_P (Variables, TmpDir,
                          ::testing::Values (TmpCase{"TrailingSlashRemoved", "/var/tmp/", kUnset, kUnset,
                                                     "/var/tmp"},
                                             TmpCase{"RootStays", "/", kUnset, kUnset, "/"},
                                             TmpCase{"OnlyOneSlashRemoved", "/a//", kUnset, kUnset, "/a/"},
                                             TmpCase{"TmpdirFirst", "/one", "/two", "/three", "/one"},
                                             TmpCase{"EmptySkipsToTemp", "", kUnset, "/scratch", "/scratch"},
                                             TmpCase{"TmpBeforeTemp", kUnset, "/two", "/three", "/two"},
                                             TmpCase{"NoneIsSlashTmp", kUnset, kUnset, kUnset, "/tmp"},
                                             TmpCase{"AllEmptyIsSlashTmp", "", "", "", "/tmp"}),
                          CaseName{});

// ---------------------------------------------------------------- live interfaces

struct LiveEntry
{
    std::string name;
    std::string address;
    bool ipv6;
    bool loopback;
};

// Builds the expected list straight from getifaddrs, in its order, because the test compares entry
// by entry. If the call fails, the list is empty.
std::vector<LiveEntry> live_entries ()
{
    std::vector<LiveEntry> out;
    ifaddrs* list = nullptr;
    if (getifaddrs (&list) != 0)
        return out;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next)
    {
        const unsigned up = IFF_UP | IFF_RUNNING;
        // An interface can have no address at all, so the pointer is tested before the family is
        // read. Comparing with the full mask demands both flags; a non-zero test would accept
        // either one.
        if (a->ifa_addr == nullptr || (a->ifa_flags & up) != up ||
            (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const bool v6 = a->ifa_addr->sa_family == AF_INET6;
        // The address sits at a different place in the two socket structures, so the family has to
        // choose the cast.
        const void* addr =
            v6 ? static_cast<const void*> (&reinterpret_cast<sockaddr_in6*> (a->ifa_addr)->sin6_addr)
               : static_cast<const void*> (&reinterpret_cast<sockaddr_in*> (a->ifa_addr)->sin_addr);
        inet_ntop (a->ifa_addr->sa_family, addr, text, sizeof text);
        // Name and text are copied into strings here, so nothing points into the list once it is
        // freed.
        out.push_back ({a->ifa_name, text, v6, (a->ifa_flags & IFF_LOOPBACK) != 0});
    }
    freeifaddrs (list);
    return out;
}

TEST (Interfaces, SnapshotListsTheUpAndRunningAddresses)
{
    const std::vector<LiveEntry> expected = live_entries ();
    struct kvr_os_ifaddrs* snap = kvr_os_ifaddrs ();
    ASSERT_NE (snap, nullptr);
    // Fatal on a mismatch, since the loop indexes the snapshot up to the expected count.
    ASSERT_EQ (kvr_os_ifaddrs_count (snap), expected.size ());
    for (uint64_t i = 0; i < expected.size (); ++i)
    {
        const LiveEntry& e = expected[i];
        EXPECT_EQ (take_text (kvr_os_ifaddrs_name (snap, i)), e.name);
        EXPECT_EQ (take_text (kvr_os_ifaddrs_address (snap, i)), e.address);
        EXPECT_EQ (kvr_os_ifaddrs_ipv6 (snap, i), e.ipv6);
        EXPECT_EQ (take_text (kvr_os_ifaddrs_family (snap, i)), e.ipv6 ? "IPv6" : "IPv4");
        EXPECT_EQ (kvr_os_ifaddrs_internal (snap, i), e.loopback);
        // Only the shape is checked: six pairs of hex digits and five colons make 17 characters.
        EXPECT_EQ (take_text (kvr_os_ifaddrs_mac (snap, i)).size (), 17u);
    }
    kvr_os_ifaddrs_free (snap);
}

// ---------------------------------------------------------------- hand-made lists

// Builds an interface list the way getifaddrs links one.
class FakeList
{
  public:
    // Null for an empty list, as with getifaddrs. The pointer holds only until the next entry is
    // added, which may move the whole vector.
    ifaddrs* head () { return entries_.empty () ? nullptr : &entries_.front ().node; }

    // A null mask leaves ifa_netmask null, which stands for an interface reported without a
    // netmask.
    void inet (const char* name, unsigned flags, const char* address, const char* mask)
    {
        Entry& e = add (name, flags);
        auto* a = reinterpret_cast<sockaddr_in*> (&e.addr);
        a->sin_family = AF_INET;
        inet_pton (AF_INET, address, &a->sin_addr);
        if (mask != nullptr)
        {
            auto* m = reinterpret_cast<sockaddr_in*> (&e.mask);
            m->sin_family = AF_INET;
            inet_pton (AF_INET, mask, &m->sin_addr);
            e.node.ifa_netmask = reinterpret_cast<sockaddr*> (&e.mask);
        }
        // Setting the pointer also marks the entry as having an address: add later re-aims only
        // pointers that are not null.
        e.node.ifa_addr = reinterpret_cast<sockaddr*> (&e.addr);
    }

    // Unlike inet, a mask is required here, and scope goes into the socket address for the
    // snapshot to report.
    void inet6 (const char* name, unsigned flags, const char* address, const char* mask, uint32_t scope)
    {
        Entry& e = add (name, flags);
        auto* a = reinterpret_cast<sockaddr_in6*> (&e.addr);
        a->sin6_family = AF_INET6;
        a->sin6_scope_id = scope;
        inet_pton (AF_INET6, address, &a->sin6_addr);
        auto* m = reinterpret_cast<sockaddr_in6*> (&e.mask);
        m->sin6_family = AF_INET6;
        inet_pton (AF_INET6, mask, &m->sin6_addr);
        e.node.ifa_addr = reinterpret_cast<sockaddr*> (&e.addr);
        e.node.ifa_netmask = reinterpret_cast<sockaddr*> (&e.mask);
    }

    void link (const char* name, unsigned flags, std::vector<uint8_t> mac)
    {
        Entry& e = add (name, flags);
        auto* l = reinterpret_cast<sockaddr_ll*> (&e.addr);
        l->sll_family = AF_PACKET;
        // The length records the full size given, even above eight, so a test can present a
        // hardware address that is not six bytes long.
        l->sll_halen = static_cast<unsigned char> (mac.size ());
        // sll_addr holds eight bytes, so the copy stops there.
        std::memcpy (l->sll_addr, mac.data (), mac.size () < 8 ? mac.size () : 8);
        e.node.ifa_addr = reinterpret_cast<sockaddr*> (&e.addr);
    }

    // Leaves ifa_addr null, the case of an interface that exists but has no address.
    void no_address (const char* name, unsigned flags) { add (name, flags); }

  private:
    // Owns the storage its node points into, so these pointers go stale when the entry moves.
    // sockaddr_storage is large and aligned enough for each family used here.
    struct Entry
    {
        std::string name;
        sockaddr_storage addr{};
        sockaddr_storage mask{};
        ifaddrs node{};
    };

    // The returned reference is good only until the next add, so the callers fill in the entry at
    // once.
    Entry& add (const char* name, unsigned flags)
    {
        entries_.emplace_back ();
        Entry& e = entries_.back ();
        e.name = name;
        e.node.ifa_flags = flags;
        // Links are remade each time: the vector may have moved its entries.
        for (size_t i = 0; i < entries_.size (); ++i)
        {
            // The name pointer needs renewing too: a short string keeps its characters inside the
            // object, so they move with it.
            entries_[i].node.ifa_name = entries_[i].name.data ();
            entries_[i].node.ifa_next = i + 1 < entries_.size () ? &entries_[i + 1].node : nullptr;
            // Null is kept as it is, because it means that the entry has no address; the mask
            // below follows the same rule.
            if (entries_[i].node.ifa_addr != nullptr)
                entries_[i].node.ifa_addr = reinterpret_cast<sockaddr*> (&entries_[i].addr);
            if (entries_[i].node.ifa_netmask != nullptr)
                entries_[i].node.ifa_netmask = reinterpret_cast<sockaddr*> (&entries_[i].mask);
        }
        return e;
    }

    std::vector<Entry> entries_;
};

constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

// Owns a snapshot for one scope, so it is freed even when a fatal assertion leaves the test early.
// Copying is disabled because two owners would free it twice.
struct Snapshot
{
    explicit Snapshot (FakeList& list) : s (kvr_host::ifaddrs_snapshot (list.head ())) {}
    ~Snapshot () { kvr_os_ifaddrs_free (s); }
    Snapshot (const Snapshot&) = delete;
    Snapshot& operator= (const Snapshot&) = delete;
    // A null result means that the entry has no CIDR. It becomes "<null>", which no real CIDR can
    // equal, so tests can compare plain text.
    std::string cidr (uint64_t i) const
    {
        kvr_str* c = kvr_os_ifaddrs_cidr (s, i);
        return c == nullptr ? "<null>" : take_text (c);
    }
    struct kvr_os_ifaddrs* s;
};

TEST (InterfaceSnapshot, ContiguousMaskGivesTheCidrAndOtherMasksNone)
{
    FakeList list;
    list.inet ("en0", kUp, "192.168.1.10", "255.255.255.0");
    list.inet ("en1", kUp, "10.1.2.3", "255.0.255.0");
    list.inet ("en2", kUp, "10.9.9.9", nullptr);
    list.inet ("en3", kUp, "10.0.0.1", "255.255.255.255");
    Snapshot snap (list);
    ASSERT_EQ (kvr_os_ifaddrs_count (snap.s), 4u);
    EXPECT_EQ (snap.cidr (0), "192.168.1.10/24");
    EXPECT_EQ (take_text (kvr_os_ifaddrs_netmask (snap.s, 0)), "255.255.255.0");
    EXPECT_EQ (snap.cidr (1), "<null>");
    EXPECT_EQ (snap.s->entries[1].has_cidr, 0);
    EXPECT_EQ (snap.cidr (2), "10.9.9.9/0"); // a missing netmask is all zeros
    EXPECT_EQ (take_text (kvr_os_ifaddrs_netmask (snap.s, 2)), "0.0.0.0");
    EXPECT_EQ (snap.cidr (3), "10.0.0.1/32");
    for (uint64_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (take_text (kvr_os_ifaddrs_family (snap.s, i)), "IPv4");
        EXPECT_EQ (kvr_os_ifaddrs_scopeid (snap.s, i), 0.0);
        EXPECT_FALSE (kvr_os_ifaddrs_ipv6 (snap.s, i));
        EXPECT_EQ (take_text (kvr_os_ifaddrs_mac (snap.s, i)), "00:00:00:00:00:00");
    }
}

TEST (InterfaceSnapshot, OnlyUpAndRunningInternetAddressesAreListed)
{
    FakeList list;
    // Each of the first four entries breaks one rule: not running, not up, no address, or a link
    // address. Only the last is listed, and it gets index 0, so skipped entries leave no gaps.
    list.inet ("down", IFF_UP, "10.0.0.1", "255.0.0.0"); // up, not running
    list.inet ("off", IFF_RUNNING, "10.0.0.2", "255.0.0.0");
    list.no_address ("bare", kUp);
    list.link ("eth0", kUp, {1, 2, 3, 4, 5, 6});
    list.inet ("lo", kUp | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0");
    Snapshot snap (list);
    ASSERT_EQ (kvr_os_ifaddrs_count (snap.s), 1u);
    EXPECT_EQ (take_text (kvr_os_ifaddrs_name (snap.s, 0)), "lo");
    EXPECT_TRUE (kvr_os_ifaddrs_internal (snap.s, 0));
}

TEST (InterfaceSnapshot, Ipv6ReportsItsScopeAndPrefix)
{
    FakeList list;
    // Four groups of ffff make 64 one bits. The third mask has a zero group between ones, so its
    // entry gets no CIDR.
    list.inet6 ("eth0", kUp, "fe80::fc:ff:fe00:1", "ffff:ffff:ffff:ffff::", 2);
    list.inet6 ("eth0", kUp, "fd00::2", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 0);
    list.inet6 ("eth0", kUp, "fd00::3", "ffff:0:ffff::", 0);
    Snapshot snap (list);
    // Three addresses on one interface stay three entries and are not merged by name.
    ASSERT_EQ (kvr_os_ifaddrs_count (snap.s), 3u);
    EXPECT_EQ (take_text (kvr_os_ifaddrs_address (snap.s, 0)), "fe80::fc:ff:fe00:1");
    EXPECT_EQ (take_text (kvr_os_ifaddrs_netmask (snap.s, 0)), "ffff:ffff:ffff:ffff::");
    EXPECT_EQ (snap.cidr (0), "fe80::fc:ff:fe00:1/64");
    EXPECT_EQ (kvr_os_ifaddrs_scopeid (snap.s, 0), 2.0);
    EXPECT_TRUE (kvr_os_ifaddrs_ipv6 (snap.s, 0));
    EXPECT_EQ (take_text (kvr_os_ifaddrs_family (snap.s, 0)), "IPv6");
    EXPECT_EQ (snap.cidr (1), "fd00::2/128");
    EXPECT_EQ (snap.cidr (2), "<null>");
}

TEST (InterfaceSnapshot, LinkAddressesFillTheMacOfEveryEntryOfTheirName)
{
    FakeList list;
    list.inet ("eth0", kUp, "192.0.2.2", "255.255.255.0");
    list.inet6 ("eth0", kUp, "fd00::2", "ffff:ffff:ffff:ffff::", 0);
    list.inet ("eth1", kUp, "192.0.3.2", "255.255.255.0");
    list.inet ("eth2", kUp, "192.0.4.2", "255.255.255.0");
    list.inet ("eth3", kUp, "192.0.5.2", "255.255.255.0");
    // The link entries come after the addresses they belong to, so the snapshot cannot depend on
    // seeing the hardware address first. This one must reach both the IPv4 and the IPv6 entry of
    // eth0.
    list.link ("eth0", kUp, {0x02, 0xAB, 0x0C, 0xff, 0x00, 0x10});
    list.link ("eth1", IFF_UP, {1, 1, 1, 1, 1, 1});    // not running
    list.link ("eth2", kUp, {1, 2, 3, 4, 5, 6, 7, 8}); // not six bytes
    list.link ("eth3", kUp, {0xDE, 0xAD, 0xBE, 0xEF, 0, 1});
    Snapshot snap (list);
    ASSERT_EQ (kvr_os_ifaddrs_count (snap.s), 5u);
    // Each byte is written as two lowercase hex digits, so 0x0C appears as "0c".
    EXPECT_EQ (take_text (kvr_os_ifaddrs_mac (snap.s, 0)), "02:ab:0c:ff:00:10");
    EXPECT_EQ (take_text (kvr_os_ifaddrs_mac (snap.s, 1)), "02:ab:0c:ff:00:10");
    // A link entry that is not running, or not six bytes long, is ignored and leaves the zero
    // address in place.
    EXPECT_EQ (take_text (kvr_os_ifaddrs_mac (snap.s, 2)), "00:00:00:00:00:00");
    EXPECT_EQ (take_text (kvr_os_ifaddrs_mac (snap.s, 3)), "00:00:00:00:00:00");
    EXPECT_EQ (take_text (kvr_os_ifaddrs_mac (snap.s, 4)), "de:ad:be:ef:00:01");
}

TEST (InterfaceSnapshot, LongNamesAreCutAndAnEmptyListHasOneZeroedEntry)
{
    FakeList list;
    const std::string long_name (80, 'n');
    list.inet (long_name.c_str (), kUp, "10.0.0.1", "255.0.0.0");
    Snapshot snap (list);
    // 80 characters go in and the first 63 come out.
    EXPECT_EQ (take_text (kvr_os_ifaddrs_name (snap.s, 0)), std::string (63, 'n'));

    FakeList empty;
    Snapshot none (empty);
    EXPECT_EQ (kvr_os_ifaddrs_count (none.s), 0u);
    // Even with a count of 0 the entries pointer must not be null.
    ASSERT_NE (none.s->entries, nullptr);
}

} // namespace
