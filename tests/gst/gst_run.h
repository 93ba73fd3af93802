// Running GStreamer pipelines and the zentap tool from the plugin's tests.
#ifndef ZENTAP_TESTS_GST_RUN_H
#define ZENTAP_TESTS_GST_RUN_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace gsttest {

// The command as one single-quoted shell word.
inline std::string escapeQuotes(const std::string& command) {
    std::string quoted;
    for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted;
}

// Makes the plugin under test visible to every GStreamer program the test starts.
inline void usePlugin() { setenv("GST_PLUGIN_PATH", ZENTAP_GST_PLUGIN_DIR, 1); }

// Runs a shell command with its standard error folded into *output; the exit
// status. A command that hangs is ended after `seconds` (status 124 or, if it
// ignores SIGTERM, 137), so that the test fails instead of holding the run.
inline int run(const std::string& command, std::string* output, int seconds = 300) {
    output->clear();
    FILE* pipe = popen(("timeout -k 10 " + std::to_string(seconds) + " sh -c '" + escapeQuotes(command) + "' 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::string runOk(const std::string& command) {
    std::string output;
    const int status = run(command, &output);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

inline std::string launch(const std::string& pipeline) { return runOk("gst-launch-1.0 -q " + pipeline); }

// A command running splitmuxsink with async-finalize. That element of the
// GStreamer these tests run on now and then never ends a pipeline: about one
// run in 150, with its own muxers (avimux) as often as with ours, every file
// complete and the end of stream never reaching the application, or a
// streaming thread waiting in the element's pad probe. Such a run is ended
// after a minute and made once more (the files are written anew); a second
// hang, or any other failure, fails the test.
inline std::string runSplitmux(const std::string& command) {
    std::string output;
    int status = run(command, &output, 60);
    if (status == 124 || status == 137) {
        std::fprintf(stderr, "splitmuxsink pipeline hung; running it once more: %s\n", command.c_str());
        status = run(command, &output, 60);
    }
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

// The demuxer that reads a container back.
inline const char* demuxerOf(const std::string& format) { return format == "asf" ? "asfdemux" : "avidemux"; }

// Decodes the video of an asf or avi file to raw I420 pictures and its A-law
// audio to 16-bit samples; either output is skipped when its path is empty.
inline void decodeContainer(const std::string& file, const std::string& format, const std::string& yuv,
                            const std::string& pcm) {
    std::string pipeline = "filesrc location=" + file + " ! " + demuxerOf(format) + " name=d";
    if (!yuv.empty())
        pipeline += " d. ! queue ! h264parse ! openh264dec ! video/x-raw,format=I420 ! filesink location=" + yuv;
    if (!pcm.empty()) pipeline += " d. ! queue ! alawdec ! filesink location=" + pcm;
    launch(pipeline);
}

inline void decodeH264(const std::string& stream, const std::string& yuv) {
    launch("filesrc location=" + stream + " ! h264parse ! openh264dec ! video/x-raw,format=I420 ! filesink location=" +
           yuv);
}

inline void decodeAlaw(const std::string& raw, const std::string& pcm) {
    launch("filesrc location=" + raw +
           " ! rawaudioparse use-sink-caps=false format=alaw sample-rate=8000 num-channels=1 ! alawdec ! "
           "filesink location=" +
           pcm);
}

}  // namespace gsttest

#endif
