// zentap record --upload and zentap upload against the Ceph test cluster:
// a store that refuses or cannot be reached, or libcurl or libcrypto that
// cannot be loaded (one line naming the cause, the
// segments kept here and pending, the exit status of --help), a recording
// killed in the middle of a multipart upload and started again on its
// pattern (the pending segments uploaded, nothing twice, no multipart
// upload left open), an answer lost after the store did the request, a
// 40 MB segment through multipart with the ETag of its
// parts, --upload-then-delete, and --upload-wait 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "es_builder.h"
#include "s3_store.h"
#include "tool_process.h"

namespace {

// An H.264 stream of `seconds` at 25 fps with a key frame every second,
// whose frames in [bigFrom, bigTo) carry `bigPayload` bytes (else 2000).
std::vector<uint8_t> stream(unsigned seconds, unsigned bigFrom = 0, unsigned bigTo = 0, size_t bigPayload = 0) {
    using namespace es_builder;
    Bytes out;
    for (unsigned k = 0; k < seconds * 25; ++k) {
        const bool key = k % 25 == 0;
        append(out, aud(), true);
        if (key) {
            append(out, sps(SpsFields()), true);
            append(out, pps(), true);
        }
        append(out, slice(key, 0, k >= bigFrom && k < bigTo ? bigPayload : 2000), true);
    }
    return out;
}

std::string nameOf(int k, const char* pattern) {
    char name[64];
    std::snprintf(name, sizeof name, pattern, k);
    return name;
}

// Each segment the journal's lines list: its last state word ("removed"
// takes it out).
std::map<std::string, std::string> statesIn(const std::string& journal) {
    std::map<std::string, std::string> states;
    for (const std::string& line : linesOf(fileText(journal))) {
        std::istringstream words(line);
        std::string state, name;
        if (!(words >> state >> name) || state == "zentap-journal") continue;
        if (state == "removed") states.erase(name);
        else states[name] = state;
    }
    return states;
}

struct RefusalCase {
    const char* label;
    const char* cause;  // in the one line that says it
    bool wrongKey;
    bool missingBucket;
    bool unreachable;
    // A library the uploads load at run time, shadowed by a file of its
    // name that is no library, in a directory on LD_LIBRARY_PATH.
    const char* brokenLibrary;
};

const RefusalCase kRefusals[] = {
    {"wrong secret key", "wrong credentials", true, false, false, nullptr},
    {"missing bucket", "no such bucket \"no-such-bucket\"", false, true, false, nullptr},
    {"unreachable endpoint", "endpoint unreachable", false, false, true, nullptr},
    {"libcurl cannot be loaded", "uploads need libcurl (libcurl.so.4): ", false, false, false, "libcurl.so.4"},
    {"libcrypto cannot be loaded", "uploads need libcrypto (libcrypto.so.3): ", false, false, false,
     "libcrypto.so.3"},
};

// LD_LIBRARY_PATH set to a directory where `soname` is a file that is no
// library, for the tool processes started meanwhile; unset again after.
class BrokenLibrary {
public:
    explicit BrokenLibrary(const char* soname) {
        if (soname == nullptr) return;
        path_ = dir_.file(soname);
        writeFileBytes(path_, {'n', 'o', ' ', 'E', 'L', 'F', '\n'});
        ::setenv("LD_LIBRARY_PATH", dir_.path().c_str(), 1);
    }
    ~BrokenLibrary() {
        if (!path_.empty()) ::unsetenv("LD_LIBRARY_PATH");
    }
    BrokenLibrary(const BrokenLibrary&) = delete;
    BrokenLibrary& operator=(const BrokenLibrary&) = delete;
    // The loader's reason, as the tool gives it after the cause.
    std::string reason() const { return path_ + ": file too short"; }

private:
    TempDir dir_;
    std::string path_;
};

// A port where nothing listens.
std::string deadEndpoint() {
    const std::string port =
        Shell_output("python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\",0)); "
                     "print(s.getsockname()[1])'");
    return "http://127.0.0.1:" + port.substr(0, port.find('\n'));
}

}  // namespace

