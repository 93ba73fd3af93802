/*
 * Turns a request into one libcurl transfer on a handle that the client keeps between requests.
 * request() resets the handle, fills in a missing length and digest on its own copy of the
 * payload, sets the options and headers, and runs the transfer; during it libcurl calls back to
 * read the payload, collect headers and body, and ask the stop flag. The callbacks share one
 * Exchange on request()'s stack. Afterwards the libcurl code, the read error and the count of
 * request bytes sent decide the outcome.
 */
#include "s3_client.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include "curl_library.h"
#include "payload_digest.h"

namespace zentap_upload {

namespace {

constexpr size_t kBodyLimit = 64 * 1024;
const char* const kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Exchange {
    const S3Payload* payload = nullptr;
    uint64_t sent = 0;
    int readErrno = 0;
    S3Response* response = nullptr;
    const std::atomic<bool>* stop = nullptr;
};

// A return of 0 ends the payload: with 10 bytes left and a 16384-byte buffer the first call gives
// 10, the next 0. A file read may give fewer; `sent` moves on by what was read.
size_t readBody(char* to, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const S3Payload& payload = *exchange->payload;
    const uint64_t left = payload.length - exchange->sent;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, uint64_t{size} * count));
    if (want == 0) return 0;
    if (payload.bytes != nullptr) {
        std::memcpy(to, payload.bytes->data() + exchange->sent, want);
        exchange->sent += want;
        return want;
    }
    for (;;) {
        const ssize_t got = ::pread(payload.fd, to, want, static_cast<off_t>(payload.offset + exchange->sent));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // A file that ends early has no errno, so EIO marks it; request() takes a nonzero
            // value as a local read failure.
            exchange->readErrno = got < 0 ? errno : EIO;
            return CURL_READFUNC_ABORT;
        }
        exchange->sent += static_cast<uint64_t>(got);
        return static_cast<size_t>(got);
    }
}

// Returns the full count even when it drops bytes, since libcurl fails a transfer whose callback
// takes less. With 65000 bytes held and 1000 arriving, 536 are appended and 1000 returned.
size_t writeBody(char* from, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const size_t bytes = size * count;
    std::string& body = exchange->response->body;
    if (body.size() < kBodyLimit) body.append(from, std::min(bytes, kBodyLimit - body.size()));
    return bytes;
}

// `name` must be given in lower case; the line's characters alone are folded, because header names
// may come in any case.
bool headerIs(const std::string& line, const char* name) {
    const size_t length = std::strlen(name);
    if (line.size() <= length || line[length] != ':') return false;
    for (size_t k = 0; k < length; ++k) {
        if (std::tolower(static_cast<unsigned char>(line[k])) != name[k]) return false;
    }
    return true;
}

std::string headerValue(const std::string& line) {
    size_t begin = line.find(':') + 1;
    size_t end = line.size();
    while (begin < end && (line[begin] == ' ' || line[begin] == '\t')) ++begin;
    while (end > begin && (line[end - 1] == '\r' || line[end - 1] == '\n' || line[end - 1] == ' ')) --end;
    return line.substr(begin, end - begin);
}

size_t readHeader(char* from, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const size_t bytes = size * count;
    const std::string line(from, bytes);
    S3Response& response = *exchange->response;
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new answer (after "100 Continue"): its own headers.
        response.etag.clear();
        response.lengthKnown = false;
    } else if (headerIs(line, "etag")) {
        std::string value = headerValue(line);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        response.etag = value;
    } else if (headerIs(line, "content-length")) {
        const std::string value = headerValue(line);
        char* end = nullptr;
        const unsigned long long length = std::strtoull(value.c_str(), &end, 10);
        // A value with anything after the digits leaves the length unknown, and
        // ObjectUploader::attempt() then does not take the object as already there.
        if (end != value.c_str() && *end == '\0') {
            response.lengthKnown = true;
            response.length = length;
        }
    }
    return bytes;
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which request()
// reports as Stopped. `stop` is null for requests that ignore the flag.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* exchange = static_cast<Exchange*>(user);
    return exchange->stop != nullptr && exchange->stop->load() ? 1 : 0;
}

}  // namespace

S3Client::S3Client(const S3Config& config, const std::atomic<bool>* stop, S3Timeouts timeouts)
    : config_(config), stop_(stop), timeouts_(timeouts) {
    // A library that cannot be had does not throw here: the reason stays in problem_, and
    // request() returns it as its transport error.
    curlLibrary_ = Curl_library(problem_);
    if (curlLibrary_ != nullptr) {
        curl_ = curlLibrary_->easyInit();
        if (curl_ == nullptr) problem_ = "libcurl could not be set up";
    }
}

S3Client::~S3Client() {
    if (curl_ != nullptr) curlLibrary_->easyCleanup(static_cast<CURL*>(curl_));
}

