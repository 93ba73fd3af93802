// Layout of the qrf file: a 128-byte header, the caller's frame blocks stored
// unchanged from offset 128, and an index block of key frames at the end.
// Every size and field offset of the format is stated here once.
#ifndef ZENTAP_QRF_QRF_FORMAT_H
#define ZENTAP_QRF_QRF_FORMAT_H

#include <cstdint>

#include "zentap.h"

enum {
    QRF_HEADER_SIZE = 128,
    QRF_STAGING_SIZE = 65536,
    QRF_MAX_INDEX_ENTRIES = 25600,
    QRF_INDEX_HEAD_SIZE = 16,
    QRF_INDEX_ENTRY_SIZE = 8,
    QRF_INDEX_BLOCK_CAPACITY = QRF_INDEX_HEAD_SIZE + QRF_MAX_INDEX_ENTRIES * QRF_INDEX_ENTRY_SIZE
};

// The tag at offset 0, bytes 46 30 48 47.
#define QRF_FILE_TAG "F0HG"
enum { QRF_FILE_TAG_SIZE = 4 };

// Field offsets of the header.
enum {
    QRF_HDR_TAG = 0,                // "F0HG"
    QRF_HDR_FRAME_HEADER_SIZE = 4,  // 16
    QRF_HDR_FILE_SIZE = 8,          // whole file, index block included
    QRF_HDR_DURATION = 12,          // last - first timestamp, modulo 2^32
    QRF_HDR_FIRST_RECORD = 16,      // 128
    QRF_HDR_INDEX_OFFSET = 20,      // file offset of the index block
    QRF_HDR_FIRST_TIMESTAMP = 24,
    QRF_HDR_LAST_TIMESTAMP = 28,
    QRF_HDR_START_TIME = 32,        // seven unsigned 16-bit fields, then 2 zero bytes
    QRF_HDR_START_TIME_FIELDS = 7,
    QRF_HDR_START_TIME_SIZE = 16,   // 32..47
    QRF_HDR_AUDIO_ZERO0 = 48,
    QRF_HDR_AUDIO_CHANNELS = 52,
    QRF_HDR_AUDIO_SAMPLE_RATE = 56,
    QRF_HDR_AUDIO_BIT_RATE = 60,
    QRF_HDR_AUDIO_ZERO1 = 64,
    QRF_HDR_AUDIO_BITS_PER_SAMPLE = 68,
    QRF_HDR_AUDIO_ZERO2 = 72,       // 8 bytes
    QRF_HDR_VIDEO_WIDTH = 80,
    QRF_HDR_VIDEO_HEIGHT = 84,
    QRF_HDR_VIDEO_ZERO = 88,        // 8 bytes
    QRF_HDR_RESERVED = 96           // 32 bytes, never written
};

// Fields of the index block's head; entries follow at QRF_INDEX_HEAD_SIZE.
enum {
    QRF_IDX_HEAD_SIZE = 0,   // 16
    QRF_IDX_COUNT = 4,       // number of entries
    QRF_IDX_RESERVED = 8,    // 8 zero bytes
    QRF_IDX_RESERVED_SIZE = 8
};

static_assert(QRF_HDR_RESERVED + 32 == QRF_HEADER_SIZE, "the header fields fill 128 bytes");
static_assert(QRF_HDR_START_TIME + QRF_HDR_START_TIME_SIZE == QRF_HDR_AUDIO_ZERO0, "date and time end at 48");
static_assert(QRF_IDX_RESERVED + QRF_IDX_RESERVED_SIZE == QRF_INDEX_HEAD_SIZE, "index head is 16 bytes");
static_assert(QRF_INDEX_BLOCK_CAPACITY == 16 + 204800, "index block for 25600 entries");

#endif
