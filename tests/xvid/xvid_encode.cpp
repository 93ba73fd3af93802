// Makes an MPEG-4 Part 2 elementary stream of a synthetic moving picture with
// xvidcore, for recording tests that need a real encoder's stream.
//
//   xvid_encode STREAM.m4v RECONSTRUCTION.yuv FRAMES.txt WIDTH HEIGHT FPS COUNT KEY_INTERVAL [OPTION...]
//
// WIDTH and HEIGHT are even. The options vary the VOL header the way real
// encoders set it up:
//   fincr=N      a picture every N / FPS seconds (FPS is then the VOL's time
//                resolution, e.g. 30000 with fincr=1001)
//   qpel, gmc, interlaced
//                advanced simple profile tools (the VOL gets a version id)
//   par=W:H      an extended pixel aspect ratio
//
// STREAM.m4v gets the VOPs one after the other (the first carries the VOS,
// VO and VOL headers). RECONSTRUCTION.yuv gets the encoder's own decoded
// pictures, I420, one after the other: what any correct decoder of the stream
// must give back bit for bit. FRAMES.txt gets one line per VOP, "size key",
// key being 1 for an I-VOP. Every KEY_INTERVAL-th picture, the first
// included, is an I-VOP and the others are P-VOPs; no B-VOPs, so stream order
// is display order. The output is the same on every run.
#include <xvid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fail(const std::string& why) {
    std::fprintf(stderr, "xvid_encode: %s\n", why.c_str());
    return 1;
}

struct Planes {
    int width;
    int height;
    std::vector<unsigned char> y, u, v;
    Planes(int w, int h)
        : width(w), height(h), y(static_cast<size_t>(w) * h), u(static_cast<size_t>(w / 2) * (h / 2)), v(u.size()) {}
};

// A diagonal gradient that drifts, a bright square that crosses the picture
// and chroma that changes with time: enough motion that P-VOPs carry
// vectors and residuals, and every picture differs from the one before.
void paint(Planes& p, int t) {
    const int side = p.height / 5;
    const int squareX = (t * 7) % (p.width - side);
    const int squareY = (t * 3) % (p.height - side);
    for (int row = 0; row < p.height; ++row) {
        for (int col = 0; col < p.width; ++col) {
            int value = (col + 2 * row + 3 * t) & 0xFF;
            if (col >= squareX && col < squareX + side && row >= squareY && row < squareY + side) {
                value = 235 - ((col - squareX) ^ (row - squareY)) % 16;
            }
            p.y[static_cast<size_t>(row) * p.width + col] = static_cast<unsigned char>(value);
        }
    }
    for (int row = 0; row < p.height / 2; ++row) {
        for (int col = 0; col < p.width / 2; ++col) {
            const size_t at = static_cast<size_t>(row) * (p.width / 2) + col;
            p.u[at] = static_cast<unsigned char>(128 + ((col + t) % 64) - 32);
            p.v[at] = static_cast<unsigned char>(128 + ((row * 2 + t * 2) % 64) - 32);
        }
    }
}

// Encoder plugin: after each picture is coded, appends the encoder's
// reconstruction of it (the reference later pictures are predicted from).
int reconstructionPlugin(void* handle, int opt, void* param1, void* param2) {
    switch (opt) {
        case XVID_PLG_INFO:
            static_cast<xvid_plg_info_t*>(param1)->flags = 0;
            return 0;
        case XVID_PLG_CREATE:
            *static_cast<void**>(param2) = static_cast<xvid_plg_create_t*>(param1)->param;
            return 0;
        case XVID_PLG_AFTER: {
            std::FILE* out = static_cast<std::FILE*>(handle);
            const auto* data = static_cast<xvid_plg_data_t*>(param1);
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane == 0 ? data->width : data->width / 2;
                const int h = plane == 0 ? data->height : data->height / 2;
                const auto* base = static_cast<const unsigned char*>(data->current.plane[plane]);
                for (int row = 0; row < h; ++row) {
                    if (std::fwrite(base + static_cast<size_t>(row) * data->current.stride[plane], 1,
                                    static_cast<size_t>(w), out) != static_cast<size_t>(w)) {
                        return XVID_ERR_FAIL;
                    }
                }
            }
            return 0;
        }
        default: return 0;
    }
}

struct Options {
    int fincr = 1;
    int volFlags = 0;
    int parWidth = 0;
    int parHeight = 0;
};

