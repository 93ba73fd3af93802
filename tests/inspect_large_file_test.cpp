// An avi file of about 5 GiB, written sparse (its chunk data are holes), is
// read through chunk headers and indexes only: offsets beyond 4 GiB in the
// standard and super indexes resolve to the chunks they name.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sys/types.h>

#include "inspect_run.h"
#include "platform/byte_order.h"
#include "temp_dir.h"

namespace {

// Writes little-endian RIFF data in order and fills in sizes and counts afterwards by seeking
// back. It owns the file handle. Failures are not reported per call but collected in ok_, which
// the caller asks for once at the end.
class SparseWriter {
public:
    explicit SparseWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~SparseWriter() {
        if (file_ != nullptr) std::fclose(file_);
    }
    bool ok() const { return file_ != nullptr && ok_; }
    uint64_t pos() const { return pos_; }

    // `&=` keeps the first failure: a later successful write cannot set ok_ back to true.
    void raw(const uint8_t* p, size_t n) {
        ok_ &= std::fwrite(p, 1, n, file_) == n;
        pos_ += n;
    }
    void u8(uint8_t v) { raw(&v, 1); }
    void u16(uint16_t v) {
        uint8_t b[2];
        Bytes_putLe16(b, v);
        raw(b, 2);
    }
    void u32(uint32_t v) {
        uint8_t b[4];
        Bytes_putLe32(b, v);
        raw(b, 4);
    }
    void u64(uint64_t v) {
        uint8_t b[8];
        Bytes_putLe64(b, v);
        raw(b, 8);
    }
    void tag(const char* t) { raw(reinterpret_cast<const uint8_t*>(t), 4); }
    void zeros(size_t n) {
        for (size_t i = 0; i < n; ++i) raw(reinterpret_cast<const uint8_t*>(""), 1);
    }
    // Leaves `n` bytes unwritten: a hole that reads as zeros.
    void hole(uint64_t n) { seek(pos_ + n); }
    // Writes the id and a size of 0 and returns where the data starts. That value is the handle
    // for end(), which finds the size field 4 bytes before it. Chunks may nest as long as each is
    // ended once its content is complete.
    uint64_t begin(const char* id) {
        tag(id);
        u32(0);
        return pos_;
    }
    // Adds no pad byte and stores 32 bits, so the data of a chunk must have an even length below 4
    // GiB.
    void end(uint64_t dataPos) { patch32(dataPos - 4, static_cast<uint32_t>(pos_ - dataPos)); }
    // Overwrites an earlier field and returns to the old position. The second seek also undoes the
    // advance that writing the value made to pos_.
    void patch32(uint64_t at, uint32_t v) {
        const uint64_t back = pos_;
        seek(at);
        u32(v);
        seek(back);
    }
    void patch64(uint64_t at, uint64_t v) {
        const uint64_t back = pos_;
        seek(at);
        u64(v);
        seek(back);
    }

private:
    // Needs a 64-bit seek because the file passes 4 GiB; on Windows `long` has only 32 bits, so
    // plain fseek would not reach. Seeking beyond the end does not lengthen the file until
    // something is written there.
    void seek(uint64_t to) {
#ifdef _WIN32
        ok_ &= _fseeki64(file_, static_cast<long long>(to), SEEK_SET) == 0;
#else
        ok_ &= fseeko(file_, static_cast<off_t>(to), SEEK_SET) == 0;
#endif
        pos_ = to;
    }