S3Response S3Client::request(const char* method, const std::string& url, const S3Payload& payload, bool ignoreStop) {
    S3Response response;
    CURL* curl = static_cast<CURL*>(curl_);
    if (curl == nullptr) {
        response.transport = problem_;
        return response;
    }
    const CurlLibrary& lib = *curlLibrary_;
    // Clears the options of the last request but keeps the open connection, so requests can reuse
    // it.
    lib.easyReset(curl);
    Exchange exchange;
    exchange.payload = &payload;
    exchange.response = &response;
    exchange.stop = ignoreStop ? nullptr : stop_;
    // readBody() counts by `length`, which a caller may leave at 0 for bytes in memory, so the
    // exchange must point to this completed copy.
    S3Payload body = payload;
    if (body.bytes != nullptr) body.length = body.bytes->size();
    if (body.sha256.empty()) body.sha256 = body.bytes != nullptr ? Payload_sha256(*body.bytes) : kEmptySha256;
    exchange.payload = &body;

    const std::string sigv4 = "aws:amz:" + config_.region + ":s3";
    lib.easySetopt(curl, CURLOPT_URL, url.c_str());
    lib.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easySetopt(curl, CURLOPT_AWS_SIGV4, sigv4.c_str());
    lib.easySetopt(curl, CURLOPT_USERNAME, config_.accessKey.c_str());
    lib.easySetopt(curl, CURLOPT_PASSWORD, config_.secretKey.c_str());
    lib.easySetopt(curl, CURLOPT_CONNECTTIMEOUT, timeouts_.connectSeconds);
    lib.easySetopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib.easySetopt(curl, CURLOPT_LOW_SPEED_TIME, timeouts_.stallSeconds);
    lib.easySetopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
    lib.easySetopt(curl, CURLOPT_HEADERDATA, &exchange);
    lib.easySetopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    lib.easySetopt(curl, CURLOPT_WRITEDATA, &exchange);
    // Without this libcurl does not call progress(), and the stop flag would go unseen during a
    // transfer.
    lib.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    lib.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    lib.easySetopt(curl, CURLOPT_XFERINFODATA, &exchange);
    char error[CURL_ERROR_SIZE] = {};
    lib.easySetopt(curl, CURLOPT_ERRORBUFFER, error);

    const std::string hashHeader = "x-amz-content-sha256: " + body.sha256;
    curl_slist* headers = lib.slistAppend(nullptr, hashHeader.c_str());
    std::string tokenHeader;
    if (!config_.sessionToken.empty()) {
        tokenHeader = "x-amz-security-token: " + config_.sessionToken;
        headers = lib.slistAppend(headers, tokenHeader.c_str());
    }
    const bool sends = body.bytes != nullptr || body.fd >= 0;
    if (std::strcmp(method, "PUT") == 0) {
        lib.easySetopt(curl, CURLOPT_UPLOAD, 1L);
        lib.easySetopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.length));
        lib.easySetopt(curl, CURLOPT_READFUNCTION, readBody);
        lib.easySetopt(curl, CURLOPT_READDATA, &exchange);
    } else if (std::strcmp(method, "POST") == 0) {
        lib.easySetopt(curl, CURLOPT_POST, 1L);
        // An explicit 0 for a POST without payload; left unset, the size would be unknown to
        // libcurl.
        lib.easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sends ? body.length : 0));
        lib.easySetopt(curl, CURLOPT_READFUNCTION, readBody);
        lib.easySetopt(curl, CURLOPT_READDATA, &exchange);
        headers = lib.slistAppend(headers, "Content-Type: application/xml");
    } else if (std::strcmp(method, "HEAD") == 0) {
        lib.easySetopt(curl, CURLOPT_NOBODY, 1L);
    } else if (std::strcmp(method, "DELETE") == 0) {
        lib.easySetopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
        lib.easySetopt(curl, CURLOPT_HTTPGET, 1L);
    }
    lib.easySetopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = lib.easyPerform(curl);
    // libcurl does not copy the list, so it is freed after the transfer, not before.
    lib.slistFreeAll(headers);
    long requestSize = 0;
    lib.easyGetinfo(curl, CURLINFO_REQUEST_SIZE, &requestSize);
    // Any HTTP status counts, 404 and 500 included; the caller judges `status`.
    if (code == CURLE_OK) {
        response.outcome = S3Outcome::Answered;
        lib.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        return response;
    }
    response.transport = error[0] != '\0' ? error : lib.easyStrerror(code);
    // Asked before the libcurl code, because CURL_READFUNC_ABORT also ends in
    // CURLE_ABORTED_BY_CALLBACK and would pass for a stop.
    if (exchange.readErrno != 0) {
        // The file could not be read: the request was cut short, and the
        // store, which checks the payload's length and digest, keeps nothing.
        response.outcome = S3Outcome::NotSent;
        response.fileError = true;
        response.transport = std::string("the file cannot be read: ") + std::strerror(exchange.readErrno);
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        response.outcome = S3Outcome::Stopped;
    } else if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
               code == CURLE_COULDNT_CONNECT || requestSize == 0) {
        // No byte of the request went out, so the store cannot have acted on it.
        response.outcome = S3Outcome::NotSent;
    } else {
        response.outcome = S3Outcome::Unknown;
    }
    return response;
}

}  // namespace zentap_upload
