// Writes the seed corpus of the inspector's fuzz targets: small hand-built
// files of each format and, where the library has the record type, short
// recordings made through its public functions. Usage: make_seeds DIR
// (creates DIR/asf, DIR/avi and DIR/qrf).
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "frame_builder.h"
#include "inspect_samples.h"
#include "zentap.h"

namespace {

// Gives true only if every byte was accepted and the close succeeded. The close stands left of the
// && so that the file is closed after a short write too, and because buffered bytes may fail to
// reach the disk only then.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// Makes no file when the type cannot be created, and reports nothing to main, so a missing
// recording leaves the exit status unchanged.
void recordSeed(const char* type, const std::string& path, uint32_t frames, uint32_t videoLength, uint16_t audioLength) {
    RecordHandle* handle = Zentap_create(type);
    if (handle == nullptr) return;
    Zentap_setRecordFileName(handle, path.c_str());
    Zentap_setVideoFormat(handle, std::string(type) == "asf" ? ZENTAP_VIDEO_MPEG4 : ZENTAP_VIDEO_H264, 176, 144, 25);
    Zentap_setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    if (Zentap_start(handle, ZENTAP_STREAM_AUDIO | ZENTAP_STREAM_VIDEO, nullptr) == ZENTAP_STARTED) {
        for (uint32_t i = 0; i < frames; ++i) {
            // Video lengths grow by one per frame, so odd and even sizes both occur: 50 to 57 for
            // a start of 50 and 8 frames. The step of 40 ms matches the 25 frames per second set
            // above.
            const std::vector<uint8_t> block = makeFrameBlock(videoLength + i, audioLength, 1000 + 40 * i, i % 5 == 0);
            Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size()));
        }
    }
    // Also reached when the start was refused, so the handle is always released.
    Zentap_stop(handle);
    Zentap_destroy(handle);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The empty entry comes first because DIR must exist before its subdirectories. Results are
    // ignored: an existing directory is fine, and a missing one makes writeFile fail below.
    for (const char* sub : {"", "/asf", "/avi", "/qrf"}) mkdir((dir + sub).c_str(), 0755);
    bool ok = true;
    // &= does not short-circuit, so the remaining files are still written after one fails.
    ok &= writeFile(dir + "/qrf/small.qrf", buildQrfSample(sampleFrames(6, 2, 40, 8)));
    ok &= writeFile(dir + "/qrf/empty.qrf", buildQrfSample({}));
    ok &= writeFile(dir + "/asf/both.asf", buildAsfSample(sampleFrames(8, 3, 60, 8, 400), 3));
    ok &= writeFile(dir + "/asf/video.asf", buildAsfSample(sampleFrames(4, 2, 13000, 0, 500), 2));
    ok &= writeFile(dir + "/asf/audio.asf", buildAsfSample(sampleFrames(4, 2, 0, 20), 1));
    ok &= writeFile(dir + "/avi/one.avi", buildAviSample(sampleFrames(6, 3, 31, 9), true));
    ok &= writeFile(dir + "/avi/plain.avi", buildPlainAviSample());
    ok &= writeFile(dir + "/avi/several.avi", buildAviSample(sampleFrames(12, 3, 301, 9), true, 1000));
    Zentap_init();
    recordSeed("qrf", dir + "/qrf/recorded.qrf", 8, 50, 16);
    recordSeed("asf", dir + "/asf/recorded.asf", 8, 50, 16);
    recordSeed("avi", dir + "/avi/recorded.avi", 8, 51, 16);
    if (!ok) std::fprintf(stderr, "%s: could not write the seeds\n", argv[0]);
    return ok ? 0 : 1;
}