    FILE* file_;
    uint64_t pos_ = 0;
    bool ok_ = true;
};

constexpr uint32_t CHUNK_SIZE = 600u << 20;
// Two chunks of 600 MiB pass 1 GiB, so each RIFF takes two and nine chunks make five RIFFs (2, 2,
// 2, 2, 1). The fifth starts after 8 * 600 = 4800 MiB, beyond what a 32-bit offset can express.
constexpr uint64_t SPLIT = uint64_t{1} << 30;
constexpr int CHUNKS = 9;
// Room reserved in the super index. It must be at least the number of RIFFs, because standardIndex
// writes into slot riffs - 1 without checking.
constexpr int SLOTS = 8;

// One video stream, `chunks` key frames of CHUNK_SIZE bytes, a new RIFF once
// the current one exceeds `split` bytes.
bool writeLargeAvi(const std::string& path, int chunks = CHUNKS, uint64_t split = SPLIT) {
    SparseWriter w(path);
    uint64_t riff = w.begin("RIFF");
    w.tag("AVI ");
    const uint64_t hdrl = w.begin("LIST");
    w.tag("hdrl");
    const uint64_t avih = w.begin("avih");
    w.u32(40000);
    w.u32(0);
    w.u32(0);
    w.u32(0x910);
    const uint64_t totalFrames = w.pos();
    w.u32(0);
    w.u32(0);
    w.u32(1);
    w.u32(0x100000);
    w.u32(352);
    w.u32(288);
    w.zeros(16);
    w.end(avih);
    const uint64_t strl = w.begin("LIST");
    w.tag("strl");
    const uint64_t strh = w.begin("strh");
    w.tag("vids");
    w.tag("H264");
    w.zeros(12);
    w.u32(1);
    w.u32(25);
    w.u32(0);
    const uint64_t length = w.pos();
    w.u32(0);
    w.u32(0x100000);
    w.u32(0xFFFFFFFF);
    w.u32(0);
    w.zeros(8);
    w.end(strh);
    const uint64_t strf = w.begin("strf");
    w.u32(40);
    w.u32(352);
    w.u32(288);
    w.u16(1);
    w.u16(24);
    w.tag("H264");
    w.zeros(20);
    w.end(strf);
    const uint64_t indx = w.begin("indx");
    w.u16(4);
    w.u16(0);
    const uint64_t inUse = w.pos();
    w.u32(0);
    w.tag("00dc");
    // The remaining 12 bytes of the 24-byte index header and the empty slots, which standardIndex
    // fills in one per RIFF.
    w.zeros(12 + 16 * SLOTS);
    w.end(indx);
    w.end(strl);
    const uint64_t odml = w.begin("LIST");
    w.tag("odml");
    const uint64_t dmlh = w.begin("dmlh");
    const uint64_t extendedTotal = w.pos();
    w.zeros(248);
    w.end(dmlh);
    w.end(odml);
    w.end(hdrl);
    uint64_t movi = w.begin("LIST");
    w.tag("movi");

    int riffs = 1;
    std::vector<uint64_t> inRiff;
    std::vector<uint64_t> firstRiff;
    // Writes the index for the chunks of the current RIFF and enters it in the super index. It
    // reads movi, riffs and inRiff by reference, so it has to run before the list is ended and
    // before those variables move on to the next RIFF.
    auto standardIndex = [&]() {
        const uint64_t at = w.pos();
        w.tag("ix00");
        // The size is known in advance: 24 bytes of header and 8 per entry, so 40 for two chunks.
        w.u32(24 + 8 * static_cast<uint32_t>(inRiff.size()));
        w.u16(2);
        w.u8(0);  // sub-type
        w.u8(1);  // index of chunks
        w.u32(static_cast<uint32_t>(inRiff.size()));
        w.tag("00dc");
        w.u64(movi);
        w.u32(0);
        for (uint64_t pos : inRiff) {
            // Relative to the base written above and pointing past the 8-byte chunk header at the
            // data. The first chunk gives 4 + 8 = 12. Only the base has 64 bits, which is how
            // these 32-bit entries reach chunks beyond 4 GiB.
            w.u32(static_cast<uint32_t>(pos + 8 - movi));
            w.u32(CHUNK_SIZE);
        }
        const uint64_t slot = indx + 24 + 16 * static_cast<uint64_t>(riffs - 1);
        w.patch64(slot, at);
        // Counts the 8-byte chunk header as well: 48 for an index of two chunks.
        w.patch32(slot + 8, static_cast<uint32_t>(w.pos() - at));
        w.patch32(slot + 12, static_cast<uint32_t>(inRiff.size()));
        w.patch32(inUse, static_cast<uint32_t>(riffs));
    };
    for (int k = 0; k < chunks; ++k) {
        // Tested before a chunk is written, so the chunk that crosses the limit stays whole in the
        // current RIFF and the next one opens a new RIFF.
        if (w.pos() - riff > split) {
            standardIndex();
            w.end(movi);
            if (riffs == 1) {
                // Comes after the movi list is ended and before the RIFF is, so idx1 lies beside
                // the list and inside the RIFF.
                const uint64_t idx1 = w.begin("idx1");
                for (uint64_t pos : firstRiff) {
                    w.tag("00dc");
                    w.u32(0x10);
                    // Unlike the ix00 entries, this offset leads to the chunk header, so the first
                    // chunk gives 4.
                    w.u32(static_cast<uint32_t>(pos - movi));
                    w.u32(CHUNK_SIZE);
                }
                w.end(idx1);
                // The stream length and the main header total cover the first RIFF only, 2 frames
                // here. The count for the whole file goes into the extended header at the end.
                w.patch32(length, static_cast<uint32_t>(firstRiff.size()));
                w.patch32(totalFrames, static_cast<uint32_t>(firstRiff.size()));
            }
            w.end(riff);
            riff = w.begin("RIFF");
            w.tag("AVIX");
            movi = w.begin("LIST");
            w.tag("movi");
            ++riffs;
            inRiff.clear();
        }
        inRiff.push_back(w.pos());
        if (riffs == 1) firstRiff.push_back(w.pos());
        w.tag("00dc");
        w.u32(CHUNK_SIZE);
        w.hole(CHUNK_SIZE);
    }
    // Indexes the last RIFF, which no later chunk closes. Being written after the final hole, it
    // also makes the file really extend over that hole.
    standardIndex();
    w.end(movi);
    w.end(riff);
    w.patch32(extendedTotal, static_cast<uint32_t>(chunks));
    return w.ok();
}

TEST(InspectLargeFileTest, OffsetsBeyondFourGibResolve) {
    TempDir dir;
    const std::string path = dir.file("large.avi");
    ASSERT_TRUE(writeLargeAvi(path));
    const InspectOutcome r = inspectPath(path, true);
    ASSERT_EQ(r.status, INSPECT_CONSISTENT) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    EXPECT_GT(json["fileSize"].get<uint64_t>(), uint64_t{5} << 30);
    EXPECT_EQ(json["details"]["riffs"], 5);
    EXPECT_EQ(json["details"]["streamChunks"], CHUNKS);
    EXPECT_EQ(json["details"]["extendedTotalFrames"], CHUNKS);
    // The fourth RIFF follows six chunks, 3600 MiB or about 3.5 GiB.
    EXPECT_GT(json["structure"][3]["offset"].get<uint64_t>(), uint64_t{3} << 30);
}

TEST(InspectLargeFileTest, ChunkPastTheSplitPointIsReported) {
    TempDir dir;
    const std::string path = dir.file("unsplit.avi");
    // Three chunks take 1800 MiB and never reach a split at 3 GiB, so all of them stay in RIFF 1.
    // The first is at 652, so the third is at 652 + 2 * 629145608 = 1258291868, beyond the
    // 1073741824 bytes of 1 GiB.
    ASSERT_TRUE(writeLargeAvi(path, 3, uint64_t{3} << 30));
    const InspectOutcome r = inspectPath(path);
    EXPECT_EQ(r.status, INSPECT_INCONSISTENT);
    // The third chunk starts two chunks (8 + 600 MiB each) past the first.
    EXPECT_NE(r.err.find("RIFF 1: the chunk at offset 1258291868 starts"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bytes into it, past the 1 GiB after which a new RIFF begins"), std::string::npos) << r.err;
}

}  // namespace