// Each cause in one line, never a key in any, a library that cannot be
// loaded as much as a store that refuses; the segments stay here
// (retention keeps them over --max-files), pending in the journal; record
// exits 3, upload 1, as their --help says. Later, zentap upload --journal
// takes what stayed pending.
TEST(ToolUpload, RefusedOrUnreachableStoreKeepsTheSegments) {
    REQUIRE_S3_STORE();
    const S3Store& store = S3Store::get();
    store.makeBucket("refusals");
    TempDir dir;
    const std::string input = dir.file("in.h264");
    ASSERT_TRUE(writeFileBytes(input, stream(6)));
    int run = 0;
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.label);
        store.exportKeys();
        if (c.wrongKey) ::setenv("AWS_SECRET_ACCESS_KEY", "not-the-secret-key-0123456789", 1);
        const std::string endpoint = c.unreachable ? deadEndpoint() : store.endpoint();
        const std::string to = c.missingBucket ? "s3://no-such-bucket/cam/" : "s3://refusals/cam/";
        const std::string pattern = dir.file("r" + std::to_string(run++) + "-%02d.qrf");
        TempDir childDir;
        BrokenLibrary broken(c.brokenLibrary);
        ToolProcess recorder(childDir, {"record", input, "-o", pattern, "--segment-time", "1.9", "--max-files", "1",
                                        "--upload", to, "--s3-endpoint", endpoint, "--upload-wait", "2"});
        const ToolOutcome recorded = recorder.wait();
        store.exportKeys();
        ASSERT_TRUE(recorded.exited);
        EXPECT_EQ(recorded.status, 3) << recorded.err;
        EXPECT_EQ(countOf(recorded.err, c.cause), 1u) << recorded.err;
        if (c.brokenLibrary != nullptr) {
            EXPECT_EQ(countOf(recorded.err, c.cause + broken.reason()), 1u) << recorded.err;
        }
        EXPECT_EQ(recorded.err.find(store.secretKey()), std::string::npos);
        EXPECT_EQ(recorded.err.find("not-the-secret-key"), std::string::npos);
        EXPECT_NE(recorded.err.find("3 segments not uploaded"), std::string::npos) << recorded.err;
        EXPECT_NE(recorded.err.find("not uploaded yet are kept"), std::string::npos) << recorded.err;
        const std::string slash = pattern.substr(0, pattern.find_last_of('/') + 1);
        const std::string journal = slash + "." + pattern.substr(slash.size()) + ".journal";
        const std::map<std::string, std::string> states = statesIn(journal);
        ASSERT_EQ(states.size(), 3u) << fileText(journal);
        for (const auto& state : states) {
            EXPECT_EQ(state.second, "pending") << state.first;
            EXPECT_TRUE(fileExists(slash + state.first)) << state.first;
        }

        const std::string first = slash + states.begin()->first;
        const std::string second = slash + std::next(states.begin())->first;
        if (c.wrongKey) ::setenv("AWS_SECRET_ACCESS_KEY", "not-the-secret-key-0123456789", 1);
        ToolProcess uploader(childDir, {"upload", first, second, "--to", to, "--s3-endpoint", endpoint});
        const ToolOutcome uploaded = uploader.wait();
        store.exportKeys();
        ASSERT_TRUE(uploaded.exited);
        EXPECT_EQ(uploaded.status, 1);
        EXPECT_EQ(linesOf(uploaded.err).size(), 1u) << uploaded.err;
        EXPECT_EQ(countOf(uploaded.err, c.cause), 1u) << uploaded.err;
        if (c.brokenLibrary != nullptr) {
            EXPECT_EQ(countOf(uploaded.err, c.cause + broken.reason()), 1u) << uploaded.err;
        }
        EXPECT_NE(uploaded.err.find("2 files not uploaded, kept here"), std::string::npos) << uploaded.err;
        EXPECT_EQ(uploaded.err.find("not-the-secret-key"), std::string::npos);
        EXPECT_TRUE(fileExists(first));
        EXPECT_TRUE(fileExists(second));
    }
    EXPECT_TRUE(store.objects("refusals", "").empty());

    // A pending segment changed since it was recorded is no longer the
    // segment: zentap upload --journal leaves it out and says so.
    {
        const std::string changed = dir.file(".r1-%02d.qrf.journal");
        const std::string victim = dir.file(statesIn(changed).begin()->first);
        ASSERT_EQ(::truncate(victim.c_str(), 1000), 0);
        TempDir childDir;
        ToolProcess uploader(childDir, {"upload", "--journal", changed, "--to", "s3://refusals/changed/",
                                        "--s3-endpoint", store.endpoint()});
        const ToolOutcome outcome = uploader.wait();
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(countOf(outcome.out, ": uploaded to s3://refusals/changed/"), 2u) << outcome.out;
        EXPECT_EQ(countOf(outcome.err, "1 lines left out"), 1u) << outcome.err;
        EXPECT_EQ(store.objects("refusals", "changed/").size(), 2u);
    }

    // What stayed pending goes up later with zentap upload --journal, and
    // the journal says so.
    const std::string journal = dir.file(".r2-%02d.qrf.journal");
    TempDir childDir;
    ToolProcess later(childDir, {"upload", "--journal", journal, "--to", "s3://refusals/cam/", "--s3-endpoint",
                                 store.endpoint()});
    const ToolOutcome outcome = later.wait();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(countOf(outcome.out, ": uploaded to s3://refusals/cam/r2-0"), 3u) << outcome.out;
    const std::map<std::string, std::string> states = statesIn(journal);
    ASSERT_EQ(states.size(), 3u);
    const std::map<std::string, StoredObject> stored = store.objects("refusals", "cam/");
    for (const auto& state : states) {
        EXPECT_EQ(state.second, "uploaded") << state.first;
        ASSERT_EQ(stored.count("cam/" + state.first), 1u) << state.first;
        EXPECT_EQ(stored.at("cam/" + state.first).etag, md5Of(dir.file(state.first))) << state.first;
    }
}

