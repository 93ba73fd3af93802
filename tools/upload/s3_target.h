// Where uploads go and with what: an s3://BUCKET/PREFIX/ location and the
// standard configuration of S3 clients from the environment
// (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_REGION,
// AWS_ENDPOINT_URL). An object's name is the prefix followed by the file's
// name. AWS itself is addressed by virtual host (BUCKET.s3.REGION.amazonaws.com);
// any other endpoint (a Ceph gateway, MinIO) by path (ENDPOINT/BUCKET/KEY).
#ifndef ZENTAP_UPLOAD_S3_TARGET_H
#define ZENTAP_UPLOAD_S3_TARGET_H

#include <string>

namespace zentap_upload {

struct S3Location {
    std::string bucket;
    std::string prefix;  // "" or ending in '/' as given ("cams/front/")
    // "s3://BUCKET/PREFIX" as given, for messages.
    std::string text() const { return "s3://" + bucket + "/" + prefix; }
};

// Parses "s3://BUCKET/PREFIX/" (the prefix may be empty, "s3://BUCKET/");
// false with `problem` set when it is not such a location.
bool S3Location_parse(const std::string& text, S3Location& location, std::string& problem);

struct S3Config {
    std::string accessKey;
    std::string secretKey;
    std::string sessionToken;  // empty: none
    std::string region = "us-east-1";
    std::string endpoint;      // scheme://host[:port], no path; empty: AWS
    bool pathStyle = false;    // true for every endpoint but AWS's own
};

// The configuration from the environment; `endpoint`, when not empty (the
// --s3-endpoint option), takes the place of AWS_ENDPOINT_URL. False with
// `problem` set when the keys are missing or the endpoint is not a URL.
// The problem never holds a key.
bool S3Config_fromEnvironment(const std::string& endpoint, S3Config& config, std::string& problem);

// The URL of the bucket (for listing) and of an object; `query` (without
// '?', its parameters sorted by name and encoded) is appended when not empty.
std::string S3_bucketUrl(const S3Config& config, const std::string& bucket, const std::string& query = "");
std::string S3_objectUrl(const S3Config& config, const std::string& bucket, const std::string& key,
                         const std::string& query = "");
// Percent-encodes all but the unreserved characters (and '/' when
// `keepSlash`), as the signature's canonical form wants it.
std::string S3_encode(const std::string& text, bool keepSlash);

}  // namespace zentap_upload

#endif
