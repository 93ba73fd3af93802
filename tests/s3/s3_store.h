// The Ceph test cluster that ceph-cluster.sh started for these tests (its
// directory in ZENTAP_S3_CLUSTER_DIR), read back through boto3
// (s3_check.py), and the gateways' request logs, which say how often an
// object was put.
#ifndef ZENTAP_TESTS_S3_S3_STORE_H
#define ZENTAP_TESTS_S3_S3_STORE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell_command.h"
#include "temp_dir.h"

// A file's bytes as text, and how often `word` stands in a text (journals,
// logs, the tool's messages).
inline std::string fileText(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

inline size_t countOf(const std::string& text, const std::string& word) {
    size_t count = 0;
    for (size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += word.size()) ++count;
    return count;
}

struct StoredObject {
    std::string etag;
    uint64_t size = 0;
};

class S3Store {
public:
    static const S3Store& get() {
        static const S3Store store;
        return store;
    }
    const std::string& dir() const { return dir_; }
    const std::string& endpoint() const { return endpoint_; }
    const std::string& accessKey() const { return access_; }
    const std::string& secretKey() const { return secret_; }
    const std::string& skipped() const { return skipped_; }
    bool up() const { return !endpoint_.empty(); }

    // The environment a child gets: the keys of the cluster's user.
    void exportKeys() const {
        ::setenv("AWS_ACCESS_KEY_ID", access_.c_str(), 1);
        ::setenv("AWS_SECRET_ACCESS_KEY", secret_.c_str(), 1);
        ::setenv("AWS_REGION", "us-east-1", 1);
        ::unsetenv("AWS_SESSION_TOKEN");
        ::unsetenv("AWS_ENDPOINT_URL");
    }

    std::string check(const std::string& args, const std::string& endpoint = "") const {
        return Shell_output("S3_ENDPOINT=" + (endpoint.empty() ? endpoint_ : endpoint) + " AWS_ACCESS_KEY_ID=" +
                            access_ + " AWS_SECRET_ACCESS_KEY=" + secret_ + " python3 " ZENTAP_S3_CHECK " " + args +
                            " 2>&1");
    }
    void makeBucket(const std::string& bucket) const { check("mkbucket " + bucket); }
    // A bucket policy that denies everyone the actions (none: no policy).
    void deny(const std::string& bucket, const std::string& actions) const { check("deny " + bucket + " " + actions); }
    std::map<std::string, StoredObject> objects(const std::string& bucket, const std::string& prefix) const {
        std::map<std::string, StoredObject> found;
        std::istringstream lines(check("keys " + bucket + " '" + prefix + "'"));
        std::string key;
        StoredObject object;
        while (lines >> key >> object.etag >> object.size) found[key] = object;
        return found;
    }
    // The open multipart uploads of the bucket, one "KEY UPLOADID" each.
    std::vector<std::string> openUploads(const std::string& bucket) const {
        std::vector<std::string> found;
        std::istringstream lines(check("uploads " + bucket));
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty()) found.push_back(line);
        }
        return found;
    }
    // The object's bytes as the store gives them, and its ETag.
    std::vector<uint8_t> fetch(const std::string& bucket, const std::string& key, std::string& etag) const {
        TempDir scratch;
        const std::string out = scratch.file("object");
        std::istringstream answer(check("get " + bucket + " " + key + " " + out));
        uint64_t size = 0;
        answer >> etag >> size;
        return readFileBytes(out);
    }
    // How many requests the gateways' logs show as `request` ("PUT
    // /bucket/key"; with `prefix`, any that begins so, as "POST
    // /bucket/key?uploadId=") answered with `status`.
    int requests(const std::string& request, int status = 200, bool prefix = false) const {
        settleLogs();
        int count = 0;
        std::istringstream logs(Shell_output("cat " + dir_ + "/log/client.rgw.*.log"));
        const std::string open = "\"" + request + (prefix ? "" : " HTTP/1.1\"");
        const std::string answer = " HTTP/1.1\" " + std::to_string(status) + " ";
        std::string line;
        while (std::getline(logs, line)) {
            const size_t at = line.find(open);
            if (at != std::string::npos && line.find(answer, at) != std::string::npos) ++count;
        }
        return count;
    }
    // The main gateway's request log as it stands, in the order served.
    std::string gatewayLog() const {
        settleLogs();
        return Shell_output("cat " + dir_ + "/log/client.rgw.test.log");
    }
    // ceph-cluster.sh COMMAND DIR [GATEWAY]; its exit status.
    int script(const std::string& command, const std::string& gateway = "") const {
        return Shell_run("bash " ZENTAP_S3_CLUSTER_SCRIPT " " + command + " " + dir_ + " " + gateway);
    }

private:
    // The gateways write their logs from a thread of their own, a little
    // after the requests: waits until the logs stop growing for 300 ms (at
    // most 5 s), unless that was just seen.
    void settleLogs() const {
        using Clock = std::chrono::steady_clock;
        if (Clock::now() - settled_ < std::chrono::seconds(2)) return;
        auto size = [this] { return Shell_output("cat " + dir_ + "/log/client.rgw.*.log | wc -c"); };
        const auto until = Clock::now() + std::chrono::seconds(5);
        std::string before = size();
        while (Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::string now = size();
            if (now == before) break;
            before = now;
        }
        settled_ = Clock::now();
    }

    S3Store() {
        const char* dir = std::getenv("ZENTAP_S3_CLUSTER_DIR");
        dir_ = dir != nullptr ? dir : "";
        std::ifstream skipped(dir_ + "/skipped");
        std::getline(skipped, skipped_);
        std::ifstream env(dir_ + "/env");
        std::string line;
        while (std::getline(env, line)) {
            const size_t equals = line.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
            if (key == "S3_ENDPOINT") endpoint_ = value;
            if (key == "AWS_ACCESS_KEY_ID") access_ = value;
            if (key == "AWS_SECRET_ACCESS_KEY") secret_ = value;
        }
    }
    std::string dir_, endpoint_, access_, secret_, skipped_;
    mutable std::chrono::steady_clock::time_point settled_{};
};

// Skips where the cluster could not be had on a machine without Ceph (never
// in CI, where its start fails instead), fails where it should be up.
#define REQUIRE_S3_STORE()                                                                              \
    do {                                                                                                \
        const S3Store& store_ = S3Store::get();                                                         \
        if (!store_.skipped().empty()) GTEST_SKIP() << "no Ceph test cluster: " << store_.skipped();    \
        ASSERT_TRUE(store_.up()) << "the Ceph test cluster is not up (ZENTAP_S3_CLUSTER_DIR="          \
                                 << store_.dir() << "); see the test s3.cluster.start";               \
        store_.exportKeys();                                                                            \
    } while (0)

inline std::string md5Of(const std::string& path) {
    const std::string line = Shell_output("md5sum '" + path + "'");
    return line.substr(0, line.find(' '));
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

#endif
