// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/kernel_network.h"

#include <arpa/inet.h>
#include <linux/fib_rules.h>
#include <linux/if_link.h>
#include <linux/if_tunnel.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstring>

#include "activate/netlink_socket.h"

namespace {

// Reads links, routes, rules and nexthops from the kernel over rtnetlink and turns them into plain
// structures, and asks it which device a packet to an address would leave by. Each query builds a
// Request, fixed part first and attributes after it, and hands it to ask(), which opens a socket
// for that one exchange and passes every reply message to a callback. The callbacks check the
// message type, walk the attributes and append to the caller's list without clearing it. Addresses
// from the kernel and from text both pass through ip_address_of(), so they compare alike.
constexpr uint32_t MAIN_TABLE = RT_TABLE_MAIN;
constexpr uint32_t LOCAL_TABLE = RT_TABLE_LOCAL;

// Room for a request's header, fixed part and a few attributes.
struct Request {
    alignas(nlmsghdr) char buffer[512] = {};
    nlmsghdr *header;
    // The header points into this object's own buffer. A copy would still point into the original,
    // so requests are handed on by reference.
    Request(uint16_t type, uint16_t flags) : header(mnl_nlmsg_put_header(buffer)) {
        header->nlmsg_type = type;
        header->nlmsg_flags = flags;
    }
    // Appends at the current end of the message, so it must be called once and before any
    // attribute is put. The pointer stays valid while attributes are added, as the buffer does not
    // move.
    template <class T> T *fixed() {
        return static_cast<T *>(mnl_nlmsg_put_extra_header(header, sizeof(T)));
    }
};

// One request over a fresh rtnetlink socket; on failure why, and its errno.
bool ask(Request &request, const std::function<void(const nlmsghdr *)> &on_message,
         std::string *error, int *err = nullptr) {
    // If the socket could not be opened, exchange() is skipped and the socket's own error is
    // reported. Both error outputs are written only on failure.
    NetlinkSocket socket(NETLINK_ROUTE);
    if (socket.ok() && socket.exchange(request.header, on_message))
        return true;
    if (err)
        *err = socket.error_number();
    *error = socket.error();
    return false;
}

// Gives nullopt for a payload that is neither 4 nor 16 bytes long and for an all-zero address, so
// an unset tunnel end reads as absent.
std::optional<IpAddress> address_attribute(const nlattr *attr) {
    return ip_address_of(mnl_attr_get_payload(attr), mnl_attr_get_payload_len(attr));
}

// A tunnel's attributes in IFLA_INFO_DATA: the device it is bound to, its
// near and far end. The kernel numbers them per kind.
struct TunnelAttributes {
    // Rows with fewer than six kinds leave the rest null, which tunnel_attributes() has to skip
    // before comparing.
    const char *kinds[6];
    // A value of -1 means that the kind has no such attribute. Attribute types are never negative,
    // so it matches nothing.
    int lower, local, remote, remote6;
};

const TunnelAttributes TUNNELS[] = {
    {{"vxlan"}, IFLA_VXLAN_LINK, IFLA_VXLAN_LOCAL, IFLA_VXLAN_GROUP, IFLA_VXLAN_GROUP6},
    {{"gre", "gretap", "erspan", "ip6gre", "ip6gretap", "ip6erspan"},
     IFLA_GRE_LINK,
     IFLA_GRE_LOCAL,
     IFLA_GRE_REMOTE,
     -1},
    {{"ipip", "sit", "ip6tnl"}, IFLA_IPTUN_LINK, IFLA_IPTUN_LOCAL, IFLA_IPTUN_REMOTE, -1},
    {{"geneve"}, -1, -1, IFLA_GENEVE_REMOTE, IFLA_GENEVE_REMOTE6},
};

const TunnelAttributes *tunnel_attributes(const std::string &kind) {
    for (const TunnelAttributes &t : TUNNELS)
        for (const char *k : t.kinds)
            if (k && kind == k)
                return &t;
    return nullptr;
}

void read_link_info(const nlattr *info, Link &link) {
    // The data is only remembered in the first pass, because its attribute numbers mean different
    // things for each kind. Reading it after the loop works whichever of the two attributes comes
    // first.
    const nlattr *data = nullptr;
    for_each_nested(info, [&](const nlattr *a) {
        if (mnl_attr_get_type(a) == IFLA_INFO_KIND && mnl_attr_validate(a, MNL_TYPE_STRING) == 0)
            link.kind = mnl_attr_get_str(a);
        else if (mnl_attr_get_type(a) == IFLA_INFO_DATA)
            data = a;
    });
    const TunnelAttributes *tunnel = tunnel_attributes(link.kind);
    if (!tunnel || !data)
        return;
    for_each_nested(data, [&](const nlattr *a) {
        const int type = mnl_attr_get_type(a);
        uint32_t value = 0;
        // An index of 0 means that the tunnel is bound to no device. Leaving lower at 0 then lets
        // read_link() fall back on IFLA_LINK.
        if (type == tunnel->lower && u32_value(a, &value) && value != 0)
            link.lower = static_cast<int>(value);
        else if (type == tunnel->local)
            link.local = address_attribute(a);
        else if (type == tunnel->remote || type == tunnel->remote6)
            link.remote = address_attribute(a);
    });
}

void read_link(const nlmsghdr *message, std::vector<Link> *links) {
    if (message->nlmsg_type != RTM_NEWLINK)
        return;
    const auto *info = static_cast<const ifinfomsg *>(mnl_nlmsg_get_payload(message));
    Link link;
    link.index = info->ifi_index;
    // Attributes may come in any order, so the namespace mark and the IFLA_LINK index are
    // collected first and weighed after the loop.
    bool other_namespace = false;
    int iflink = 0;
    for_each_attribute(message, sizeof(ifinfomsg), [&](const nlattr *a) {
        uint32_t value = 0;
        switch (mnl_attr_get_type(a)) {
        case IFLA_IFNAME:
            if (mnl_attr_validate(a, MNL_TYPE_STRING) == 0)
                link.name = mnl_attr_get_str(a);
            break;
        case IFLA_LINK:
            if (u32_value(a, &value))
                iflink = static_cast<int>(value);
            break;
        case IFLA_LINK_NETNSID:
            // The presence of the attribute is enough; its value is not needed.
            other_namespace = true;
            break;
        case IFLA_MASTER:
            if (u32_value(a, &value))
                link.master = static_cast<int>(value);
            break;
        case IFLA_LINKINFO:
            read_link_info(a, link);
            break;
        }
    });
    // A device that is its own link is a plain one; an index of another
    // namespace names nothing here.
    if (link.lower == 0 && iflink != link.index && !other_namespace)
        link.lower = iflink;
    // Also clears an index taken from the tunnel's own data, which would otherwise be looked up
    // among this namespace's devices and could hit an unrelated one.
    if (other_namespace)
        link.lower = 0;
    links->push_back(link);
}

void add_multipath(const nlattr *attr, Route &route) {
    const auto *hop = static_cast<const rtnexthop *>(mnl_attr_get_payload(attr));
    int left = mnl_attr_get_payload_len(attr);
    // RTNH_OK refuses an entry shorter than its fixed part or longer than what is left, so each
    // round moves forward. An entry's length includes its nested attributes: two hops of 8 bytes
    // plus an 8-byte gateway take left from 32 to 16 to 0.
    while (RTNH_OK(hop, left)) {
        route.devices.push_back(hop->rtnh_ifindex);
        // Must come before hop moves on, since the length belongs to the entry just read.
        left -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len));
        hop = RTNH_NEXT(hop);
    }
}

