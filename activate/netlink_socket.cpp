// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/netlink_socket.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Dumps of links with many virtual functions outgrow a page per message.
constexpr size_t RECEIVE_BUFFER = size_t{64} * 1024;
// A kernel that does not answer must not hold the activation forever.
constexpr time_t ANSWER_SECONDS = 5;

struct Handler {
    const std::function<void(const nlmsghdr *)> *on_message;
    bool failed = false;
};

// Called from libmnl's C frames: nothing may be thrown through them.
int hand_over(const nlmsghdr *message, void *data) {
    auto *handler = static_cast<Handler *>(data);
    try {
        (*handler->on_message)(message);
        return MNL_CB_OK;
    } catch (...) {
        handler->failed = true;
        return MNL_CB_ERROR;
    }
}

} // namespace

bool NetlinkSocket::fail(int err) {
    errno_ = err;
    error_ = std::string("netlink: ") + std::strerror(err);
    return false;
}

NetlinkSocket::NetlinkSocket(int protocol) {
    mnl_socket *s = mnl_socket_open2(protocol, SOCK_CLOEXEC);
    if (!s) {
        fail(errno);
        return;
    }
    socket_.reset(s);
    const timeval timeout{ANSWER_SECONDS, 0};
    if (mnl_socket_bind(s, 0, MNL_SOCKET_AUTOPID) < 0 ||
        setsockopt(mnl_socket_get_fd(s), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        fail(errno);
        socket_.reset();
        return;
    }
    port_ = mnl_socket_get_portid(s);
    seq_ = static_cast<unsigned>(time(nullptr));
}

bool NetlinkSocket::exchange(nlmsghdr *request,
                             const std::function<void(const nlmsghdr *)> &on_message) {
    if (!socket_)
        return false;
    request->nlmsg_seq = ++seq_;
    request->nlmsg_flags |= NLM_F_REQUEST;
    // The acknowledgement ends the answers to a request that is no dump.
    if (!(request->nlmsg_flags & NLM_F_DUMP))
        request->nlmsg_flags |= NLM_F_ACK;
    if (mnl_socket_sendto(socket_.get(), request, request->nlmsg_len) < 0)
        return fail(errno);
    std::vector<char> buffer(RECEIVE_BUFFER);
    Handler handler{&on_message};
    for (;;) {
        ssize_t n = mnl_socket_recvfrom(socket_.get(), buffer.data(), buffer.size());
        if (n < 0)
            return fail(errno == EAGAIN ? ETIMEDOUT : errno);
        int status = mnl_cb_run(buffer.data(), static_cast<size_t>(n), request->nlmsg_seq, port_,
                                hand_over, &handler);
        if (status == MNL_CB_STOP)
            return true;
        if (status < 0 && handler.failed) {
            error_ = "netlink: an answer could not be read";
            errno_ = 0;
            return false;
        }
        if (status < 0)
            return fail(errno);
    }
}
