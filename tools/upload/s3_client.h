// Requests to an S3 store over libcurl, signed with AWS Signature Version 4
// (CURLOPT_AWS_SIGV4). The payload is signed by its SHA-256, given in the
// x-amz-content-sha256 header: the store checks the bytes it received
// against it, and Ceph's gateway refuses a SigV4 request without it.
//
// One client keeps one connection (keep-alive) and is used by one thread.
// A request ends in one of four ways: answered (any HTTP status), not sent
// (the endpoint could not be reached: nothing happened on the store),
// outcome unknown (sent, but no whole answer came: the store may or may not
// have done it), or stopped (the stop flag was raised). The keys are handed
// to libcurl for signing only; they are in no URL, message or log.
#ifndef ZENTAP_UPLOAD_S3_CLIENT_H
#define ZENTAP_UPLOAD_S3_CLIENT_H

#include <atomic>
#include <cstdint>
#include <string>

#include "s3_target.h"

namespace zentap_upload {

struct CurlLibrary;

enum class S3Outcome { Answered, NotSent, Unknown, Stopped };

struct S3Response {
    S3Outcome outcome = S3Outcome::NotSent;
    long status = 0;           // the HTTP status when answered
    std::string etag;          // the ETag header, without its quotes
    bool lengthKnown = false;
    uint64_t length = 0;       // Content-Length (of a HEAD: the object's size)
    std::string body;          // the first 64 KiB of the answer
    std::string transport;     // what went wrong on the way, when not answered
    bool fileError = false;    // the local file could not be read for the payload
};

// A request's payload: none, bytes in memory, or a stretch of an open file.
struct S3Payload {
    const std::string* bytes = nullptr;
    int fd = -1;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string sha256;  // of the payload (empty: computed here for bytes, or none)
};

struct S3Timeouts {
    long connectSeconds = 10;
    // A transfer that moves less than a byte a second for this long is
    // given up (its outcome unknown).
    long stallSeconds = 30;
};

class S3Client {
public:
    // `stop`, when given, aborts a request in progress once it is true.
    S3Client(const S3Config& config, const std::atomic<bool>* stop = nullptr, S3Timeouts timeouts = S3Timeouts());
    ~S3Client();
    S3Client(const S3Client&) = delete;
    S3Client& operator=(const S3Client&) = delete;

    const S3Config& config() const { return config_; }
    // method: "PUT", "HEAD", "GET", "POST", "DELETE". `ignoreStop`: a
    // request that must run even while stopping (aborting a multipart upload).
    S3Response request(const char* method, const std::string& url, const S3Payload& payload,
                       bool ignoreStop = false);

private:
    S3Config config_;
    const std::atomic<bool>* stop_;
    S3Timeouts timeouts_;
    const CurlLibrary* curlLibrary_ = nullptr;  // null when libcurl cannot be loaded
    std::string problem_;                       // why there is no handle
    void* curl_ = nullptr;                      // CURL*
};

}  // namespace zentap_upload

#endif