void read_route(const nlmsghdr *message, int max_prefix_length, std::vector<Route> *routes) {
    if (message->nlmsg_type != RTM_NEWROUTE)
        return;
    const auto *rtm = static_cast<const rtmsg *>(mnl_nlmsg_get_payload(message));
    // Keeps forwarding routes only: other types, such as blackhole or local, and cached copies are
    // dropped. With a maximum of 1, a /1 is kept and a /2 is not.
    if (rtm->rtm_type != RTN_UNICAST || (rtm->rtm_flags & RTM_F_CLONED) ||
        rtm->rtm_dst_len > max_prefix_length)
        return;
    Route route;
    route.family = rtm->rtm_family;
    route.prefix_length = rtm->rtm_dst_len;
    // This header field has only 8 bits. A table such as 1001 does not fit and arrives in
    // RTA_TABLE, which replaces this value below.
    route.table = rtm->rtm_table;
    route.destination = rtm->rtm_family == AF_INET6 ? "::" : "0.0.0.0";
    for_each_attribute(message, sizeof(rtmsg), [&](const nlattr *a) {
        uint32_t value = 0;
        switch (mnl_attr_get_type(a)) {
        case RTA_TABLE:
            if (u32_value(a, &value))
                route.table = value;
            break;
        case RTA_DST:
            if (auto dst = address_attribute(a))
                route.destination = ip_address_text(*dst);
            break;
        // A route can name its devices directly, through a multipath list or by nexthop id. All
        // are collected without choosing between them, and ids are left for the caller to resolve
        // with read_nexthops().
        case RTA_OIF:
            if (u32_value(a, &value))
                route.devices.push_back(static_cast<int>(value));
            break;
        case RTA_MULTIPATH:
            add_multipath(a, route);
            break;
        case RTA_NH_ID:
            if (u32_value(a, &value))
                route.nexthop_ids.push_back(value);
            break;
        }
    });
    routes->push_back(route);
}

