// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/connection_guard.h"

#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "activate/card_net.h"
#include "activate/sshd_sessions.h"
#include "cli/console.h"

namespace {

std::vector<std::string> words_of(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

void add_once(std::vector<std::string> &list, const std::string &text) {
    if (std::find(list.begin(), list.end(), text) == list.end())
        list.push_back(text);
}

const Link *link_at(const std::vector<Link> &links, int index) {
    for (const Link &l : links)
        if (l.index == index)
            return &l;
    return nullptr;
}

const Link *link_named(const std::vector<Link> &links, const std::string &name) {
    for (const Link &l : links)
        if (l.name == name)
            return &l;
    return nullptr;
}

std::string name_at(const std::vector<Link> &links, int index) {
    const Link *l = link_at(links, index);
    return l ? l->name : "interface " + std::to_string(index);
}

// "the default route", "the route 128.0.0.0/1 of table 100".
std::string route_text(const Route &r) {
    std::string text = r.prefix_length == 0
                           ? "the default route"
                           : "the route " + r.destination + "/" + std::to_string(r.prefix_length);
    if (r.table != RT_TABLE_MAIN)
        text += " of table " + std::to_string(r.table);
    return text;
}

// The output devices of a nexthop object, through groups; false when one
// it names is not there.
bool nexthop_devices(const std::vector<Nexthop> &nexthops, uint32_t id, std::set<uint32_t> &seen,
                     std::vector<int> &devices) {
    if (!seen.insert(id).second)
        return true;
    for (const Nexthop &n : nexthops) {
        if (n.id != id)
            continue;
        if (n.device)
            devices.push_back(n.device);
        for (uint32_t member : n.group)
            if (!nexthop_devices(nexthops, member, seen, devices))
                return false;
        return true;
    }
    return false;
}

// For each card device below the output device: "eth0 carries WHAT",
// "(through DEV)" when the route names another device.
void add_carriers(const std::vector<Link> &links, const std::set<int> &card, int device,
                  const std::string &what, std::vector<std::string> &reasons) {
    const DevicesBelow below = devices_below(links, device);
    for (int d : below.devices) {
        if (!card.count(d))
            continue;
        std::string text = name_at(links, d) + " carries " + what;
        if (d != device)
            text += " (through " + name_at(links, device) + ")";
        add_once(reasons, text);
    }
    for (const std::string &tunnel : below.unknown)
        add_once(reasons, what + " runs over " + tunnel + ", whose underlay cannot be told");
}

struct IfaddrsFree {
    void operator()(ifaddrs *a) const { freeifaddrs(a); }
};

// Interfaces holding the address (an IPv4 label "eth0:1" counts as eth0).
std::set<std::string> interfaces_with(const IpAddress &wanted) {
    std::set<std::string> names;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return names;
    std::unique_ptr<ifaddrs, IfaddrsFree> owner(list);
    for (const ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_name)
            continue;
        std::optional<IpAddress> a;
        if (i->ifa_addr->sa_family == AF_INET)
            a = ip_address_of(&reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr, 4);
        else if (i->ifa_addr->sa_family == AF_INET6)
            a = ip_address_of(&reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr, 16);
        if (a && *a == wanted) {
            const std::string name = i->ifa_name;
            names.insert(name.substr(0, name.find(':')));
        }
    }
    return names;
}

// A tunnel not bound to a device sends through the route to its far end,
// or from the device that holds its near end.
void find_underlays(std::vector<Link> &links) {
    for (Link &l : links) {
        if (!is_tunnel_kind(l.kind) || l.lower)
            continue;
        std::string error;
        if (l.remote)
            l.lower = route_device(*l.remote, l.local, 0, &error);
        else if (l.local)
            for (const std::string &name : interfaces_with(*l.local))
                if (const Link *holder = link_named(links, name))
                    l.lower = holder->index;
        l.lower_unknown = l.lower == 0;
    }
}

// The route guards of one family; a table or route that cannot be read
// is a reason of its own.
void add_route_guards(int family, const std::vector<Link> &links, const std::set<int> &card,
                      std::vector<std::string> &reasons) {
    std::string error;
    std::vector<Rule> rules;
    std::vector<Route> routes;
    const int large = family == AF_INET ? LARGE_IPV4_PREFIX : LARGE_IPV6_PREFIX;
    if (!read_rules(family, &rules, &error) || !read_routes(family, large, &routes, &error)) {
        add_once(reasons, "the kernel's routes cannot be read (" + error + ")");
        return;
    }
    const TableChoice tables = selectable_tables(rules);
    std::vector<Nexthop> nexthops;
    const bool objects = std::any_of(routes.begin(), routes.end(), [&](const Route &r) {
        return tables.selects(r.table) && !r.nexthop_ids.empty();
    });
    if (objects && !read_nexthops(&nexthops, &error)) {
        add_once(reasons, "the kernel's nexthop objects cannot be read (" + error + ")");
        return;
    }
    for (const std::string &r : route_guards(routes, tables, nexthops, links, card))
        add_once(reasons, r);
}

// The session's guards: the card holds its local address, or carries the
// route back to its client.
void add_session_guards(const SshSession &s, const std::string &label,
                        const std::vector<Link> &links, const std::set<int> &card,
                        std::vector<std::string> &reasons) {
    const std::string local = ip_address_text(s.local), client = ip_address_text(s.client);
    for (const std::string &name : interfaces_with(s.local))
        if (const Link *l = link_named(links, name); l && card.count(l->index))
            add_once(reasons, name + " holds " + local + ", the local address of " + label);
    const Link *scope = s.scope.empty() ? nullptr : link_named(links, s.scope);
    std::string error;
    const int device = route_device(s.client, s.local, scope ? scope->index : 0, &error);
    if (device == 0) {
        add_once(reasons, "the route to " + client + ", the client of " + label +
                              ", cannot be found (" + error + ")");
        return;
    }
    add_carriers(links, card, device, "the route to " + client + ", the client of " + label,
                 reasons);
}

void add_ssh_guards(const std::vector<Link> &links, const std::set<int> &card,
                    std::vector<std::string> &reasons) {
    const char *value = std::getenv("SSH_CONNECTION");
    std::optional<SshSession> own;
    // sshd never sets it empty: an empty value (the collection's where it
    // runs on the server itself) names no session.
    if (value && !words_of(value).empty()) {
        own = parse_ssh_connection(value);
        if (own && !card.empty())
            add_session_guards(*own, "this SSH connection", links, card, reasons);
        else if (!own)
            add_once(reasons, "SSH_CONNECTION \"" + printable(value) +
                                  "\" cannot be read, so this session's route is unknown");
    }
    // A card without interfaces here cuts no session.
    if (card.empty())
        return;
    std::vector<TcpSession> sessions;
    std::string error;
    if (!sshd_sessions(&sessions, &error)) {
        add_once(reasons, "the SSH sessions cannot be listed (" + error + ")");
        return;
    }
    for (const TcpSession &t : sessions) {
        // The session runpak-activate runs in is guarded above already.
        if (own && own->client == t.peer && own->local == t.local)
            continue;
        SshSession s{t.peer, t.local, ""};
        if (t.bound_device)
            s.scope = name_at(links, t.bound_device);
        add_session_guards(s, "an SSH connection of sshd (PID " + std::to_string(t.pid) + ")",
                           links, card, reasons);
    }
}

// The card's own interfaces must be this namespace's; what cannot be seen
// here cannot be checked.
std::set<int> card_devices(const std::string &qualified, const std::vector<Link> &links,
                           std::vector<std::string> &reasons) {
    std::set<int> card;
    for (const std::string &name : card_function_interfaces(qualified)) {
        const Link *l = link_named(links, name);
        const std::optional<int> index = sysfs_ifindex(name);
        if (!l || (index && *index != l->index))
            add_once(reasons, name + " is not in this network namespace, so its connections "
                                     "cannot be seen");
    }
    for (const std::string &function : functions_with_unseen_interfaces(qualified))
        add_once(reasons, function + " has network interfaces outside this network namespace");
    for (const std::string &name : card_interfaces(qualified))
        if (const Link *l = link_named(links, name))
            card.insert(l->index);
    return card;
}

} // namespace

