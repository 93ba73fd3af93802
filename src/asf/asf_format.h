// Sizes, offsets and fixed values of the ASF file the "asf" recorder writes.
// Every block length is stated here once; the builders check what they wrote
// against these numbers, and the static checks below tie them together.
#ifndef ZENTAP_ASF_FORMAT_H
#define ZENTAP_ASF_FORMAT_H

#include <cstdint>

enum : uint32_t {
    ASF_PACKET_SIZE = 12000,         // every data packet
    ASF_PREROLL = 200,               // milliseconds
    ASF_PACKET_BUFFER_SIZE = 65536,  // the open packet fills the first ASF_PACKET_SIZE bytes
    ASF_HEADER_BUFFER_SIZE = 1024,
    ASF_PACKET_DURATION = 32,        // milliseconds, the Duration of every packet
    ASF_PLACEHOLDER_PACKETS = 4294967295u,

    ASF_STREAM_AUDIO = 1,  // stream number 1, mask bit 1
    ASF_STREAM_VIDEO = 2,  // stream number 2, mask bit 2

    // Prebuilt blocks.
    ASF_HEADER_OBJECT_HEAD_SIZE = 30,
    ASF_CONTENT_DESCRIPTION_SIZE = 274,
    ASF_FILE_PROPERTIES_SIZE = 104,
    ASF_HEADER_EXTENSION_SIZE = 46,
    ASF_STREAM_PROPERTIES_COMMON_SIZE = 78,
    ASF_AUDIO_TYPE_SPECIFIC_SIZE = 30,
    ASF_AUDIO_ERROR_CORRECTION_SIZE = 9,
    ASF_VIDEO_TYPE_SPECIFIC_SIZE = 51,
    ASF_AUDIO_STREAM_PROPERTIES_SIZE = 117,
    ASF_VIDEO_STREAM_PROPERTIES_SIZE = 129,
    ASF_DATA_OBJECT_HEAD_SIZE = 50,

    // Offsets of the objects inside the header.
    ASF_CONTENT_DESCRIPTION_OFFSET = 30,
    ASF_FILE_PROPERTIES_OFFSET = 304,
    ASF_HEADER_EXTENSION_OFFSET = 408,
    ASF_FIRST_STREAM_PROPERTIES_OFFSET = 454,

    // Header Object sizes and whole header lengths (Header Object + Data Object head).
    ASF_HEADER_OBJECT_SIZE_AUDIO = 571,
    ASF_HEADER_OBJECT_SIZE_VIDEO = 583,
    ASF_HEADER_OBJECT_SIZE_BOTH = 700,
    ASF_HEADER_SIZE_AUDIO = 621,
    ASF_HEADER_SIZE_VIDEO = 633,
    ASF_HEADER_SIZE_BOTH = 750,

    // Data packets.
    ASF_PACKET_HEADER_SIZE = 14,
    ASF_PAYLOAD_HEADER_SIZE = 17,
    ASF_MAX_PAYLOADS = 63,
    ASF_FIRST_PAYLOAD_ROOM = ASF_PACKET_SIZE - ASF_PACKET_HEADER_SIZE - ASF_PAYLOAD_HEADER_SIZE,  // 11969

    // Simple Index Object.
    ASF_INDEX_HEAD_SIZE = 56,
    ASF_INDEX_ENTRY_SIZE = 6,
    ASF_INDEX_GROWTH_ENTRIES = 1024,
    ASF_INDEX_INITIAL_CAPACITY = ASF_INDEX_HEAD_SIZE + ASF_INDEX_ENTRY_SIZE * ASF_INDEX_GROWTH_ENTRIES,  // 6200
    ASF_INDEX_GROWTH_BYTES = ASF_INDEX_ENTRY_SIZE * ASF_INDEX_GROWTH_ENTRIES,                            // 6144
    ASF_INDEX_INTERVAL_MS = 1000,
};