void read_nexthop(const nlmsghdr *message, std::vector<Nexthop> *nexthops) {
    if (message->nlmsg_type != RTM_NEWNEXTHOP)
        return;
    Nexthop nexthop;
    for_each_attribute(message, sizeof(nhmsg), [&](const nlattr *a) {
        uint32_t value = 0;
        switch (mnl_attr_get_type(a)) {
        case NHA_ID:
            if (u32_value(a, &value))
                nexthop.id = value;
            break;
        case NHA_OIF:
            if (u32_value(a, &value))
                nexthop.device = static_cast<int>(value);
            break;
        case NHA_GROUP: {
            const auto *member = static_cast<const nexthop_grp *>(mnl_attr_get_payload(a));
            // The payload is a bare array of 8-byte entries, so 24 bytes are 3 members. The
            // members are ids, which may themselves be groups; nothing is resolved here.
            const size_t count = mnl_attr_get_payload_len(a) / sizeof(nexthop_grp);
            for (size_t i = 0; i < count; ++i)
                nexthop.group.push_back(member[i].id);
            break;
        }
        }
    });
    nexthops->push_back(nexthop);
}

} // namespace

bool IpAddress::operator==(const IpAddress &o) const {
    // Compares the whole array, including the 12 bytes an IPv4 address does not use. Those must be
    // equal in both, and ip_address_of() writes only the first 4.
    return family == o.family && std::memcmp(bytes, o.bytes, sizeof bytes) == 0;
}

std::optional<IpAddress> parse_ip_address(const std::string &text) {
    unsigned char bytes[16] = {};
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1)
        return ip_address_of(bytes, 4);
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1)
        return ip_address_of(bytes, 16);
    return std::nullopt;
}

std::optional<IpAddress> ip_address_of(const void *bytes, size_t length) {
    static const unsigned char zero[16] = {};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // The length is tested first, since the comparison reads that many bytes. An all-zero address
    // names no host and is treated as no address.
    if ((length != 4 && length != 16) || std::memcmp(bytes, zero, length) == 0)
        return std::nullopt;
    IpAddress a;
    const auto *b = static_cast<const unsigned char *>(bytes);
    if (length == 16 && std::memcmp(b, mapped, 12) == 0) {
        b += 12;
        length = 4;
    }
    a.family = length == 4 ? AF_INET : AF_INET6;
    std::memcpy(a.bytes, b, length);
    return a;
}

std::string ip_address_text(const IpAddress &a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(a.family, a.bytes, text, sizeof text))
        return "?";
    return text;
}

bool is_tunnel_kind(const std::string &kind) {
    return tunnel_attributes(kind) != nullptr;
}

bool read_links(std::vector<Link> *links, std::string *error) {
    Request request(RTM_GETLINK, NLM_F_DUMP);
    request.fixed<ifinfomsg>()->ifi_family = AF_UNSPEC;
    return ask(
        request, [&](const nlmsghdr *m) { read_link(m, links); }, error);
}

// The dump asks for all routes of the family, and the prefix limit is applied in read_route() as
// the replies come in. Each address family needs its own call.
bool read_routes(int family, int max_prefix_length, std::vector<Route> *routes,
                 std::string *error) {
    Request request(RTM_GETROUTE, NLM_F_DUMP);
    request.fixed<rtmsg>()->rtm_family = static_cast<unsigned char>(family);
    return ask(
        request, [&](const nlmsghdr *m) { read_route(m, max_prefix_length, routes); }, error);
}