// Killed (SIGKILL) while the second segment, 40 MB, goes up as a multipart
// upload: the first is uploaded, the other two pending, a multipart upload
// open. Started again on the pattern, the recording uploads the pending
// ones first, aborts the open upload, and puts nothing twice.
TEST(ToolUpload, KilledDuringAMultipartUploadAndStartedAgain) {
    REQUIRE_S3_STORE();
    const S3Store& store = S3Store::get();
    store.makeBucket("killed");
    TempDir dir;
    const std::string first = dir.file("first.h264");
    const std::string second = dir.file("second.h264");
    // 2 s small, 2 s of 800 KB frames (40 MB), 2 s small; then 2 s more.
    ASSERT_TRUE(writeFileBytes(first, stream(6, 50, 100, 800000)));
    ASSERT_TRUE(writeFileBytes(second, stream(2)));
    // The first run's requests go through a relay at 4 MB/s: a part of
    // 8 MiB takes 2 s.
    std::string port = fileText(store.dir() + "/rgw.port");
    port = port.substr(0, port.find('\n'));
    TempDir relayDir;
    ToolProcess relay(relayDir, {ZENTAP_SOURCE_DIR "/tests/s3/slow_relay.py", port, "4000000"}, "/usr/bin/python3");
    ASSERT_TRUE(waitFor([&] { return fileText(relayDir.file("child-stdout.txt")).find('\n') != std::string::npos; }));
    const std::string relayPort = fileText(relayDir.file("child-stdout.txt"));
    const std::string slow = "http://127.0.0.1:" + relayPort.substr(0, relayPort.find('\n'));

    const std::string pattern = dir.file("seg-%02d.qrf");
    const std::string journal = dir.file(".seg-%02d.qrf.journal");
    TempDir childDir;
    {
        ToolProcess recorder(childDir, {"record", first, "-o", pattern, "--segment-time", "1.9", "--upload",
                                        "s3://killed/cam/", "--s3-endpoint", slow});
        // The first part of the big segment is in: the second is on its way.
        ASSERT_TRUE(waitFor([&] { return store.requests("PUT /killed/cam/seg-01.qrf?partNumber=1&", 200, true) == 1; },
                            60));
        recorder.signal(SIGKILL);
        const ToolOutcome killed = recorder.wait();
        ASSERT_FALSE(killed.exited);
    }
    const std::map<std::string, std::string> before = statesIn(journal);
    ASSERT_EQ(before.size(), 3u) << fileText(journal);
    EXPECT_EQ(before.at("seg-00.qrf"), "uploaded");
    EXPECT_EQ(before.at("seg-01.qrf"), "pending");
    EXPECT_EQ(before.at("seg-02.qrf"), "pending");
    ASSERT_EQ(store.openUploads("killed").size(), 1u);

    ToolProcess restarted(childDir, {"record", second, "-o", pattern, "--segment-time", "1.9", "--upload",
                                     "s3://killed/cam/", "--s3-endpoint", store.endpoint()});
    const ToolOutcome outcome = restarted.wait();
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("seg-03.qrf: qrf, 50 frames"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("2 pending segments of earlier runs uploaded"), std::string::npos) << outcome.out;
    EXPECT_TRUE(store.openUploads("killed").empty());
    const std::map<std::string, std::string> after = statesIn(journal);
    ASSERT_EQ(after.size(), 4u) << fileText(journal);
    for (int k = 0; k < 4; ++k) {
        const std::string name = nameOf(k, "seg-%02d.qrf");
        EXPECT_EQ(after.at(name), "uploaded") << name;
        std::string etag;
        EXPECT_TRUE(store.fetch("killed", "cam/" + name, etag) == readFileBytes(dir.file(name))) << name;
        if (k != 1) {
            EXPECT_EQ(etag, md5Of(dir.file(name))) << name;
            EXPECT_EQ(store.requests("PUT /killed/cam/" + name), 1) << name << " put once";
        } else {
            EXPECT_EQ(etag.substr(etag.size() - 2), "-5") << etag;
            EXPECT_EQ(store.requests("POST /killed/cam/seg-01.qrf?uploadId=", 200, true), 1) << "completed once";
        }
    }
    EXPECT_EQ(store.objects("killed", "cam/").size(), 4u);
    // The pending segments went first, the new one after them.
    const std::string log = store.gatewayLog();
    const size_t completed = log.find("\"POST /killed/cam/seg-01.qrf?uploadId=");
    const size_t third = log.find("\"PUT /killed/cam/seg-02.qrf HTTP/1.1\" 200");
    const size_t fourth = log.find("\"PUT /killed/cam/seg-03.qrf HTTP/1.1\" 200");
    ASSERT_NE(fourth, std::string::npos);
    EXPECT_LT(completed, fourth);
    EXPECT_LT(third, fourth);
}

