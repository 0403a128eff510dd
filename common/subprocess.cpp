#include "common/subprocess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

int do_command(const std::string &command) {
    printf("%s \n", command.c_str());
    fflush(stdout);
    int status = system(command.c_str());
    if (status == -1)
        return 255;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

Pipe open_read_pipe(const std::string &command) {
    fflush(stdout);
    // "e": the read end is not inherited by later children.
    return Pipe(popen(command.c_str(), "re"));
}

namespace {

void write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

ChildResult run_and_tee(const std::string &program, const std::vector<std::string> &argv,
                        FILE *capture) {
    ChildResult result;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }

    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    fflush(stdout);
    fflush(stderr);
    if (capture)
        fflush(capture);
    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        return result;
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(program.c_str(), args.data());
        _exit(1);
    }
    result.started = true;
    close(out[1]);
    close(err[1]);

    // Show the tool's output as it comes (a burn takes minutes), each stream
    // on its own, and keep a copy of both.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    const int targets[2] = {STDOUT_FILENO, STDERR_FILENO};
    int open_streams = 2;
    char buf[4096];
    while (open_streams > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_streams--;
                continue;
            }
            write_all(targets[i], buf, static_cast<size_t>(n));
            if (capture)
                fwrite(buf, 1, static_cast<size_t>(n), capture);
        }
    }
    for (const pollfd &p : fds)
        if (p.fd >= 0)
            close(p.fd);
    if (capture)
        fflush(capture);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.started = false;
            return result;
        }
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

bool read_line(FILE *in, std::string &line) {
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t n = getline(&buf, &cap, in);
    if (n > 0)
        line.assign(buf, static_cast<size_t>(n));
    else
        line.clear();
    free(buf);
    return n > 0;
}

const char *source_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}