bool read_rules(int family, std::vector<Rule> *rules, std::string *error) {
    Request request(RTM_GETRULE, NLM_F_DUMP);
    request.fixed<fib_rule_hdr>()->family = static_cast<unsigned char>(family);
    int err = 0;
    const bool ok = ask(
        request,
        [&](const nlmsghdr *m) {
            if (m->nlmsg_type != RTM_NEWRULE)
                return;
            const auto *hdr = static_cast<const fib_rule_hdr *>(mnl_nlmsg_get_payload(m));
            Rule rule;
            // Rules with another action, such as blackhole or goto, select no table and keep the
            // default. As with routes, the 8-bit header field is replaced by FRA_TABLE when that
            // is present.
            if (hdr->action == FR_ACT_TO_TBL)
                rule.table = hdr->table;
            for_each_attribute(m, sizeof(fib_rule_hdr), [&](const nlattr *a) {
                uint32_t value = 0;
                if (mnl_attr_get_type(a) == FRA_TABLE && hdr->action == FR_ACT_TO_TBL &&
                    u32_value(a, &value))
                    rule.table = value;
                else if (mnl_attr_get_type(a) == FRA_L3MDEV && mnl_attr_get_payload_len(a) >= 1)
                    rule.l3mdev = mnl_attr_get_u8(a) != 0;
            });
            rules->push_back(rule);
        },
        error, &err);
    // A kernel without policy routing has no rules to list and looks only at the local and main
    // tables, so those two are reported instead. The error text has been set by then; callers must
    // go by the return value.
    if (!ok && err == EOPNOTSUPP) {
        rules->push_back({LOCAL_TABLE, false});
        rules->push_back({MAIN_TABLE, false});
        return true;
    }
    return ok;
}

// Groups and single nexthops arrive in the same list. Unlike read_rules(), no error is turned into
// a fallback here.
bool read_nexthops(std::vector<Nexthop> *nexthops, std::string *error) {
    Request request(RTM_GETNEXTHOP, NLM_F_DUMP);
    request.fixed<nhmsg>()->nh_family = AF_UNSPEC;
    return ask(
        request, [&](const nlmsghdr *m) { read_nexthop(m, nexthops); }, error);
}

int route_device(const IpAddress &destination, const std::optional<IpAddress> &source, int device,
                 std::string *error) {
    // Without the dump flag the kernel does a single lookup, as it would for a packet, instead of
    // listing the table. Header, fixed part, two IPv6 addresses and the device take 76 of the
    // buffer's 512 bytes.
    Request request(RTM_GETROUTE, 0);
    auto *rtm = request.fixed<rtmsg>();
    const size_t length = destination.family == AF_INET ? 4 : 16;
    rtm->rtm_family = static_cast<unsigned char>(destination.family);
    // A full-length prefix, 32 or 128 bits, asks about exactly this host.
    rtm->rtm_dst_len = static_cast<unsigned char>(length * 8);
    mnl_attr_put(request.header, RTA_DST, length, destination.bytes);
    // A source of the other family cannot be part of the same lookup and is left out, which makes
    // the answer the one for an unspecified source.
    if (source && source->family == destination.family) {
        rtm->rtm_src_len = rtm->rtm_dst_len;
        mnl_attr_put(request.header, RTA_SRC, length, source->bytes);
    }
    // Needed for link-local destinations, which may exist on several interfaces at once; 0 leaves
    // the choice to the kernel.
    if (device)
        mnl_attr_put_u32(request.header, RTA_OIF, static_cast<uint32_t>(device));
    int found = 0;
    if (!ask(
            request,
            [&](const nlmsghdr *m) {
                if (m->nlmsg_type != RTM_NEWROUTE)
                    return;
                for_each_attribute(m, sizeof(rtmsg), [&](const nlattr *a) {
                    uint32_t value = 0;
                    if (mnl_attr_get_type(a) == RTA_OIF && u32_value(a, &value))
                        found = static_cast<int>(value);
                });
            },
            error))
        return 0;
    // An exchange can succeed without naming a device. Setting a text here means that a result of
    // 0 comes with a reason in every case.
    if (!found)
        *error = "the kernel names no output device";
    return found;
}