bool covers_large_part(const Route &route) {
    return route.prefix_length <=
           (route.family == AF_INET6 ? LARGE_IPV6_PREFIX : LARGE_IPV4_PREFIX);
}

TableChoice selectable_tables(const std::vector<Rule> &rules) {
    TableChoice choice;
    for (const Rule &r : rules) {
        if (r.table)
            choice.tables.insert(r.table);
        choice.any = choice.any || r.l3mdev;
    }
    return choice;
}

DevicesBelow devices_below(const std::vector<Link> &links, int device) {
    DevicesBelow below;
    std::vector<int> &seen = below.devices;
    seen.push_back(device);
    for (size_t i = 0; i < seen.size(); ++i) {
        const int at = seen[i];
        std::vector<int> next;
        if (const Link *l = link_at(links, at)) {
            if (l->lower)
                next.push_back(l->lower);
            if (l->lower_unknown)
                below.unknown.push_back(l->name);
        }
        for (const Link &port : links)
            if (port.master == at)
                next.push_back(port.index);
        for (int n : next)
            if (std::find(seen.begin(), seen.end(), n) == seen.end())
                seen.push_back(n);
    }
    return below;
}

std::vector<std::string> route_guards(const std::vector<Route> &routes, const TableChoice &tables,
                                      const std::vector<Nexthop> &nexthops,
                                      const std::vector<Link> &links, const std::set<int> &card) {
    std::vector<std::string> reasons;
    for (const Route &r : routes) {
        if (!tables.selects(r.table) || !covers_large_part(r))
            continue;
        std::vector<int> devices = r.devices;
        for (uint32_t id : r.nexthop_ids) {
            std::set<uint32_t> seen;
            if (!nexthop_devices(nexthops, id, seen, devices))
                add_once(reasons, route_text(r) + " uses nexthop " + std::to_string(id) +
                                      ", which the kernel does not list");
        }
        for (int device : devices)
            add_carriers(links, card, device, route_text(r), reasons);
    }
    return reasons;
}

