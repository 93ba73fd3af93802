// The upload library's parts that need no store: s3:// locations, the
// configuration from the environment and the URLs it gives (path-style for
// any endpoint but AWS's), and what an answer of the store means (the one
// line that names the cause, and whether it is worth another try). The
// requests themselves are tested against a real gateway (tests/s3).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "s3_error.h"
#include "s3_target.h"

using namespace zentap_upload;

// Each row goes through S3Location_parse on its own. An accepted row must give back the bucket and
// prefix exactly as written, and a refused one must leave a text in problem.
TEST(UploadConfig, Locations) {
    struct Case {
        const char* text;
        bool ok;
        const char* bucket;
        const char* prefix;
    };
    // The prefix is kept as typed: the space in "a b/" is not encoded, the empty segment in
    // "a//b/" stays, and no slash is added to "cams/..". A "." or ".." segment is refused only
    // when a slash closes it, so "cams/../" fails while "cams/..", "cams..old/" and ".x/" pass.
    const Case cases[] = {
        {"s3://recordings/cams/front/", true, "recordings", "cams/front/"},
        {"s3://recordings/", true, "recordings", ""},
        {"s3://recordings", true, "recordings", ""},
        {"s3://my.bucket-1/a b/", true, "my.bucket-1", "a b/"},
        {"http://recordings/", false, "", ""},
        {"s3://ab/", false, "", ""},
        {"s3:///prefix/", false, "", ""},
        {"s3://bad%bucket/", false, "", ""},
        {"s3://recordings/line\nbreak/", false, "", ""},
        {"s3://recordings/a//b/", true, "recordings", "a//b/"},
        {"s3://recordings/cams..old/.x/", true, "recordings", "cams..old/.x/"},
        {"s3://recordings/cams/..", true, "recordings", "cams/.."},
        {"s3://recordings/cams/../", false, "", ""},
        {"s3://recordings/./cams/", false, "", ""},
        {"s3://recordings/a/./", false, "", ""},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so a bucket or problem left by the row before cannot satisfy the
        // checks.
        S3Location location;
        std::string problem;
        EXPECT_EQ(S3Location_parse(c.text, location, problem), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(problem.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(location.bucket, c.bucket) << c.text;
        EXPECT_EQ(location.prefix, c.prefix) << c.text;
    }
}

// The steps build on each other: each call reads the process-wide environment as the lines above
// left it, and config and problem are reused throughout. Moving a setenv or unsetenv changes what
// the later calls see.
TEST(UploadConfig, EnvironmentAndAddressing) {
    ::setenv("AWS_ACCESS_KEY_ID", "AKIDEXAMPLE", 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", "wJalrXUtnFEMI-secret", 1);
    ::unsetenv("AWS_SESSION_TOKEN");
    ::unsetenv("AWS_REGION");
    ::setenv("AWS_ENDPOINT_URL", "http://127.0.0.1:7480/", 1);
    S3Config config;
    std::string problem;
    // The empty first argument stands for no endpoint given by the caller, so AWS_ENDPOINT_URL
    // decides.
    ASSERT_TRUE(S3Config_fromEnvironment("", config, problem)) << problem;
    // AWS_REGION is unset at this point, so this is the default.
    EXPECT_EQ(config.region, "us-east-1");
    // The trailing slash is dropped; the URLs below then have a single slash before the bucket.
    EXPECT_EQ(config.endpoint, "http://127.0.0.1:7480");
    EXPECT_TRUE(config.pathStyle);
    // Slashes in the key stay as separators, while the space becomes %20 and the percent sign %25.
    EXPECT_EQ(S3_objectUrl(config, "rec", "cams/a b%.avi"), "http://127.0.0.1:7480/rec/cams/a%20b%25.avi");
    EXPECT_EQ(S3_bucketUrl(config, "rec", "prefix=x&uploads="), "http://127.0.0.1:7480/rec?prefix=x&uploads=");

    // --s3-endpoint takes the place of AWS_ENDPOINT_URL; AWS's own keeps
    // virtual hosts, and without any endpoint the region's is used.
    ::setenv("AWS_REGION", "eu-west-1", 1);
    // AWS_ENDPOINT_URL still holds the local address here, which shows that the argument wins.
    ASSERT_TRUE(S3Config_fromEnvironment("https://s3.eu-west-1.amazonaws.com", config, problem)) << problem;
    EXPECT_FALSE(config.pathStyle);
    EXPECT_EQ(S3_objectUrl(config, "rec", "k"), "https://rec.s3.eu-west-1.amazonaws.com/k");
    ::unsetenv("AWS_ENDPOINT_URL");
    ASSERT_TRUE(S3Config_fromEnvironment("", config, problem)) << problem;
    EXPECT_EQ(S3_objectUrl(config, "rec", "cam/k"), "https://rec.s3.eu-west-1.amazonaws.com/cam/k");

    // In order: a wrong scheme, no host, a path after the host, and no scheme. The credentials are
    // still set, so the endpoint is what each call must refuse.
    for (const char* bad : {"ftp://host", "http://", "http://host/path", "host:7480"}) {
        EXPECT_FALSE(S3Config_fromEnvironment(bad, config, problem)) << bad;
        // The secret key set above ends in "secret", so a message that quoted it whole would be
        // caught here. The search is case-sensitive, so the variable's upper-case name would not
        // trip it.
        EXPECT_EQ(problem.find("secret"), std::string::npos) << problem;
    }
    ::unsetenv("AWS_SECRET_ACCESS_KEY");
    // Only the secret is missing now: the message must name its variable without giving away the
    // key id that is still set.
    EXPECT_FALSE(S3Config_fromEnvironment("", config, problem));
    EXPECT_NE(problem.find("AWS_SECRET_ACCESS_KEY"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("AKIDEXAMPLE"), std::string::npos) << problem;
    ::unsetenv("AWS_ACCESS_KEY_ID");
    ::unsetenv("AWS_REGION");
}

TEST(UploadConfig, WhatAnAnswerMeans) {
    // An empty code adds no XML, which leaves the status alone to decide the fault.
    auto answered = [](long status, const std::string& code) {
        S3Response response;
        response.outcome = S3Outcome::Answered;
        response.status = status;
        if (!code.empty()) response.body = "<?xml version=\"1.0\"?><Error><Code>" + code + "</Code></Error>";
        return response;
    };
    // The text is the same for every outcome, so the expected faults can differ only through the
    // outcome.
    auto transport = [](S3Outcome outcome) {
        S3Response response;
        response.outcome = outcome;
        response.transport = "Failed to connect to 127.0.0.1 port 9: Connection refused";
        return response;
    };
    struct Case {
        const char* label;
        S3Response response;
        S3Fault fault;
        bool retryable;
        const char* says;
    };
    // The error code has to outrank the status: 400 appears as WrongCredentials, Busy and Refused,
    // and 403 as WrongCredentials or AccessDenied. Only Busy, Unreachable and NoAnswer are worth
    // another try.
    const Case cases[] = {
        {"missing bucket", answered(404, "NoSuchBucket"), S3Fault::NoSuchBucket, false, "no such bucket \"rec\""},
        {"unknown key", answered(403, "InvalidAccessKeyId"), S3Fault::WrongCredentials, false, "wrong credentials"},
        {"wrong secret", answered(403, "SignatureDoesNotMatch"), S3Fault::WrongCredentials, false,
         "wrong credentials"},
        {"expired token", answered(400, "ExpiredToken"), S3Fault::WrongCredentials, false, "session token"},
        {"denied", answered(403, "AccessDenied"), S3Fault::AccessDenied, false, "access denied"},
        {"403 without a body", answered(403, ""), S3Fault::AccessDenied, false, "access denied"},
        {"slow down", answered(503, "SlowDown"), S3Fault::Busy, true, "busy"},
        {"internal error", answered(500, "InternalError"), S3Fault::Busy, true, "busy"},
        {"request timeout", answered(400, "RequestTimeout"), S3Fault::Busy, true, "busy"},
        {"bad digest", answered(400, "XAmzContentSHA256Mismatch"), S3Fault::Refused, false, "refused"},
        {"not connected", transport(S3Outcome::NotSent), S3Fault::Unreachable, true,
         "endpoint unreachable: http://127.0.0.1:9"},
        {"no answer", transport(S3Outcome::Unknown), S3Fault::NoAnswer, true, "no answer"},
        {"stopped", transport(S3Outcome::Stopped), S3Fault::Stopped, false, "stopped"},
    };
    for (const Case& c : cases) {
        const S3Failure failure = S3_failureOf(c.response, "rec", "http://127.0.0.1:9");
        EXPECT_EQ(failure.fault, c.fault) << c.label;
        EXPECT_EQ(failure.retryable, c.retryable) << c.label;
        // A fragment is enough, so the wording around it may change without breaking the test.
        EXPECT_NE(failure.message.find(c.says), std::string::npos) << c.label << ": " << failure.message;
        EXPECT_EQ(failure.message.find('\n'), std::string::npos) << c.label;
    }
    EXPECT_EQ(S3_failureOf(answered(200, ""), "rec", "x").fault, S3Fault::None);
}
