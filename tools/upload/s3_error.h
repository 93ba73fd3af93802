// What a failed request means, in one line that names the cause (no such
// bucket, access denied, wrong credentials, endpoint unreachable), and
// whether trying again may help: a store that cannot be reached, a request
// whose outcome is unknown, a busy or failing store (5xx, SlowDown) may
// recover; a refusal (403, a missing bucket, a malformed request) does not.
// Messages hold the store's error code, never a key.
#ifndef ZENTAP_UPLOAD_S3_ERROR_H
#define ZENTAP_UPLOAD_S3_ERROR_H

#include <string>

#include "s3_client.h"

namespace zentap_upload {

enum class S3Fault {
    None,
    NoSuchBucket,
    AccessDenied,
    WrongCredentials,
    Unreachable,   // not sent: no connection
    NoAnswer,      // sent, no whole answer: outcome unknown
    Busy,          // 5xx, 429, SlowDown, RequestTimeout
    Refused,       // any other answer that is not a success
    LocalFile,     // the file to upload cannot be read
    NoLibrary,     // libcurl or libcrypto cannot be loaded: no upload can go
    Stopped,
};

struct S3Failure {
    S3Fault fault = S3Fault::None;
    bool retryable = false;
    std::string message;
};

// The <Code> of an S3 error body ("" when there is none).
std::string S3_errorCode(const std::string& body);
// The failure a response stands for; `endpoint` names the store in the
// message of an unreachable one.
S3Failure S3_failureOf(const S3Response& response, const std::string& bucket, const std::string& endpoint);
// A 2xx answer.
inline bool S3_succeeded(const S3Response& response) {
    return response.outcome == S3Outcome::Answered && response.status >= 200 && response.status < 300;
}

}  // namespace zentap_upload

#endif
