/*
 * Computes digests with the libcrypto that Crypto_library() provides, calling it through a table
 * of function pointers. A stretch of a file is read in blocks of up to 1 MiB, each fed to both
 * SHA-256 and MD5, so one read serves both; bytes in memory take one digest at a time. Failure
 * shows as false with a reason for files, and as an empty string for memory.
 */
#include "payload_digest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto_library.h"

namespace zentap_upload {

namespace {

// Carries the library's free function, since libcrypto's functions are reached by pointer;
// unique_ptr does not call it for a null context.
struct ContextFree {
    decltype(&EVP_MD_CTX_free) free;
    void operator()(EVP_MD_CTX* context) const { free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Context newContext(const CryptoLibrary& crypto) {
    return Context(crypto.mdContextNew(), ContextFree{crypto.mdContextFree});
}

std::string hex(const unsigned char* bytes, unsigned length) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned k = 0; k < length; ++k) {
        // High four bits first: 0xe3 gives 'e' (14), then '3'.
        out += kHex[bytes[k] >> 4];
        out += kHex[bytes[k] & 15];
    }
    return out;
}

// The digest of `bytes` by the algorithm `type` picks from libcrypto; ""
// when it cannot be computed.
std::string digestOf(const EVP_MD* (*const CryptoLibrary::*type)(), const std::string& bytes) {
    std::string problem;
    const CryptoLibrary* crypto = Crypto_library(problem);
    if (crypto == nullptr) return std::string();
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    Context context = newContext(*crypto);
    if (!context || crypto->digestInit(context.get(), (crypto->*type)(), nullptr) != 1 ||
        crypto->digestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        crypto->digestFinal(context.get(), value, &length) != 1) {
        return std::string();
    }
    return hex(value, length);
}

}  // namespace

bool Payload_digest(int fd, uint64_t offset, uint64_t length, PayloadDigest& digest, std::string& problem) {
    constexpr size_t kBlock = 1 << 20;
    const CryptoLibrary* crypto = Crypto_library(problem);
    if (crypto == nullptr) return false;
    Context sha = newContext(*crypto);
    Context md5 = newContext(*crypto);
    if (!sha || !md5 || crypto->digestInit(sha.get(), crypto->sha256(), nullptr) != 1 ||
        crypto->digestInit(md5.get(), crypto->md5(), nullptr) != 1) {
        problem = "the digests cannot be computed (libcrypto)";
        return false;
    }
    std::vector<unsigned char> block(kBlock);
    uint64_t done = 0;
    while (done < length) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, length - done));
        // Reads at an explicit offset and leaves the descriptor's own position alone, so a digest
        // in one thread and a send in another can share `fd`.
        const ssize_t got = ::pread(fd, block.data(), want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // 0 is the end of the file before `length` bytes were read. A short read above 0 is
        // counted, and the loop asks for the rest.
        if (got <= 0) {
            problem = got < 0 ? std::string("cannot be read: ") + std::strerror(errno)
                              : std::string("is shorter than when its upload began");
            return false;
        }
        crypto->digestUpdate(sha.get(), block.data(), static_cast<size_t>(got));
        crypto->digestUpdate(md5.get(), block.data(), static_cast<size_t>(got));
        done += static_cast<uint64_t>(got);
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    crypto->digestFinal(sha.get(), value, &size);
    // Turned into hex before the next digestFinal(), which writes to the same buffer.
    digest.sha256 = hex(value, size);
    crypto->digestFinal(md5.get(), value, &size);
    digest.md5 = hex(value, size);
    digest.md5Raw.assign(reinterpret_cast<const char*>(value), size);
    return true;
}

std::string Payload_sha256(const std::string& bytes) { return digestOf(&CryptoLibrary::sha256, bytes); }

std::string Payload_md5(const std::string& bytes) { return digestOf(&CryptoLibrary::md5, bytes); }

}  // namespace zentap_upload
