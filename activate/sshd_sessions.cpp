// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/sshd_sessions.h"

#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "activate/netlink_socket.h"

namespace fs = std::filesystem;

namespace {

// The established TCP sockets of one family, by inode.
bool established_sockets(int family, std::map<unsigned long, TcpSession> *sockets,
                         std::string *error) {
    alignas(nlmsghdr) char buffer[256] = {};
    nlmsghdr *request = mnl_nlmsg_put_header(buffer);
    request->nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request->nlmsg_flags = NLM_F_DUMP;
    auto *req = static_cast<inet_diag_req_v2 *>(
        mnl_nlmsg_put_extra_header(request, sizeof(inet_diag_req_v2)));
    req->sdiag_family = static_cast<unsigned char>(family);
    req->sdiag_protocol = IPPROTO_TCP;
    // The field is a bit mask indexed by state number, so this single bit leaves listening and
    // closing sockets out of the dump.
    req->idiag_states = 1U << TCP_ESTABLISHED;
    NetlinkSocket socket(NETLINK_SOCK_DIAG);
    // The address fields have room for 16 bytes in either family; an IPv4 address fills only the
    // first 4.
    const size_t length = family == AF_INET ? 4 : 16;
    const bool ok = socket.ok() && socket.exchange(request, [&](const nlmsghdr *m) {
        if (m->nlmsg_type != SOCK_DIAG_BY_FAMILY)
            return;
        const auto *msg = static_cast<const inet_diag_msg *>(mnl_nlmsg_get_payload(m));
        auto local = ip_address_of(msg->id.idiag_src, length);
        auto peer = ip_address_of(msg->id.idiag_dst, length);
        // Inode 0 must stay out of the map: socket_inode returns 0 for a descriptor that is no
        // socket, and the lookup in sshd_sessions relies on that finding nothing.
        if (!local || !peer || msg->idiag_inode == 0)
            return;
        TcpSession session;
        session.local = *local;
        session.peer = *peer;
        session.bound_device = static_cast<int>(msg->id.idiag_if);
        (*sockets)[msg->idiag_inode] = session;
    });
    if (!ok)
        *error = socket.error();
    return ok;
}

// A process that has gone by now gives an empty name, which is_sshd_name turns down.
std::string comm_of(const fs::path &process) {
    std::ifstream in(process / "comm");
    std::string comm;
    std::getline(in, comm);
    return comm;
}

// The inode of a descriptor's "socket:[INODE]" link, 0 for anything else.
unsigned long socket_inode(const fs::path &fd) {
    std::error_code ec;
    const std::string target = fs::read_symlink(fd, ec).string();
    if (ec || target.rfind("socket:[", 0) != 0)
        return 0;
    // Skips the 8 characters of "socket:["; strtoul stops at the bracket, so "socket:[48213]"
    // gives 48213.
    return std::strtoul(target.c_str() + 8, nullptr, 10);
}

// Tells the process directories of /proc from its other entries, such as "self" or "net". The cast
// is needed because isdigit is undefined for negative char values.
bool all_digits(const std::string &text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

// The dash is part of the prefix, so "sshd-session" matches while "sshdx" does not.
bool is_sshd_name(const std::string &comm) {
    return comm == "sshd" || comm.rfind("sshd-", 0) == 0;
}

// Joins two views by socket inode: the kernel's established connections are collected first, both
// families in one map, then the descriptors of each sshd process are looked up in it. Connections
// held by other programs are never matched and drop out with the map.
bool sshd_sessions(std::vector<TcpSession> *sessions, std::string *error) {
    std::map<unsigned long, TcpSession> sockets;
    if (!established_sockets(AF_INET, &sockets, error) ||
        !established_sockets(AF_INET6, &sockets, error))
        return false;
    if (sockets.empty())
        return true;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (!all_digits(pid) || !is_sshd_name(comm_of(it->path())))
            continue;
        // Kept apart from ec: a process that exits during the walk ends only its own descriptor
        // loop, and the scan goes on with the next process.
        std::error_code fd_ec;
        for (fs::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
             fd.increment(fd_ec)) {
            auto found = sockets.find(socket_inode(fd->path()));
            if (found == sockets.end())
                continue;
            found->second.pid = std::stoi(pid);
            sessions->push_back(found->second);
            // A socket shared by the listener's children counts once.
            sockets.erase(found);
        }
    }
    // The loop also ends when stepping through /proc fails, so sessions may already hold some
    // entries when false is returned.
    if (ec) {
        *error = "/proc: " + ec.message();
        return false;
    }
    return true;
}
