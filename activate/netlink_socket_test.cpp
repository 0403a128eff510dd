// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/netlink_socket.h"

#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

namespace {

// A request for the kernel to answer: the header, and a zeroed fixed part.
struct Request {
    alignas(nlmsghdr) char buffer[256] = {};
    nlmsghdr *header = mnl_nlmsg_put_header(buffer);
    Request(uint16_t type, uint16_t flags, size_t fixed) {
        header->nlmsg_type = type;
        header->nlmsg_flags = flags;
        mnl_nlmsg_put_extra_header(header, fixed);
    }
};

// A dump ends at its last part and hands over each message.
TEST(NetlinkSocket, DumpHandsOverEveryAnswer) {
    NetlinkSocket socket(NETLINK_ROUTE);
    ASSERT_TRUE(socket.ok()) << socket.error();
    Request links(RTM_GETLINK, NLM_F_DUMP, sizeof(ifinfomsg));
    int answers = 0;
    EXPECT_TRUE(socket.exchange(links.header, [&](const nlmsghdr *m) {
        answers += m->nlmsg_type == RTM_NEWLINK;
    })) << socket.error();
    // Every namespace has lo.
    EXPECT_GE(answers, 1);
    // The socket serves the next request too.
    EXPECT_TRUE(socket.exchange(links.header, [](const nlmsghdr *) {})) << socket.error();
}

// The kernel's refusal is a failure with its reason, not an empty answer
// (a guard that took it for "no routes" would allow the reset).
TEST(NetlinkSocket, KernelErrorFails) {
    NetlinkSocket socket(NETLINK_ROUTE);
    ASSERT_TRUE(socket.ok()) << socket.error();
    // A route lookup without a destination of the family's size.
    Request lookup(RTM_GETROUTE, 0, sizeof(rtmsg));
    static_cast<rtmsg *>(mnl_nlmsg_get_payload(lookup.header))->rtm_family = AF_INET;
    mnl_attr_put(lookup.header, RTA_DST, 1, "x");
    bool handed = false;
    EXPECT_FALSE(socket.exchange(lookup.header, [&](const nlmsghdr *) { handed = true; }));
    EXPECT_FALSE(handed);
    EXPECT_EQ(socket.error().rfind("netlink: ", 0), 0u) << socket.error();
    EXPECT_NE(socket.error_number(), 0);
    // An exception in the handler stops the exchange instead of crossing libmnl.
    Request links(RTM_GETLINK, NLM_F_DUMP, sizeof(ifinfomsg));
    EXPECT_FALSE(socket.exchange(links.header, [](const nlmsghdr *) { throw 1; }));
    EXPECT_EQ(socket.error(), "netlink: an answer could not be read");
}

} // namespace
