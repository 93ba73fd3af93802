// Decodes MPEG-4 Part 2 VOPs with xvidcore, for checking what a reader got
// out of a recording.
//
//   xvid_decode PICTURES.yuv FRAME...
//
// Each FRAME file holds the bytes of one frame as a container gave them (the
// first one with the VOL header before its VOP). Every frame must decode to
// exactly one picture; the pictures are written to PICTURES.yuv, I420, one
// after the other. No post-processing, so the pictures are the decoder's
// reference pictures, which equal the encoder's reconstruction. Prints
// "N pictures WxH" and exits with 0, or names the first frame that failed.
#include <xvid.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int fail(const std::string& why) {
    std::fprintf(stderr, "xvid_decode: %s\n", why.c_str());
    return 1;
}

bool readFile(const char* path, std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    bytes.clear();
    unsigned char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return fail("usage: xvid_decode PICTURES.yuv FRAME...");
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return fail(std::string("cannot create ") + argv[1]);

    xvid_gbl_init_t init{};
    init.version = XVID_VERSION;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    xvid_dec_create_t create{};
    create.version = XVID_VERSION;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0) return fail("the decoder cannot be created");

    int width = 0;
    int height = 0;
    std::vector<unsigned char> picture;
    std::vector<unsigned char> bytes;
    int pictures = 0;
    for (int arg = 2; arg < argc; ++arg) {
        if (!readFile(argv[arg], bytes)) return fail(std::string("cannot read ") + argv[arg]);
        // Padding, as the decoder's bit reader may look a few bytes past the end.
        const size_t length = bytes.size();
        bytes.resize(length + 16, 0);
        size_t used = 0;
        int decoded = 0;
        while (used < length) {
            xvid_dec_frame_t frame{};
            frame.version = XVID_VERSION;
            frame.general = XVID_LOWDELAY;
            frame.bitstream = bytes.data() + used;
            frame.length = static_cast<int>(length - used);
            frame.output.csp = XVID_CSP_PLANAR;
            if (width > 0) {
                frame.output.plane[0] = picture.data();
                frame.output.plane[1] = picture.data() + width * height;
                frame.output.plane[2] = picture.data() + width * height * 5 / 4;
                frame.output.stride[0] = width;
                frame.output.stride[1] = width / 2;
                frame.output.stride[2] = width / 2;
            } else {
                frame.output.csp = XVID_CSP_NULL;
            }
            xvid_dec_stats_t stats{};
            stats.version = XVID_VERSION;
            const int result = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
            if (result <= 0) break;
            used += static_cast<size_t>(result);
            if (stats.type == XVID_TYPE_VOL) {
                width = stats.data.vol.width;
                height = stats.data.vol.height;
                if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
                    return fail(std::string(argv[arg]) + ": unusable picture size in the VOL header");
                }
                picture.assign(static_cast<size_t>(width) * height * 3 / 2, 0);
                continue;
            }
            if (stats.type > 0) {
                if (width == 0) return fail(std::string(argv[arg]) + ": a VOP before any VOL header");
                ++decoded;
                if (std::fwrite(picture.data(), 1, picture.size(), out) != picture.size()) {
                    return fail("cannot write the pictures");
                }
            }
        }
        if (decoded != 1) {
            return fail(std::string(argv[arg]) + ": " + std::to_string(decoded) + " pictures decoded, not one");
        }
        ++pictures;
    }
    xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    if (std::fclose(out) != 0) return fail("cannot finish the pictures");
    std::printf("%d pictures %dx%d\n", pictures, width, height);
    return 0;
}
