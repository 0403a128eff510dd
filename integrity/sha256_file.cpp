// SPDX-License-Identifier: GPL-2.0-or-later
#include "integrity/sha256_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/unique_fd.h"

namespace {

// Large enough that the system calls cost nothing next to the hashing.
constexpr size_t CHUNK = size_t{256} * 1024;

struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

FileDigest failed(std::string why) {
    FileDigest d;
    d.error = std::move(why);
    return d;
}

} // namespace

FileDigest sha256_file(const std::string &path) {
    // Non-blocking, so that a FIFO in the image's place cannot hang the run.
    UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        return failed(strerror(errno));
    struct stat st;
    if (fstat(file.get(), &st) != 0)
        return failed(strerror(errno));
    // A directory or a device has no digest that could match a list line.
    if (!S_ISREG(st.st_mode))
        return failed("not a regular file");
    fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return failed("the digest could not be set up");
    std::vector<unsigned char> buf(CHUNK);
    for (;;) {
        ssize_t n = read(file.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failed(strerror(errno));
        }
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1)
            return failed("the digest failed");
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1)
        return failed("the digest failed");

    static const char digits[] = "0123456789abcdef";
    FileDigest d;
    d.ok = true;
    for (unsigned int i = 0; i < len; i++) {
        d.hex.push_back(digits[md[i] >> 4]);
        d.hex.push_back(digits[md[i] & 0xf]);
    }
    return d;
}
