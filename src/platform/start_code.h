// The search for 00 00 01 start codes in coded video, shared by the
// library (the parameter sets it takes from every frame) and the tool (the
// input reader that cuts a stream into frames). Both look at every byte of
// every frame, so the search runs at the speed of a memory scan: coded video
// holds a zero byte every few hundred bytes but two in a row almost only
// where a start code begins (or an emulation prevention byte follows), so 32
// positions are ruled out at a time by finding no pair of zero bytes that
// begins among them; only a run with a pair is looked at closely. (memchr()
// for the 01 byte stops every 256 bytes or so in such data, and took about
// four times as long.)
#ifndef ZENTAP_PLATFORM_START_CODE_H
#define ZENTAP_PLATFORM_START_CODE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZENTAP_START_CODE_SSE2 1
#endif

namespace start_code_detail {

#if defined(ZENTAP_START_CODE_SSE2)
// Bit i: bytes[p + i] is zero, for i up to 15.
inline uint32_t zerosIn16(const uint8_t* bytes) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128())));
}

// The first position among the sixteen from `p` that begins 00 00 01; 16
// when none does. Reads bytes[p .. p + 17].
inline int startCodeIn16(const uint8_t* bytes, size_t p) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p + 1));
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p + 2));
    const __m128i code = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(first, zero), _mm_cmpeq_epi8(second, zero)),
                                       _mm_cmpeq_epi8(third, _mm_set1_epi8(1)));
    const int found = _mm_movemask_epi8(code);
    return found != 0 ? __builtin_ctz(static_cast<unsigned>(found)) : 16;
}
#endif

}  // namespace start_code_detail

// The first position p >= `from` at which bytes[p .. p + 2] are 00 00 01,
// with p + 3 <= `size`; `size` when there is none.
inline size_t StartCode_find(const uint8_t* bytes, size_t from, size_t size) {
    if (size < 3 || from > size - 3) return size;
    const size_t last = size - 3;  // the last position a start code may begin at
    size_t p = from;
#if defined(ZENTAP_START_CODE_SSE2)
    using namespace start_code_detail;
    // 64 positions at a time; bytes[p .. p + 65] are read, p + 65 <= last + 2.
    for (; p + 63 <= last; p += 64) {
        const uint64_t zeros = static_cast<uint64_t>(zerosIn16(bytes + p)) |
                               static_cast<uint64_t>(zerosIn16(bytes + p + 16)) << 16 |
                               static_cast<uint64_t>(zerosIn16(bytes + p + 32)) << 32 |
                               static_cast<uint64_t>(zerosIn16(bytes + p + 48)) << 48;
        // A pair of zeros begins at i < 64 (the pair at 63 needs byte 64).
        const uint64_t pairs = (zeros & (zeros >> 1)) | ((zeros >> 63) & (bytes[p + 64] == 0 ? 1u : 0u)) << 63;
        if (pairs == 0) continue;
        for (size_t q = p; q < p + 64; q += 16) {
            const int found = startCodeIn16(bytes, q);
            if (found < 16) return q + static_cast<size_t>(found);
        }
    }
    for (; p + 15 <= last; p += 16) {
        const int found = startCodeIn16(bytes, p);
        if (found < 16) return p + static_cast<size_t>(found);
    }
#endif
    for (; p <= last; ++p) {
        if (bytes[p + 2] <= 1 && bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1) return p;
    }
    return size;
}

#endif