// A 40 MB segment recorded earlier goes up in five parts: the store's ETag
// is the MD5 of the parts' MD5s, computed here independently.
TEST(ToolUpload, FortyMegabyteSegmentThroughMultipart) {
    REQUIRE_S3_STORE();
    const S3Store& store = S3Store::get();
    store.makeBucket("multipart");
    TempDir dir;
    const std::string input = dir.file("in.h264");
    ASSERT_TRUE(writeFileBytes(input, stream(2, 0, 50, 800000)));
    TempDir childDir;
    ToolProcess recorder(childDir, {"record", input, "-o", dir.file("big.avi")});
    ASSERT_EQ(recorder.wait().status, 0);
    struct stat info;
    ASSERT_EQ(::stat(dir.file("big.avi").c_str(), &info), 0);
    ASSERT_GT(info.st_size, 40000000);
    ToolProcess uploader(childDir, {"upload", dir.file("big.avi"), "--to", "s3://multipart/old/", "--s3-endpoint",
                                    store.endpoint()});
    const ToolOutcome outcome = uploader.wait();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("in a multipart upload"), std::string::npos) << outcome.out;
    const std::string expected =
        Shell_output("python3 -c 'import hashlib,sys; d=open(sys.argv[1],\"rb\").read(); p=8<<20; "
                     "m=[hashlib.md5(d[i:i+p]).digest() for i in range(0,len(d),p)]; "
                     "print(hashlib.md5(b\"\".join(m)).hexdigest()+\"-\"+str(len(m)))' " +
                     dir.file("big.avi"));
    std::string etag;
    EXPECT_TRUE(store.fetch("multipart", "old/big.avi", etag) == readFileBytes(dir.file("big.avi")));
    EXPECT_EQ(etag + "\n", expected);
    EXPECT_NE(outcome.out.find("ETag " + etag), std::string::npos) << outcome.out;
    EXPECT_TRUE(store.openUploads("multipart").empty());
    // Again: the store has it, nothing is put.
    ToolProcess again(childDir, {"upload", dir.file("big.avi"), "--to", "s3://multipart/old/", "--s3-endpoint",
                                 store.endpoint()});
    const ToolOutcome second = again.wait();
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("already in s3://multipart/old/big.avi"), std::string::npos) << second.out;
    EXPECT_EQ(store.requests("POST /multipart/old/big.avi?uploads=", 200, true), 1);

    // Keys that may only write (no reading, no listing) upload it too: the
    // listing of unfinished uploads, refused, is passed over.
    store.makeBucket("write-only");
    store.deny("write-only", "s3:GetObject s3:ListBucket s3:ListBucketMultipartUploads");
    ToolProcess writer(childDir, {"upload", dir.file("big.avi"), "--to", "s3://write-only/", "--s3-endpoint",
                                  store.endpoint()});
    const ToolOutcome written = writer.wait();
    store.deny("write-only", "");
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_NE(written.out.find("in a multipart upload, ETag " + etag), std::string::npos) << written.out;
    EXPECT_TRUE(store.fetch("write-only", "big.avi", etag) == readFileBytes(dir.file("big.avi")));
}

