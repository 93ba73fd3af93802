// A mutator that knows the shapes of the three containers: it damages a file
// the way damaged recordings and hostile files are damaged, where a byte
// mutator would rarely get past the first size field. One call applies one
// to four of these at random:
//   bit flips; a truncation; a lying size (a RIFF chunk, an asf object or a
//   qrf record header given a size that is 0, 1, odd, a little too large,
//   huge, or past the end); a chunk or object duplicated or deleted; deeply
//   nested LISTs; and index entries (idx1, ix##, indx, the asf Simple Index,
//   the qrf index block) pointed outside the file.
// Deterministic for a seed, so that a campaign can be replayed.
#ifndef ZENTAP_TESTS_FUZZ_MUTATOR_H
#define ZENTAP_TESTS_FUZZ_MUTATOR_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mutation {

// A small generator (splitmix64): the same sequence on every platform.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1; 0 when n is 0.
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

// A region of the file with a size field: where the field lies, how wide it
// is (4 or 8 bytes), and the bytes the region covers.
struct Region {
    size_t start;      // first byte of the chunk, object or record
    size_t end;        // one past its last byte (clipped to the file)
    size_t sizeField;  // offset of its size field
    int sizeWidth;     // 4 or 8
};

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(b[at + 3]) << 24;
}
inline uint64_t le64(const std::vector<uint8_t>& b, size_t at) {
    return uint64_t{le32(b, at)} | uint64_t{le32(b, at + 4)} << 32;
}
inline void put(std::vector<uint8_t>& b, size_t at, uint64_t value, int width) {
    for (int i = 0; i < width && at + static_cast<size_t>(i) < b.size(); ++i) {
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Where a region of `size` bytes from `at` ends, clipped to `limit` (no
// overflow for any size).
inline size_t clippedEnd(size_t at, uint64_t size, size_t limit) {
    return size >= limit - at ? limit : at + static_cast<size_t>(size);
}

inline bool isTagByte(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' '; }

inline bool isRiff(const std::vector<uint8_t>& b) { return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0; }
inline bool isAsf(const std::vector<uint8_t>& b) {
    static const uint8_t kHeaderGuid[4] = {0x30, 0x26, 0xB2, 0x75};
    return b.size() >= 30 && std::memcmp(b.data(), kHeaderGuid, 4) == 0;
}

// RIFF chunks, walked from the start through every list (RIFF, LIST).
inline void riffRegions(const std::vector<uint8_t>& b, size_t from, size_t to, int depth, std::vector<Region>& out) {
    size_t at = from;
    while (at + 8 <= to && out.size() < 4096 && depth < 8) {
        if (!isTagByte(b[at]) || !isTagByte(b[at + 1]) || !isTagByte(b[at + 2]) || !isTagByte(b[at + 3])) return;
        const uint64_t size = le32(b, at + 4);
        const size_t end = clippedEnd(at, 8 + size + (size & 1), to);
        out.push_back({at, end, at + 4, 4});
        if ((std::memcmp(&b[at], "RIFF", 4) == 0 || std::memcmp(&b[at], "LIST", 4) == 0) && at + 12 <= end) {
            riffRegions(b, at + 12, end, depth + 1, out);
        }
        if (end <= at) return;
        at = end;
    }
}

// asf objects: the top level, and the objects inside the Header Object.
inline void asfRegions(const std::vector<uint8_t>& b, std::vector<Region>& out) {
    size_t at = 0;
    bool header = true;
    while (at + 24 <= b.size() && out.size() < 4096) {
        const uint64_t size = le64(b, at + 16);
        if (size < 24) return;
        const size_t end = clippedEnd(at, size, b.size());
        out.push_back({at, end, at + 16, 8});
        if (header) {
            // Inside the Header Object: its 30-byte head, then objects.
            size_t inner = at + 30;
            while (inner + 24 <= end && out.size() < 4096) {
                const uint64_t innerSize = le64(b, inner + 16);
                if (innerSize < 24) break;
                const size_t innerEnd = clippedEnd(inner, innerSize, end);
                out.push_back({inner, innerEnd, inner + 16, 8});
                inner = innerEnd;
            }
            header = false;
        }
        at = end;
    }
}

// qrf frame records from offset 128 (16-byte headers: video length at 4,
// audio length at 12).
inline void qrfRegions(const std::vector<uint8_t>& b, std::vector<Region>& out) {
    size_t at = 128;
    while (at + 16 <= b.size() && out.size() < 4096) {
        const uint64_t size = 16 + uint64_t{le32(b, at + 4)} + (uint64_t{b[at + 12]} | uint64_t{b[at + 13]} << 8);
        const size_t end = clippedEnd(at, size, b.size());
        out.push_back({at, end, at + 4, 4});
        at = end;
    }
}

inline std::vector<Region> regionsOf(const std::vector<uint8_t>& b) {
    std::vector<Region> regions;
    if (isRiff(b)) {
        riffRegions(b, 0, b.size(), 0, regions);
    } else if (isAsf(b)) {
        asfRegions(b, regions);
    } else {
        qrfRegions(b, regions);
    }
    return regions;
}

// Offsets where an index's entries lie: after "idx1", "ix0?" and "indx"
// heads, the asf Simple Index Object, and the qrf index block (the header's
// index offset at 20).
inline std::vector<size_t> indexEntryOffsets(const std::vector<uint8_t>& b) {
    std::vector<size_t> offsets;
    static const uint8_t kSimpleIndexGuid[4] = {0x90, 0x08, 0x00, 0x33};
    for (size_t at = 0; at + 8 <= b.size() && offsets.size() < 4096; ++at) {
        if (std::memcmp(&b[at], "idx1", 4) == 0) {
            for (size_t e = at + 8 + 8; e + 4 <= b.size() && e < at + 8 + 16 * 64; e += 16) offsets.push_back(e);
        } else if (b[at] == 'i' && b[at + 1] == 'x' && b[at + 2] == '0') {
            for (size_t e = at + 32; e + 4 <= b.size() && e < at + 32 + 8 * 64; e += 8) offsets.push_back(e);
            offsets.push_back(at + 20);  // the base offset
        } else if (std::memcmp(&b[at], "indx", 4) == 0) {
            for (size_t e = at + 32; e + 8 <= b.size() && e < at + 32 + 16 * 8; e += 16) offsets.push_back(e);
        } else if (std::memcmp(&b[at], kSimpleIndexGuid, 4) == 0) {
            for (size_t e = at + 56; e + 4 <= b.size() && e < at + 56 + 6 * 64; e += 6) offsets.push_back(e);
        }
    }
    if (!isRiff(b) && !isAsf(b) && b.size() >= 128) {
        const size_t index = le32(b, 20);
        for (size_t e = index + 16; e + 4 <= b.size() && e < index + 16 + 8 * 64; e += 8) offsets.push_back(e);
        offsets.push_back(20);
    }
    return offsets;
}

// A size that lies: 0, 1, odd, a little too large, huge, or past the end.
inline uint64_t lyingSize(Random& r, const std::vector<uint8_t>& b, const Region& region, uint64_t honest) {
    switch (r.below(7)) {
        case 0: return 0;
        case 1: return 1;
        case 2: return honest | 1;
        case 3: return honest + 1 + r.below(64);
        case 4: return region.sizeWidth == 8 ? ~uint64_t{0} - r.below(16) : 0xFFFFFFFFu - r.below(16);
        case 5: return b.size() - region.start + 1 + r.below(1 << 20);
        default: return honest > 0 ? honest - 1 - r.below(static_cast<size_t>(honest)) % 16 : 5;
    }
}

inline void applyOne(Random& r, std::vector<uint8_t>& b, size_t maxSize) {
    if (b.empty()) {
        b.push_back(static_cast<uint8_t>(r.next()));
        return;
    }
    const std::vector<Region> regions = regionsOf(b);
    switch (r.below(8)) {
        case 0: {  // bit flips
            const size_t flips = 1 + r.below(8);
            for (size_t i = 0; i < flips; ++i) b[r.below(b.size())] ^= static_cast<uint8_t>(1u << r.below(8));
            break;
        }
        case 1:  // a truncation (a recording cut off), often inside the last region
            b.resize(regions.empty() || r.below(2) == 0 ? r.below(b.size()) : regions[r.below(regions.size())].end - 1);
            break;
        case 2: {  // a lying size
            if (regions.empty()) break;
            const Region& region = regions[r.below(regions.size())];
            const uint64_t honest = region.sizeWidth == 8 ? le64(b, region.sizeField) : le32(b, region.sizeField);
            put(b, region.sizeField, lyingSize(r, b, region, honest), region.sizeWidth);
            break;
        }
        case 3: {  // a chunk duplicated, right behind itself or elsewhere
            if (regions.empty()) break;
            const Region& region = regions[r.below(regions.size())];
            if (region.end - region.start > maxSize / 4 || b.size() + (region.end - region.start) > maxSize) break;
            const std::vector<uint8_t> copy(b.begin() + static_cast<long>(region.start), b.begin() + static_cast<long>(region.end));
            const size_t at = r.below(2) == 0 ? region.end : r.below(b.size() + 1);
            b.insert(b.begin() + static_cast<long>(at), copy.begin(), copy.end());
            break;
        }
        case 4: {  // a chunk deleted
            if (regions.empty()) break;
            const Region& region = regions[r.below(regions.size())];
            b.erase(b.begin() + static_cast<long>(region.start), b.begin() + static_cast<long>(region.end));
            break;
        }
        case 5: {  // deeply nested lists at a chunk boundary
            const size_t depth = 1 + r.below(r.below(2) == 0 ? 16 : 2000);
            if (b.size() + depth * 12 > maxSize) break;
            const size_t at = regions.empty() ? r.below(b.size() + 1) : regions[r.below(regions.size())].start;
            std::vector<uint8_t> nest;
            for (size_t i = 0; i < depth; ++i) {
                const uint64_t size = r.below(4) == 0 ? r.next() & 0xFFFFFFFFu : 4 + 12 * (depth - 1 - i);
                const uint8_t head[12] = {'L', 'I', 'S', 'T', static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                          static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24), 'm', 'o', 'v', 'i'};
                nest.insert(nest.end(), head, head + 12);
            }
            b.insert(b.begin() + static_cast<long>(at), nest.begin(), nest.end());
            break;
        }
        case 6: {  // index entries pointing outside the file
            const std::vector<size_t> entries = indexEntryOffsets(b);
            if (entries.empty()) break;
            const size_t count = 1 + r.below(4);
            for (size_t i = 0; i < count; ++i) {
                const uint64_t outside = r.below(2) == 0 ? b.size() + r.below(1 << 20) : 0xFFFFFFF0u + r.below(16);
                put(b, entries[r.below(entries.size())], outside, 4);
            }
            break;
        }
        default: {  // random bytes over a run, a torn write
            const size_t at = r.below(b.size());
            const size_t run = 1 + r.below(std::min<size_t>(b.size() - at, 512));
            for (size_t i = 0; i < run; ++i) b[at + i] = r.below(3) == 0 ? 0 : static_cast<uint8_t>(r.next());
            break;
        }
    }
    if (b.size() > maxSize) b.resize(maxSize);
}

// Applies one to four mutations; the result is at most `maxSize` bytes.
inline void mutate(std::vector<uint8_t>& bytes, uint64_t seed, size_t maxSize) {
    Random r{seed};
    const size_t steps = 1 + r.below(4);
    for (size_t i = 0; i < steps; ++i) applyOne(r, bytes, maxSize);
}

}  // namespace mutation

#endif
