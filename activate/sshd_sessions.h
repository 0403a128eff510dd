// SPDX-License-Identifier: GPL-2.0-or-later
// The SSH sessions of this network namespace: established TCP connections
// (sock_diag over netlink) whose sockets a process named sshd holds.
#pragma once

#include <string>
#include <vector>

#include "activate/kernel_network.h"

struct TcpSession {
    IpAddress local, peer;
    int bound_device = 0; // the device the socket is bound to (a link-local peer), 0 when none
    int pid = 0;          // the sshd process that holds it
};

// Whether a process of this name is sshd's: "sshd" itself and the
// per-connection "sshd-session" of newer OpenSSH.
bool is_sshd_name(const std::string &comm);

// Every established TCP connection held by an sshd process, each once;
// false and why ("netlink: ...", "/proc: ...") when they cannot be listed.
bool sshd_sessions(std::vector<TcpSession> *sessions, std::string *error);
