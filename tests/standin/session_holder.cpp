// SPDX-License-Identifier: GPL-2.0-or-later
// session-holder LISTEN CLIENT COMMAND [ARG...]
//
// Holds an established TCP connection as sshd would while COMMAND runs:
// it listens on LISTEN (an address of this network namespace), connects to
// it from CLIENT, and names itself "sshd", holding the accepted socket. The
// client's end is held by a child of another name, as an SSH client on the
// same machine would be. Ends with COMMAND's status (125 when the connection
// cannot be made).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

int fail(const char *what) {
    fprintf(stderr, "session-holder: %s: %s\n", what, strerror(errno));
    return 125;
}

// An IPv4 or IPv6 socket address of a text, port 0.
bool socket_address(const char *text, sockaddr_storage *out, socklen_t *length) {
    memset(out, 0, sizeof *out);
    auto *v4 = reinterpret_cast<sockaddr_in *>(out);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(out);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        *length = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        *length = sizeof *v6;
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: session-holder LISTEN CLIENT COMMAND [ARG...]\n");
        return 2;
    }
    sockaddr_storage listen_at{}, client_at{};
    socklen_t listen_length = 0, client_length = 0;
    if (!socket_address(argv[1], &listen_at, &listen_length) ||
        !socket_address(argv[2], &client_at, &client_length)) {
        fprintf(stderr, "session-holder: not an address: %s or %s\n", argv[1], argv[2]);
        return 2;
    }
    const int listener = socket(listen_at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&listen_at), listen_length) ||
        listen(listener, 1) ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&listen_at), &listen_length))
        return fail("listen");
    const int client = socket(client_at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0 || bind(client, reinterpret_cast<sockaddr *>(&client_at), client_length) ||
        connect(client, reinterpret_cast<sockaddr *>(&listen_at), listen_length))
        return fail("connect");
    const int session = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (session < 0)
        return fail("accept");
    close(listener);

    const pid_t client_side = fork();
    if (client_side < 0)
        return fail("fork");
    if (client_side == 0) {
        close(session);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        pause();
        _exit(0);
    }
    close(client);
    prctl(PR_SET_NAME, "sshd");
    fflush(stdout);
    const pid_t command = fork();
    if (command < 0)
        return fail("fork");
    if (command == 0) {
        execvp(argv[3], argv + 3);
        _exit(fail(argv[3]));
    }
    int status = 0;
    while (waitpid(command, &status, 0) < 0 && errno == EINTR) {
    }
    kill(client_side, SIGKILL);
    (void)waitpid(client_side, nullptr, 0);
    close(session);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
