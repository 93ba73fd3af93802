/*
 * Turns a store's response into an S3Failure: a kind of fault, a retry flag and a one-line
 * message. The outcome is judged first, since status and body count only for an answered request.
 * A 2xx answer then ends the work, and otherwise the error code from the body is matched ahead of
 * the bare status. Response text passes through one filter on its way into a message, so it cannot
 * break the message over several lines.
 */
#include "s3_error.h"

namespace zentap_upload {

namespace {

// The closing mark is sought only after the first opening one, so an earlier stray close is not
// matched. If either is missing the result is "".
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t begin = text.find(open);
    if (begin == std::string::npos) return std::string();
    const size_t from = begin + open.size();
    const size_t end = text.find(close, from);
    if (end == std::string::npos) return std::string();
    return text.substr(from, end - from);
}

// A code or transport text fit for one line.
std::string oneLine(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up: as a signed char they would be negative and be
        // dropped as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
        out += c;
        if (out.size() >= 200) break;
    }
    return out;
}

}  // namespace

std::string S3_errorCode(const std::string& body) { return oneLine(between(body, "<Code>", "</Code>")); }

S3Failure S3_failureOf(const S3Response& response, const std::string& bucket, const std::string& endpoint) {
    S3Failure failure;
    switch (response.outcome) {
        case S3Outcome::Stopped:
            failure.fault = S3Fault::Stopped;
            failure.message = "stopped";
            return failure;
        case S3Outcome::NotSent:
            if (response.fileError) {
                failure.fault = S3Fault::LocalFile;
                failure.message = oneLine(response.transport);
                return failure;
            }
            failure.fault = S3Fault::Unreachable;
            failure.retryable = true;
            failure.message = "endpoint unreachable: " + endpoint + " (" + oneLine(response.transport) + ")";
            return failure;
        case S3Outcome::Unknown:
            failure.fault = S3Fault::NoAnswer;
            failure.retryable = true;
            failure.message = "no answer from " + endpoint + " (" + oneLine(response.transport) + ")";
            return failure;
        case S3Outcome::Answered: break;
    }
    // A success returns the default failure: fault None, not retryable, empty message.
    if (S3_succeeded(response)) return failure;
    const std::string code = S3_errorCode(response.body);
    const std::string status = std::to_string(response.status);
    const std::string named = code.empty() ? "HTTP " + status : code + ", HTTP " + status;
    if (code == "NoSuchBucket") {
        failure.fault = S3Fault::NoSuchBucket;
        failure.message = "no such bucket \"" + bucket + "\" (" + named + ")";
    } else if (code == "InvalidAccessKeyId") {
        failure.fault = S3Fault::WrongCredentials;
        failure.message = "wrong credentials: the store does not know the access key (" + named + ")";
    } else if (code == "SignatureDoesNotMatch") {
        failure.fault = S3Fault::WrongCredentials;
        failure.message = "wrong credentials: the secret key does not match the access key (" + named + ")";
    } else if (code == "ExpiredToken" || code == "InvalidToken" || code == "TokenRefreshRequired") {
        failure.fault = S3Fault::WrongCredentials;
        failure.message = "wrong credentials: the session token is not valid (" + named + ")";
    } else if (code == "AccessDenied" || code == "AllAccessDisabled" || (code.empty() && response.status == 403)) {
        // An answer without a body, as to a HEAD request, carries no code, so a bare 403 lands
        // here and reads "HTTP 403".
        failure.fault = S3Fault::AccessDenied;
        failure.message = "access denied to bucket \"" + bucket + "\" (" + named + ")";
    } else if (response.status >= 500 || response.status == 429 || response.status == 408 || code == "SlowDown" ||
               code == "RequestTimeout" || code == "InternalError" || code == "ServiceUnavailable") {
        // The code counts as well as the status: RequestTimeout sent with HTTP 400 lands here and
        // may be retried, while a 400 with an unlisted code falls to Refused.
        failure.fault = S3Fault::Busy;
        failure.retryable = true;
        failure.message = "the store is failing or busy (" + named + ")";
    } else {
        failure.fault = S3Fault::Refused;
        failure.message = "the store refused the request (" + named + ")";
    }
    return failure;
}

}  // namespace zentap_upload
