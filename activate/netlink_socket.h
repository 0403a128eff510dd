// SPDX-License-Identifier: GPL-2.0-or-later
// One netlink socket (libmnl) and the exchange of a request for its
// answers: a dump, or one request acknowledged by the kernel.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <libmnl/libmnl.h>

class NetlinkSocket {
  public:
    // Opens and binds a socket of the protocol (NETLINK_ROUTE,
    // NETLINK_SOCK_DIAG); check ok(), and error() for why not.
    explicit NetlinkSocket(int protocol);

    bool ok() const { return socket_ != nullptr; }
    // Why the last step failed: "netlink: Permission denied", and its errno.
    const std::string &error() const { return error_; }
    int error_number() const { return errno_; }

    // Sends the request (a dump when NLM_F_DUMP is set; otherwise an
    // acknowledgement is asked for) and hands each answer to on_message.
    // False, with error(), when the kernel answers with an error, the socket
    // fails, or no answer comes within a few seconds.
    bool exchange(nlmsghdr *request, const std::function<void(const nlmsghdr *)> &on_message);

  private:
    struct Close {
        void operator()(mnl_socket *s) const { mnl_socket_close(s); }
    };
    std::unique_ptr<mnl_socket, Close> socket_;
    unsigned port_ = 0;
    unsigned seq_ = 0;
    std::string error_;
    int errno_ = 0;

    bool fail(int err);
};

// The attributes of a message after its fixed header of offset bytes, or
// those nested in one attribute, each handed to f. libmnl's iteration
// macros assign from void * and do not compile as C++.
template <class F> void for_each_attribute(const nlmsghdr *message, size_t offset, F f) {
    const auto *attr = static_cast<const nlattr *>(mnl_nlmsg_get_payload_offset(message, offset));
    const auto *tail = static_cast<const char *>(mnl_nlmsg_get_payload_tail(message));
    for (; mnl_attr_ok(attr, static_cast<int>(tail - reinterpret_cast<const char *>(attr)));
         attr = mnl_attr_next(attr))
        f(attr);
}

template <class F> void for_each_nested(const nlattr *nest, F f) {
    const auto *attr = static_cast<const nlattr *>(mnl_attr_get_payload(nest));
    const auto *tail =
        static_cast<const char *>(mnl_attr_get_payload(nest)) + mnl_attr_get_payload_len(nest);
    for (; mnl_attr_ok(attr, static_cast<int>(tail - reinterpret_cast<const char *>(attr)));
         attr = mnl_attr_next(attr))
        f(attr);
}

// The value of a 32-bit attribute; false when it is not one.
inline bool u32_value(const nlattr *attr, uint32_t *value) {
    if (mnl_attr_validate(attr, MNL_TYPE_U32) < 0)
        return false;
    *value = mnl_attr_get_u32(attr);
    return true;
}
