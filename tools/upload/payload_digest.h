// The digests of a stretch of a file that an upload needs: its SHA-256,
// which signs the payload (x-amz-content-sha256) and which the store checks
// against what it received, and its MD5, which S3 stores return as the ETag
// of an object put whole (and, over the parts' MD5s, of a multipart one),
// so that what the store holds can be compared with the local file.
#ifndef ZENTAP_UPLOAD_PAYLOAD_DIGEST_H
#define ZENTAP_UPLOAD_PAYLOAD_DIGEST_H

#include <cstdint>
#include <string>

namespace zentap_upload {

struct PayloadDigest {
    std::string sha256;  // lowercase hex
    std::string md5;     // lowercase hex
    std::string md5Raw;  // the 16 bytes
};

// The digests of `length` bytes of the open file `fd` from `offset`; false
// with `problem` set when they cannot be read (or the file is shorter), or
// libcrypto cannot be loaded (crypto_library.h).
bool Payload_digest(int fd, uint64_t offset, uint64_t length, PayloadDigest& digest, std::string& problem);

// The SHA-256 (lowercase hex) of bytes in memory: a request body ("" when
// libcrypto cannot be loaded).
std::string Payload_sha256(const std::string& bytes);
// The MD5 (lowercase hex) of bytes in memory: the concatenated part MD5s.
std::string Payload_md5(const std::string& bytes);

}  // namespace zentap_upload

#endif