std::optional<SshSession> parse_ssh_connection(const std::string &value) {
    const std::vector<std::string> w = words_of(value);
    if (w.size() != 4)
        return std::nullopt;
    for (const std::string *port : {&w[1], &w[3]}) {
        char *end = nullptr;
        const long n = std::strtol(port->c_str(), &end, 10);
        if (port->empty() || *end || n < 1 || n > 65535 || !std::isdigit((*port)[0]))
            return std::nullopt;
    }
    SshSession s;
    std::optional<IpAddress> client, local;
    for (const auto &[text, address] : {std::pair{&w[0], &client}, std::pair{&w[2], &local}}) {
        const size_t percent = text->find('%');
        *address = parse_ip_address(text->substr(0, percent));
        if (percent != std::string::npos)
            s.scope = text->substr(percent + 1);
    }
    if (!client || !local || client->family != local->family)
        return std::nullopt;
    s.client = *client;
    s.local = *local;
    return s;
}

std::vector<std::string> guarded_connections(const std::string &qualified) {
    std::vector<std::string> reasons;
    std::vector<Link> links;
    std::string error;
    if (!read_links(&links, &error))
        return {"the kernel's network interfaces cannot be read (" + error + ")"};
    find_underlays(links);
    const std::set<int> card = card_devices(qualified, links, reasons);
    if (!card.empty()) {
        add_route_guards(AF_INET, links, card, reasons);
        add_route_guards(AF_INET6, links, card, reasons);
    }
    add_ssh_guards(links, card, reasons);
    return reasons;
}