// The answer to the PUT is lost after the store did it: the outcome is
// unknown, and the retry asks the store first, finds the file there and
// puts nothing again.
TEST(ToolUpload, LostAnswerIsVerifiedBeforeARetry) {
    REQUIRE_S3_STORE();
    const S3Store& store = S3Store::get();
    store.makeBucket("lost-answer");
    TempDir dir;
    const std::string input = dir.file("in.h264");
    ASSERT_TRUE(writeFileBytes(input, stream(2)));
    TempDir childDir;
    ToolProcess recorder(childDir, {"record", input, "-o", dir.file("lost.asf")});
    ASSERT_EQ(recorder.wait().status, 0);
    std::string port = fileText(store.dir() + "/rgw.port");
    port = port.substr(0, port.find('\n'));
    TempDir relayDir;
    ToolProcess relay(relayDir, {ZENTAP_SOURCE_DIR "/tests/s3/slow_relay.py", port, "0", "1"}, "/usr/bin/python3");
    ASSERT_TRUE(waitFor([&] { return fileText(relayDir.file("child-stdout.txt")).find('\n') != std::string::npos; }));
    const std::string relayPort = fileText(relayDir.file("child-stdout.txt"));
    ToolProcess uploader(childDir, {"upload", dir.file("lost.asf"), "--to", "s3://lost-answer/", "--s3-endpoint",
                                    "http://127.0.0.1:" + relayPort.substr(0, relayPort.find('\n'))});
    const ToolOutcome outcome = uploader.wait();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("already in s3://lost-answer/lost.asf"), std::string::npos) << outcome.out;
    EXPECT_EQ(store.requests("PUT /lost-answer/lost.asf"), 1);
    EXPECT_EQ(store.requests("HEAD /lost-answer/lost.asf"), 1);
    EXPECT_EQ(store.requests("HEAD /lost-answer/lost.asf", 404), 1);
    std::string etag;
    EXPECT_TRUE(store.fetch("lost-answer", "lost.asf", etag) == readFileBytes(dir.file("lost.asf")));
    EXPECT_EQ(etag, md5Of(dir.file("lost.asf")));
}

// Temporary credentials: the session token goes with every request, as the
// x-amz-security-token header, among the signed headers. (The test store
// takes the user's keys with or without a token, so the requests' heads are
// read on their way to it.)
TEST(ToolUpload, ASessionTokenIsSentAndSigned) {
    REQUIRE_S3_STORE();
    const S3Store& store = S3Store::get();
    store.makeBucket("token");
    TempDir dir;
    const std::string file = dir.file("t.asf");
    const std::string input = dir.file("in.h264");
    ASSERT_TRUE(writeFileBytes(input, stream(2)));
    TempDir childDir;
    ToolProcess recorder(childDir, {"record", input, "-o", file});
    ASSERT_EQ(recorder.wait().status, 0);
    std::string port = fileText(store.dir() + "/rgw.port");
    port = port.substr(0, port.find('\n'));
    TempDir relayDir;
    const std::string heads = relayDir.file("heads.txt");
    ToolProcess relay(relayDir, {ZENTAP_SOURCE_DIR "/tests/s3/slow_relay.py", port, "0", "0", heads},
                      "/usr/bin/python3");
    ASSERT_TRUE(waitFor([&] { return fileText(relayDir.file("child-stdout.txt")).find('\n') != std::string::npos; }));
    const std::string relayPort = fileText(relayDir.file("child-stdout.txt"));
    store.exportKeys();
    ::setenv("AWS_SESSION_TOKEN", "session-token-0123456789", 1);
    ToolProcess uploader(childDir, {"upload", file, "--to", "s3://token/", "--s3-endpoint",
                                    "http://127.0.0.1:" + relayPort.substr(0, relayPort.find('\n'))});
    const ToolOutcome outcome = uploader.wait();
    ::unsetenv("AWS_SESSION_TOKEN");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::string text = fileText(heads);
    const size_t requests = countOf(text, "\r\n\r\n");
    EXPECT_GE(requests, 2u) << text;  // the HEAD before and the PUT
    EXPECT_EQ(countOf(text, "x-amz-security-token: session-token-0123456789\r\n"), requests) << text;
    EXPECT_EQ(countOf(text, "x-amz-security-token;") + countOf(text, ";x-amz-security-token,"), requests) << text;
    EXPECT_EQ(outcome.err.find("session-token-0123456789"), std::string::npos);
    std::string etag;
    EXPECT_TRUE(store.fetch("token", "t.asf", etag) == readFileBytes(file));
}

