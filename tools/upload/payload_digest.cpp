#include "payload_digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace zentap_upload {

namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

std::string hex(const unsigned char* bytes, unsigned length) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned k = 0; k < length; ++k) {
        out += kHex[bytes[k] >> 4];
        out += kHex[bytes[k] & 15];
    }
    return out;
}

std::string digestOf(const EVP_MD* type, const std::string& bytes) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), type, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), value, &length) != 1) {
        return std::string();
    }
    return hex(value, length);
}

}  // namespace

bool Payload_digest(int fd, uint64_t offset, uint64_t length, PayloadDigest& digest, std::string& problem) {
    constexpr size_t kBlock = 1 << 20;
    Context sha(EVP_MD_CTX_new());
    Context md5(EVP_MD_CTX_new());
    if (!sha || !md5 || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1) {
        problem = "the digests cannot be computed (libcrypto)";
        return false;
    }
    std::vector<unsigned char> block(kBlock);
    uint64_t done = 0;
    while (done < length) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, length - done));
        const ssize_t got = ::pread(fd, block.data(), want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            problem = got < 0 ? std::string("cannot be read: ") + std::strerror(errno)
                              : std::string("is shorter than when its upload began");
            return false;
        }
        EVP_DigestUpdate(sha.get(), block.data(), static_cast<size_t>(got));
        EVP_DigestUpdate(md5.get(), block.data(), static_cast<size_t>(got));
        done += static_cast<uint64_t>(got);
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_DigestFinal_ex(sha.get(), value, &size);
    digest.sha256 = hex(value, size);
    EVP_DigestFinal_ex(md5.get(), value, &size);
    digest.md5 = hex(value, size);
    digest.md5Raw.assign(reinterpret_cast<const char*>(value), size);
    return true;
}

std::string Payload_sha256(const std::string& bytes) { return digestOf(EVP_sha256(), bytes); }

std::string Payload_md5(const std::string& bytes) { return digestOf(EVP_md5(), bytes); }

}  // namespace zentap_upload
