// One file into one object of the store, as the store confirms it: up to
// `singleLimit` bytes in one PUT, a larger file as a multipart upload in
// parts of `partSize` (at least 8 MiB; more where 10000 parts would not
// hold it). A multipart upload that fails is aborted, so that no parts are
// left on the store; one left open by a run that was killed is aborted
// before the object is uploaded again.
//
// The payload is signed by its SHA-256, so a part's digests are computed
// before it is sent: in a multipart upload, those of the next part while
// one is on its way.
//
// Every attempt first asks the store (HEAD) what it holds under the name:
// an object of the file's size whose ETag is the file's MD5 (for a
// multipart upload, the MD5 of the parts' MD5s and their count) is the file
// already, put there by a request whose answer was lost or by a run that
// ended before it noted it. So a request whose outcome is unknown is
// verified before it is retried, and nothing is uploaded twice. Failures
// that may pass (see s3_error.h) are retried with a backoff that doubles
// up to `maxBackoffMs`; the others end the upload at once.
#ifndef ZENTAP_UPLOAD_OBJECT_UPLOAD_H
#define ZENTAP_UPLOAD_OBJECT_UPLOAD_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "s3_client.h"
#include "s3_error.h"
#include "s3_target.h"

namespace zentap_upload {

constexpr uint64_t kMinPartSize = uint64_t{8} << 20;

struct UploadPolicy {
    uint64_t singleLimit = uint64_t{16} << 20;
    uint64_t partSize = kMinPartSize;
    unsigned maxAttempts = 0;  // 0: until stopped
    unsigned firstBackoffMs = 250;
    unsigned maxBackoffMs = 8000;
};

struct UploadResult {
    bool ok = false;
    bool alreadyThere = false;  // the store held it already (see above)
    bool multipart = false;
    std::string etag;           // as the store gave it, without quotes
    uint64_t size = 0;
    unsigned attempts = 0;
    unsigned abortedStale = 0;  // multipart uploads of the name left open before, aborted
    S3Failure failure;          // when not ok
};

// Told of each failure that is retried.
using RetryNotice = std::function<void(const S3Failure&)>;

class ObjectUploader {
public:
    ObjectUploader(const S3Config& config, const S3Location& location, const UploadPolicy& policy,
                   const std::atomic<bool>* stop = nullptr, S3Timeouts timeouts = S3Timeouts());
    // Uploads the file at `path` as the object prefix + `name`.
    UploadResult upload(const std::string& path, const std::string& name, const RetryNotice& notice = RetryNotice());

private:
    struct Part {
        uint64_t offset = 0;
        uint64_t length = 0;
        bool digested = false;
        std::string sha256;
        std::string md5;
        std::string md5Raw;
    };
    // Computes the part's digests once; false with `failure` set when the
    // file cannot be read.
    static bool digest(int fd, Part& part, S3Failure& failure);
    // The ETag of the whole file as the store gives it: its MD5, or for a
    // multipart upload the MD5 of the parts' MD5s and their count.
    static bool expectedTag(int fd, std::vector<Part>& parts, bool multipart, std::string& tag, S3Failure& failure);
    S3Failure attempt(int fd, const std::string& key, std::vector<Part>& parts, uint64_t size, bool multipart,
                      UploadResult& result);
    S3Failure multipartOnce(int fd, const std::string& key, std::vector<Part>& parts, UploadResult& result);
    // Aborts the open multipart uploads of `key`; false when they cannot be listed.
    bool abortOpen(const std::string& key, unsigned& aborted, S3Failure& failure);
    void abort(const std::string& key, const std::string& uploadId);
    S3Failure failureOf(const S3Response& response) const;
    bool stopped() const { return stop_ != nullptr && stop_->load(); }

    S3Location location_;
    UploadPolicy policy_;
    const std::atomic<bool>* stop_;
    S3Client client_;
};

}  // namespace zentap_upload

#endif