// Index Entry Time Interval: one second in 100-ns units.
constexpr uint64_t ASF_INDEX_INTERVAL = 10000000;
// 100-ns units per millisecond.
constexpr uint64_t ASF_TICKS_PER_MS = 10000;

// File Properties fields (offsets inside the 104-byte object).
enum : uint32_t {
    ASF_FP_FILE_ID = 24,
    ASF_FP_FILE_SIZE = 40,
    ASF_FP_CREATION_DATE = 48,
    ASF_FP_DATA_PACKETS = 56,
    ASF_FP_PLAY_DURATION = 64,
    ASF_FP_SEND_DURATION = 72,
    ASF_FP_PREROLL = 80,
    ASF_FP_FLAGS = 88,
    ASF_FP_MIN_PACKET_SIZE = 92,
    ASF_FP_MAX_PACKET_SIZE = 96,
    ASF_FP_MAX_BITRATE = 100,
};
enum : uint32_t { ASF_FILE_FLAG_BROADCAST = 1, ASF_FILE_FLAG_SEEKABLE = 2 };

static_assert(ASF_STREAM_PROPERTIES_COMMON_SIZE + ASF_AUDIO_TYPE_SPECIFIC_SIZE + ASF_AUDIO_ERROR_CORRECTION_SIZE ==
                  ASF_AUDIO_STREAM_PROPERTIES_SIZE,
              "audio Stream Properties");
static_assert(ASF_STREAM_PROPERTIES_COMMON_SIZE + ASF_VIDEO_TYPE_SPECIFIC_SIZE == ASF_VIDEO_STREAM_PROPERTIES_SIZE,
              "video Stream Properties");
static_assert(ASF_HEADER_OBJECT_HEAD_SIZE == ASF_CONTENT_DESCRIPTION_OFFSET, "layout");
static_assert(ASF_CONTENT_DESCRIPTION_OFFSET + ASF_CONTENT_DESCRIPTION_SIZE == ASF_FILE_PROPERTIES_OFFSET, "layout");
static_assert(ASF_FILE_PROPERTIES_OFFSET + ASF_FILE_PROPERTIES_SIZE == ASF_HEADER_EXTENSION_OFFSET, "layout");
static_assert(ASF_HEADER_EXTENSION_OFFSET + ASF_HEADER_EXTENSION_SIZE == ASF_FIRST_STREAM_PROPERTIES_OFFSET, "layout");
static_assert(ASF_FIRST_STREAM_PROPERTIES_OFFSET + ASF_AUDIO_STREAM_PROPERTIES_SIZE == ASF_HEADER_OBJECT_SIZE_AUDIO,
              "audio header");
static_assert(ASF_FIRST_STREAM_PROPERTIES_OFFSET + ASF_VIDEO_STREAM_PROPERTIES_SIZE == ASF_HEADER_OBJECT_SIZE_VIDEO,
              "video header");
static_assert(ASF_HEADER_OBJECT_SIZE_AUDIO + ASF_VIDEO_STREAM_PROPERTIES_SIZE == ASF_HEADER_OBJECT_SIZE_BOTH,
              "two-stream header");
static_assert(ASF_HEADER_OBJECT_SIZE_AUDIO + ASF_DATA_OBJECT_HEAD_SIZE == ASF_HEADER_SIZE_AUDIO, "header");
static_assert(ASF_HEADER_OBJECT_SIZE_VIDEO + ASF_DATA_OBJECT_HEAD_SIZE == ASF_HEADER_SIZE_VIDEO, "header");
static_assert(ASF_HEADER_OBJECT_SIZE_BOTH + ASF_DATA_OBJECT_HEAD_SIZE == ASF_HEADER_SIZE_BOTH, "header");
static_assert(ASF_HEADER_SIZE_BOTH <= ASF_HEADER_BUFFER_SIZE, "header buffer");
static_assert(ASF_PACKET_SIZE <= ASF_PACKET_BUFFER_SIZE, "packet buffer");
static_assert(ASF_FP_MAX_BITRATE + 4 == ASF_FILE_PROPERTIES_SIZE, "File Properties");

#endif
