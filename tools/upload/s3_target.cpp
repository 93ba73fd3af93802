/*
 * Checks where uploads go and builds the URLs that reach it. The location and the configuration
 * are each parsed into a local copy, tested, and handed to the caller only when every test has
 * passed, so a false return leaves the caller's object as it was and sets the problem text. The
 * URL builders test nothing themselves: they rely on a bucket, region and endpoint that went
 * through those checks. Only the object's key is percent-encoded here; a query must arrive
 * encoded.
 */
#include "s3_target.h"

#include <cstdlib>

namespace zentap_upload {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// Bucket names of S3: 3 to 63 lowercase letters, digits, dots and hyphens.
// Gateways allow a little more (uppercase, underscores); the URL is safe
// with any of these.
bool bucketName(const std::string& name) {
    if (name.size() < 3 || name.size() > 63) return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (!(unreserved(byte) && byte != '~')) return false;
    }
    return true;
}

}  // namespace

std::string S3_encode(const std::string& text, bool keepSlash) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Works byte by byte, and the unsigned value keeps both kHex indexes within 0 to 15. A
        // space (0x20) becomes "%20", and a two-byte UTF-8 letter C3 A9 becomes "%C3%A9". A '%'
        // becomes "%25", so text must be encoded only once.
        const auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte) || (keepSlash && c == '/')) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

bool S3Location_parse(const std::string& text, S3Location& location, std::string& problem) {
    const std::string scheme = "s3://";
    if (text.compare(0, scheme.size(), scheme) != 0) {
        problem = "\"" + text + "\" is not an s3://BUCKET/PREFIX/ location";
        return false;
    }
    const std::string rest = text.substr(scheme.size());
    const size_t slash = rest.find('/');
    S3Location parsed;
    parsed.bucket = rest.substr(0, slash);
    parsed.prefix = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (!bucketName(parsed.bucket)) {
        problem = "\"" + parsed.bucket + "\" is not a bucket name (3 to 63 letters, digits, dots, hyphens)";
        return false;
    }
    for (const char c : parsed.prefix) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            problem = "the prefix of " + text + " holds a control character";
            return false;
        }
    }
    // HTTP clients and servers take "." and ".." segments out of a URL's
    // path: the object would get another name than the one said and
    // journaled ("a/../" puts it beside "a/").
    for (size_t begin = 0, end; (end = parsed.prefix.find('/', begin)) != std::string::npos; begin = end + 1) {
        // Only pieces closed by '/' are tested: "a/../b/" is refused at its second piece. What
        // follows the last '/' is just the beginning of a segment that the file's name completes.
        const std::string segment = parsed.prefix.substr(begin, end - begin);
        if (segment == "." || segment == "..") {
            problem = "the prefix of " + text + " holds a \"" + segment + "/\", which a URL cannot keep";
            return false;
        }
    }
    if (parsed.prefix.size() > 900) {
        problem = "the prefix of the location is longer than 900 bytes";
        return false;
    }
    location = parsed;
    return true;
}

bool S3Config_fromEnvironment(const std::string& endpoint, S3Config& config, std::string& problem) {
    S3Config parsed;
    parsed.accessKey = environment("AWS_ACCESS_KEY_ID");
    parsed.secretKey = environment("AWS_SECRET_ACCESS_KEY");
    parsed.sessionToken = environment("AWS_SESSION_TOKEN");
    const std::string region = environment("AWS_REGION");
    // An unset or empty AWS_REGION leaves the default region of S3Config in place.
    if (!region.empty()) parsed.region = region;
    parsed.endpoint = endpoint.empty() ? environment("AWS_ENDPOINT_URL") : endpoint;
    if (parsed.accessKey.empty() || parsed.secretKey.empty()) {
        problem = "set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY to the store's keys";
        return false;
    }
    // The region becomes part of the host name in S3_bucketUrl, so a '/', ':' or space in it would
    // change the URL's structure.
    for (const char c : parsed.region) {
        if (!(unreserved(static_cast<unsigned char>(c)))) {
            problem = "AWS_REGION \"" + parsed.region + "\" is not a region name";
            return false;
        }
    }
    if (!parsed.endpoint.empty()) {
        while (!parsed.endpoint.empty() && parsed.endpoint.back() == '/') parsed.endpoint.pop_back();
        const bool http = parsed.endpoint.compare(0, 7, "http://") == 0;
        const bool https = parsed.endpoint.compare(0, 8, "https://") == 0;
        const size_t host = http ? 7 : 8;
        if ((!http && !https) || parsed.endpoint.size() == host ||
            parsed.endpoint.find_first_of("/?# ", host) != std::string::npos) {
            problem = "the endpoint \"" + parsed.endpoint + "\" is not an http:// or https:// URL without a path";
            return false;
        }
        // AWS's own endpoints keep virtual-host addressing; any other
        // store is addressed by path, which needs no DNS name per bucket.
        const std::string aws = ".amazonaws.com";
        const std::string authority = parsed.endpoint.substr(host);
        // The port is cut off first, so "s3.eu-west-1.amazonaws.com:443" still counts as AWS. The
        // size test below keeps the unsigned subtraction from wrapping on a host name shorter than
        // the suffix.
        const std::string hostName = authority.substr(0, authority.find(':'));
        parsed.pathStyle =
            !(hostName.size() > aws.size() && hostName.compare(hostName.size() - aws.size(), aws.size(), aws) == 0);
    }
    config = parsed;
    return true;
}

std::string S3_bucketUrl(const S3Config& config, const std::string& bucket, const std::string& query) {
    std::string url;
    if (config.endpoint.empty()) {
        url = "https://" + bucket + ".s3." + config.region + ".amazonaws.com/";
    } else if (config.pathStyle) {
        url = config.endpoint + "/" + bucket;
    } else {
        const size_t host = config.endpoint.find("://") + 3;
        url = config.endpoint.substr(0, host) + bucket + "." + config.endpoint.substr(host) + "/";
    }
    if (!query.empty()) url += "?" + query;
    return url;
}

std::string S3_objectUrl(const S3Config& config, const std::string& bucket, const std::string& key,
                         const std::string& query) {
    std::string url = S3_bucketUrl(config, bucket);
    if (url.back() != '/') url += '/';
    url += S3_encode(key, true);
    if (!query.empty()) url += "?" + query;
    return url;
}

}  // namespace zentap_upload