// --upload-then-delete: each segment goes here once the store confirmed it;
// the store holds them all, the journal none.
TEST(ToolUpload, UploadThenDeleteLeavesNothingHere) {
    REQUIRE_S3_STORE();
    const S3Store& store = S3Store::get();
    store.makeBucket("then-delete");
    TempDir dir;
    const std::string input = dir.file("in.h264");
    ASSERT_TRUE(writeFileBytes(input, stream(6)));
    TempDir childDir;
    ToolProcess recorder(childDir, {"record", input, "-o", dir.file("d-%02d.asf"), "--segment-time", "1.9",
                                    "--upload", "s3://then-delete/", "--upload-then-delete", "--s3-endpoint",
                                    store.endpoint()});
    const ToolOutcome outcome = recorder.wait();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(countOf(outcome.out, "uploaded and removed here"), 3u) << outcome.out;
    const std::map<std::string, StoredObject> stored = store.objects("then-delete", "");
    ASSERT_EQ(stored.size(), 3u);
    for (const auto& object : stored) {
        EXPECT_FALSE(fileExists(dir.file(object.first))) << object.first;
        EXPECT_GT(object.second.size, 0u);
    }
    EXPECT_TRUE(statesIn(dir.file(".d-%02d.asf.journal")).empty()) << fileText(dir.file(".d-%02d.asf.journal"));
}

// --upload-wait 0: the recording ends without waiting for the store; what
// was not uploaded by then stays pending (the count said, exit status 3),
// nothing is left half-done in the store, and zentap upload --journal
// takes the rest later.
TEST(ToolUpload, NoWaitAtTheEndLeavesTheRestPending) {
    REQUIRE_S3_STORE();
    const S3Store& store = S3Store::get();
    store.makeBucket("no-wait");
    TempDir dir;
    const std::string input = dir.file("in.h264");
    ASSERT_TRUE(writeFileBytes(input, stream(6, 0, 150, 120000)));
    TempDir childDir;
    ToolProcess recorder(childDir, {"record", input, "-o", dir.file("n-%02d.asf"), "--segment-time", "1.9",
                                    "--upload", "s3://no-wait/", "--upload-wait", "0", "--s3-endpoint",
                                    store.endpoint()});
    const ToolOutcome outcome = recorder.wait();
    ASSERT_TRUE(outcome.exited);
    const std::string journal = dir.file(".n-%02d.asf.journal");
    size_t pending = 0;
    for (const auto& state : statesIn(journal)) pending += state.second == "pending" ? 1 : 0;
    EXPECT_EQ(outcome.status, pending > 0 ? 3 : 0) << outcome.err;
    if (pending > 0) {
        EXPECT_NE(outcome.err.find(std::to_string(pending) + " segments not uploaded"), std::string::npos)
            << outcome.err;
    }
    EXPECT_TRUE(store.openUploads("no-wait").empty());

    ToolProcess later(childDir, {"upload", "--journal", journal, "--to", "s3://no-wait/", "--s3-endpoint",
                                 store.endpoint()});
    EXPECT_EQ(later.wait().status, 0);
    const std::map<std::string, std::string> states = statesIn(journal);
    ASSERT_EQ(states.size(), 3u) << fileText(journal);
    const std::map<std::string, StoredObject> stored = store.objects("no-wait", "");
    ASSERT_EQ(stored.size(), 3u);
    for (const auto& state : states) {
        EXPECT_EQ(state.second, "uploaded") << state.first;
        ASSERT_EQ(stored.count(state.first), 1u) << state.first;
        EXPECT_EQ(stored.at(state.first).etag, md5Of(dir.file(state.first))) << state.first;
    }
}
