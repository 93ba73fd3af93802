/*
 * Uploads a file by a loop of attempts over one open descriptor and one list of parts, both made
 * before the first attempt and kept to the last. An attempt asks the store by HEAD, compares size
 * and ETag with the local file, and otherwise sends one PUT or a multipart sequence: abort
 * leftovers, create, send the parts in order, complete. Digests stay in the parts, so a retry need
 * not read the file again for them. A failure's retryable flag decides whether the loop waits and
 * goes round or ends.
 */
#include "object_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "crypto_library.h"
#include "curl_library.h"
#include "payload_digest.h"

namespace zentap_upload {

namespace {

constexpr uint64_t kMaxParts = 10000;

// Returns what stands between the first `open` at or after `from` and the next `close`. `from`
// moves past `close` on a full match and stays put otherwise, so repeated calls walk a list: in
// "[a][b]" the first gives "a" and 3, the second "b" and 6. An absent element and an empty one
// both give an empty string.
std::string between(const std::string& text, const std::string& open, const std::string& close, size_t& from) {
    const size_t begin = text.find(open, from);
    if (begin == std::string::npos) return std::string();
    const size_t start = begin + open.size();
    const size_t end = text.find(close, start);
    if (end == std::string::npos) return std::string();
    from = end + close.size();
    return text.substr(start, end - start);
}

// Decodes in one pass, so text that comes out of an entity is not decoded again: "&amp;lt;" gives
// "&lt;". An ampersand that begins none of the five is copied as it stands.
std::string xmlText(const std::string& text) {
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
        bool replaced = false;
        if (text[k] == '&') {
            for (const auto& entity : kEntities) {
                const size_t length = std::strlen(entity.entity);
                if (text.compare(k, length, entity.entity) == 0) {
                    out += entity.c;
                    k += length - 1;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[k];
    }
    return out;
}

std::string unquoted(std::string etag) {
    // Decoded first, because the quotes of an ETag in an XML body may be written as &quot;, which
    // the test below would not see.
    etag = xmlText(etag);
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
    return etag;
}

}  // namespace

ObjectUploader::ObjectUploader(const S3Config& config, const S3Location& location, const UploadPolicy& policy,
                               const std::atomic<bool>* stop, S3Timeouts timeouts)
    : location_(location), policy_(policy), stop_(stop), client_(config, stop, timeouts) {
    policy_.partSize = std::max(policy_.partSize, kMinPartSize);
    policy_.singleLimit = std::max<uint64_t>(policy_.singleLimit, 1);
}

S3Failure ObjectUploader::failureOf(const S3Response& response) const {
    const std::string& endpoint = client_.config().endpoint;
    return S3_failureOf(response, location_.bucket,
                        endpoint.empty() ? "s3." + client_.config().region + ".amazonaws.com" : endpoint);
}

UploadResult ObjectUploader::upload(const std::string& path, const std::string& name, const RetryNotice& notice) {
    UploadResult result;
    // The libraries are loaded on the first upload, not when the tool
    // starts; one that cannot be is said as the cause, which no retry
    // mends. libcrypto first: libcurl needs it too, and a libcrypto that
    // cannot be loaded is better named as itself.
    std::string problem;
    if (Crypto_library(problem) == nullptr || Curl_library(problem) == nullptr) {
        result.failure.fault = S3Fault::NoLibrary;
        result.failure.message = problem;
        return result;
    }
    const std::string key = location_.prefix + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        result.failure.fault = S3Fault::LocalFile;
        result.failure.message = std::string("cannot be opened: ") + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return result;
    }
    // The size is fixed here for all attempts: bytes appended later are not sent, and a file that
    // shrinks fails in Payload_digest() or in the client's read callback.
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    result.size = size;
    result.multipart = size > policy_.singleLimit;
    uint64_t partSize = size;
    // Rounds up, so that kMaxParts parts are enough. For 100 GiB (107374182400 bytes) the quotient
    // is 10737419, above the default 8388608, and the file makes 10000 parts, the last one 7600
    // bytes shorter.
    if (result.multipart) partSize = std::max(policy_.partSize, (size + kMaxParts - 1) / kMaxParts);
    std::vector<Part> parts;
    // 20 MiB in 8 MiB parts gives offsets 0, 8 and 16 MiB, the last part 4 MiB long. An empty file
    // still gets one part, of length 0, since attempt() takes parts.front().
    for (uint64_t offset = 0; offset < size || parts.empty(); offset += partSize) {
        Part part;
        part.offset = offset;
        part.length = std::min(partSize, size - offset);
        parts.push_back(part);
        if (size == 0) break;
    }

    unsigned backoff = policy_.firstBackoffMs;
    for (unsigned attempt = 1;; ++attempt) {
        result.attempts = attempt;
        const S3Failure failure = attempt == 1 || !stopped()
                                      ? this->attempt(fd, key, parts, size, result.multipart, result)
                                      : S3Failure{S3Fault::Stopped, false, "stopped"};
        if (failure.fault == S3Fault::None) {
            result.ok = true;
            break;
        }
        result.failure = failure;
        if (!failure.retryable || stopped() || (policy_.maxAttempts != 0 && attempt >= policy_.maxAttempts)) break;
        if (notice) notice(failure);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(backoff);
        // Sleeps in slices of 20 ms, so a raised stop flag ends the wait within about one slice.
        // The next round then counts an attempt, sends nothing and ends as Stopped.
        while (!stopped() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // By default the waits are 250, 500, 1000, 2000, 4000 and then 8000 ms each time.
        backoff = std::min(backoff * 2, policy_.maxBackoffMs);
    }
    ::close(fd);
    return result;
}

bool ObjectUploader::digest(int fd, Part& part, S3Failure& failure) {
    if (part.digested) return true;
    PayloadDigest digest;
    std::string problem;
    if (!Payload_digest(fd, part.offset, part.length, digest, problem)) {
        failure.fault = S3Fault::LocalFile;
        failure.retryable = false;
        failure.message = problem;
        return false;
    }
    part.sha256 = digest.sha256;
    part.md5 = digest.md5;
    part.md5Raw = digest.md5Raw;
    part.digested = true;
    return true;
}

// Joins the raw 16-byte MD5s in part order, not their hex: three parts give the MD5 of 48 bytes
// followed by "-3". Parts without digests are read from the file here.
bool ObjectUploader::expectedTag(int fd, std::vector<Part>& parts, bool multipart, std::string& tag,
                                 S3Failure& failure) {
    std::string concatenated;
    for (Part& part : parts) {
        if (!digest(fd, part, failure)) return false;
        concatenated += part.md5Raw;
    }
    tag = multipart ? Payload_md5(concatenated) + "-" + std::to_string(parts.size()) : parts.front().md5;
    return true;
}

S3Failure ObjectUploader::attempt(int fd, const std::string& key, std::vector<Part>& parts, uint64_t size,
                                  bool multipart, UploadResult& result) {
    const S3Config& config = client_.config();
    S3Failure failure;
    const S3Response head = client_.request("HEAD", S3_objectUrl(config, location_.bucket, key), S3Payload());
    if (head.outcome != S3Outcome::Answered || head.status >= 500) return failureOf(head);
    // Size is compared first, so that the file is not read when it differs anyway.
    if (S3_succeeded(head) && head.lengthKnown && head.length == size) {
        std::string expected;
        if (!expectedTag(fd, parts, multipart, expected, failure)) return failure;
        if (head.etag == expected) {
            result.alreadyThere = true;
            result.etag = head.etag;
            return S3Failure();
        }
    }
    // Not there (404), or a refusal (403) whose cause the upload's answer
    // names, which a HEAD's empty body cannot.
    if (multipart) return multipartOnce(fd, key, parts, result);
    if (!digest(fd, parts.front(), failure)) return failure;
    S3Payload payload;
    payload.fd = fd;
    payload.length = size;
    // Must be given: for a file payload the client computes no digest and would sign an empty one
    // as that of an empty body.
    payload.sha256 = parts.front().sha256;
    const S3Response put = client_.request("PUT", S3_objectUrl(config, location_.bucket, key), payload);
    if (!S3_succeeded(put)) return failureOf(put);
    result.etag = put.etag.empty() ? parts.front().md5 : put.etag;
    return S3Failure();
}

bool ObjectUploader::abortOpen(const std::string& key, unsigned& aborted, S3Failure& failure) {
    const S3Config& config = client_.config();
    const S3Response list = client_.request(
        "GET", S3_bucketUrl(config, location_.bucket, "prefix=" + S3_encode(key, false) + "&uploads="), S3Payload());
    if (!S3_succeeded(list)) {
        // Keys that may write but not list (a policy of least privilege)
        // are refused the listing: what they cannot list they cannot
        // abort either, and the upload goes on; a refusal of the upload
        // itself is said by its own answer.
        const S3Failure refused = failureOf(list);
        if (refused.fault == S3Fault::AccessDenied) return true;
        failure = refused;
        return false;
    }
    size_t from = 0;
    for (;;) {
        const std::string upload = between(list.body, "<Upload>", "</Upload>", from);
        if (upload.empty()) break;
        size_t inner = 0;
        const std::string uploadKey = xmlText(between(upload, "<Key>", "</Key>", inner));
        inner = 0;
        const std::string id = xmlText(between(upload, "<UploadId>", "</UploadId>", inner));
        // The listing is by prefix, so uploads of "a/bc" are listed for "a/b" too; the exact
        // comparison keeps them from being aborted.
        if (uploadKey != key || id.empty()) continue;
        abort(key, id);
        ++aborted;
    }
    return true;
}

// Runs even while stopping and drops the answer, so a failed abort does not hide the failure that
// led to it. abortOpen() of a later attempt can find what is left.
void ObjectUploader::abort(const std::string& key, const std::string& uploadId) {
    client_.request("DELETE",
                    S3_objectUrl(client_.config(), location_.bucket, key, "uploadId=" + S3_encode(uploadId, false)),
                    S3Payload(), true);
}

S3Failure ObjectUploader::multipartOnce(int fd, const std::string& key, std::vector<Part>& parts,
                                        UploadResult& result) {
    const S3Config& config = client_.config();
    S3Failure failure;
    if (!abortOpen(key, result.abortedStale, failure)) return failure;
    // Done before the upload is created, so a first part that cannot be read leaves nothing open
    // on the store.
    if (!digest(fd, parts.front(), failure)) return failure;
    const S3Response create =
        client_.request("POST", S3_objectUrl(config, location_.bucket, key, "uploads="), S3Payload());
    if (!S3_succeeded(create)) return failureOf(create);
    size_t from = 0;
    const std::string uploadId = xmlText(between(create.body, "<UploadId>", "</UploadId>", from));
    if (uploadId.empty()) {
        failure.fault = S3Fault::Refused;
        failure.retryable = true;
        failure.message = "the store began a multipart upload without an UploadId";
        return failure;
    }
    // Encoded for the URLs built here. abort() encodes for itself and is given the plain
    // `uploadId`.
    const std::string id = S3_encode(uploadId, false);
    std::string complete = "<CompleteMultipartUpload>";
    for (size_t k = 0; k < parts.size(); ++k) {
        // The next part's digests are computed while this one is sent.
        S3Failure nextFailure;
        // Declared after nextFailure, so it is destroyed first: the future of std::async waits for
        // its task, which may still write to nextFailure.
        std::future<bool> next;
        if (k + 1 < parts.size()) {
            // The task writes parts[k + 1] while this thread reads parts[k], and digest() is
            // static and does not touch the client. With three parts, part 2 is read while part 1
            // is sent.
            next = std::async(std::launch::async,
                              [fd, &parts, k, &nextFailure] { return digest(fd, parts[k + 1], nextFailure); });
        }
        S3Payload payload;
        payload.fd = fd;
        payload.offset = parts[k].offset;
        payload.length = parts[k].length;
        payload.sha256 = parts[k].sha256;
        const std::string number = std::to_string(k + 1);
        const S3Response part = client_.request(
            "PUT", S3_objectUrl(config, location_.bucket, key, "partNumber=" + number + "&uploadId=" + id), payload);
        // Waits for the task before any return and before the next round reads the digest it
        // wrote.
        const bool nextDigested = !next.valid() || next.get();
        if (!S3_succeeded(part) || !nextDigested) {
            abort(key, uploadId);
            return S3_succeeded(part) ? nextFailure : failureOf(part);
        }
        complete += "<Part><PartNumber>" + number + "</PartNumber><ETag>\"" +
                    (part.etag.empty() ? parts[k].md5 : part.etag) + "\"</ETag></Part>";
    }
    complete += "</CompleteMultipartUpload>";
    S3Payload body;
    body.bytes = &complete;
    const S3Response done =
        client_.request("POST", S3_objectUrl(config, location_.bucket, key, "uploadId=" + id), body);
    // Unknown: the next attempt's HEAD tells whether it was completed; an
    // upload still open is aborted before it begins again.
    if (done.outcome == S3Outcome::Unknown) return failureOf(done);
    // A completion can fail after its 200 OK, with an error in the body.
    if (!S3_succeeded(done) || done.body.find("<Error>") != std::string::npos) {
        S3Response refused = done;
        // A 200 status would not tell the error in the body apart from success, so failureOf() is
        // given 500 with that body.
        if (S3_succeeded(done)) refused.status = 500;
        abort(key, uploadId);
        return failureOf(refused);
    }
    from = 0;
    result.etag = unquoted(between(done.body, "<ETag>", "</ETag>", from));
    if (result.etag.empty()) {
        // Some gateways leave the completion's ETag empty: the object's own.
        const S3Response head = client_.request("HEAD", S3_objectUrl(config, location_.bucket, key), S3Payload());
        // The object is complete by now, so a failed HEAD does not fail the upload. All parts were
        // digested in the loop, so the computed tag needs no further read.
        if (S3_succeeded(head) && !head.etag.empty()) result.etag = head.etag;
        else expectedTag(fd, parts, true, result.etag, failure);
    }
    return S3Failure();
}

}  // namespace zentap_upload