bool parseOption(const std::string& option, Options& o) {
    if (option == "qpel") {
        o.volFlags |= XVID_VOL_QUARTERPEL;
    } else if (option == "gmc") {
        o.volFlags |= XVID_VOL_GMC;
    } else if (option == "interlaced") {
        o.volFlags |= XVID_VOL_INTERLACING;
    } else if (option.compare(0, 6, "fincr=") == 0) {
        o.fincr = std::atoi(option.c_str() + 6);
        return o.fincr > 0;
    } else if (std::sscanf(option.c_str(), "par=%d:%d", &o.parWidth, &o.parHeight) == 2) {
        return o.parWidth > 0 && o.parWidth < 256 && o.parHeight > 0 && o.parHeight < 256;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 9) {
        return fail(
            "usage: xvid_encode STREAM.m4v RECONSTRUCTION.yuv FRAMES.txt WIDTH HEIGHT FPS COUNT KEY_INTERVAL "
            "[fincr=N] [qpel] [gmc] [interlaced] [par=W:H]");
    }
    Options options;
    for (int arg = 9; arg < argc; ++arg) {
        if (!parseOption(argv[arg], options)) return fail(std::string("unknown option ") + argv[arg]);
    }
    const int width = std::atoi(argv[4]);
    const int height = std::atoi(argv[5]);
    const int fps = std::atoi(argv[6]);
    const int count = std::atoi(argv[7]);
    const int keyInterval = std::atoi(argv[8]);
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || fps <= 0 || fps > 65535 || count <= 0 ||
        keyInterval <= 0 || (options.fincr != 1 && options.fincr >= fps)) {
        return fail(
            "width and height must be even and positive, fps 1 to 65535 and above fincr, count and key interval "
            "positive");
    }
    std::FILE* stream = std::fopen(argv[1], "wb");
    std::FILE* reconstruction = std::fopen(argv[2], "wb");
    std::FILE* frames = std::fopen(argv[3], "w");
    if (stream == nullptr || reconstruction == nullptr || frames == nullptr) return fail("cannot create the outputs");

    xvid_gbl_init_t init{};
    init.version = XVID_VERSION;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);

    xvid_enc_plugin_t plugin{reconstructionPlugin, reconstruction};
    xvid_enc_create_t create{};
    create.version = XVID_VERSION;
    create.profile = options.volFlags != 0 ? XVID_PROFILE_AS_L4 : XVID_PROFILE_S_L3;
    create.width = width;
    create.height = height;
    create.num_plugins = 1;
    create.plugins = &plugin;
    create.max_bframes = 0;
    create.fincr = options.fincr;
    create.fbase = fps;
    create.max_key_interval = keyInterval;
    if (xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr) < 0) return fail("the encoder cannot be created");

    Planes picture(width, height);
    std::vector<unsigned char> bitstream(static_cast<size_t>(width) * height * 2);
    for (int t = 0; t < count; ++t) {
        paint(picture, t);
        xvid_enc_frame_t frame{};
        frame.version = XVID_VERSION;
        frame.vol_flags = options.volFlags;
        if (options.parWidth != 0) {
            frame.par = XVID_PAR_EXT;
            frame.par_width = options.parWidth;
            frame.par_height = options.parHeight;
        }
        frame.vop_flags = XVID_VOP_HALFPEL | XVID_VOP_INTER4V;
        frame.motion = XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE16;
        frame.input.csp = XVID_CSP_PLANAR;
        frame.input.plane[0] = picture.y.data();
        frame.input.plane[1] = picture.u.data();
        frame.input.plane[2] = picture.v.data();
        frame.input.stride[0] = width;
        frame.input.stride[1] = width / 2;
        frame.input.stride[2] = width / 2;
        frame.type = t % keyInterval == 0 ? XVID_TYPE_IVOP : XVID_TYPE_PVOP;
        frame.quant = 4;  // no rate control plugin: a fixed quantiser
        frame.bitstream = bitstream.data();
        frame.length = static_cast<int>(bitstream.size());
        const int size = xvid_encore(create.handle, XVID_ENC_ENCODE, &frame, nullptr);
        if (size <= 0) return fail("picture " + std::to_string(t) + " was not encoded (" + std::to_string(size) + ")");
        const bool key = (frame.out_flags & XVID_KEYFRAME) != 0;
        if (key != (t % keyInterval == 0)) return fail("picture " + std::to_string(t) + " has the wrong coding type");
        if (std::fwrite(bitstream.data(), 1, static_cast<size_t>(size), stream) != static_cast<size_t>(size)) {
            return fail("cannot write the stream");
        }
        std::fprintf(frames, "%d %d\n", size, key ? 1 : 0);
    }
    xvid_encore(create.handle, XVID_ENC_DESTROY, nullptr, nullptr);
    const bool closed = std::fclose(stream) == 0 && std::fclose(reconstruction) == 0 && std::fclose(frames) == 0;
    return closed ? 0 : fail("cannot finish the outputs");
}
