#include "asf/asf_header_objects.h"

#include <cstring>

#include "asf/asf_block_writer.h"
#include "asf/asf_recorder.h"
#include "platform/clock.h"

namespace {

// The caller's type codes: 1 MPEG-4 Part 2 ("MP4S"), 2 H.264 ("H264"), 3
// G.711 A-law (WAVE format tag 6).
constexpr uint8_t kMp4sFourCc[4] = {'M', 'P', '4', 'S'};
constexpr uint8_t kH264FourCc[4] = {'H', '2', '6', '4'};
constexpr uint16_t kVideoTypeMpeg4 = 1;
constexpr uint16_t kVideoTypeH264 = 2;
constexpr uint16_t kAudioTypeAlaw = 3;
constexpr uint16_t kAlawFormatTag = 0x0006;
constexpr uint16_t kAlawSampleBits = 8;  // an A-law sample is one byte
// Average bytes per second inside the audio Stream Properties.
constexpr uint32_t kAudioByteRateOffset = ASF_STREAM_PROPERTIES_COMMON_SIZE + 8;
// Audio Spread data: span 255, virtual packet 255, virtual chunk 65280,
// one silence byte 0.
constexpr uint8_t kAudioSpreadData[ASF_AUDIO_ERROR_CORRECTION_SIZE] = {0xFF, 0xFF, 0x00, 0x00, 0xFF,
                                                                       0xFF, 0x01, 0x00, 0x00};

// Object ID and Object Size, the first 24 bytes of every object.
void objectHead(AsfBlockWriter& w, const AsfGuid& id, uint64_t size) {
    w.guid(id);
    w.u64(size);
}

void streamPropertiesCommon(AsfBlockWriter& w, uint32_t objectSize, const AsfGuid& streamType,
                            const AsfGuid& errorCorrection, uint32_t typeSpecificLength,
                            uint32_t errorCorrectionLength, uint16_t streamNumber) {
    objectHead(w, ASF_Stream_Properties_Object, objectSize);
    w.guid(streamType);
    w.guid(errorCorrection);
    w.u64(0);  // Time Offset
    w.u32(typeSpecificLength);
    w.u32(errorCorrectionLength);
    w.u16(streamNumber);  // Flags: stream number, not encrypted
    w.u32(0);             // Reserved
}

}  // namespace

uint32_t AsfHeader_buildHeaderObjectHead(uint8_t* block) {
    AsfBlockWriter w{block, 0};
    objectHead(w, ASF_Header_Object, 0);  // size set by the assembly
    w.u32(0);                             // Number of Header Objects, set by the assembly
    w.u8(0x01);
    w.u8(0x02);
    return w.position;
}

uint32_t AsfHeader_buildContentDescription(uint8_t* block) {
    constexpr uint16_t kTitle = 40, kAuthor = 40, kCopyright = 60, kDescription = 100;
    AsfBlockWriter w{block, 0};
    objectHead(w, ASF_Content_Description_Object, ASF_CONTENT_DESCRIPTION_SIZE);
    w.u16(kTitle);
    w.u16(kAuthor);
    w.u16(kCopyright);
    w.u16(kDescription);
    w.u16(0);  // Rating Length
    w.zeros(kTitle + kAuthor + kCopyright + kDescription);
    return w.position;
}

uint32_t AsfHeader_buildHeaderExtension(uint8_t* block) {
    AsfBlockWriter w{block, 0};
    objectHead(w, ASF_Header_Extension_Object, ASF_HEADER_EXTENSION_SIZE);
    w.guid(ASF_Reserved_1);
    w.u16(6);  // Reserved Field 2
    w.u32(0);  // Header Extension Data Size
    return w.position;
}

uint32_t AsfHeader_buildAudioStreamProperties(uint8_t* block, uint16_t audioType, uint16_t channels,
                                              uint16_t sampleRate, uint16_t /*bitsPerSample*/, uint16_t bitRate) {
    AsfBlockWriter w{block, 0};
    streamPropertiesCommon(w, ASF_AUDIO_STREAM_PROPERTIES_SIZE, ASF_Audio_Media, ASF_Audio_Spread,
                           ASF_AUDIO_TYPE_SPECIFIC_SIZE, ASF_AUDIO_ERROR_CORRECTION_SIZE, ASF_STREAM_AUDIO);
    // Wave format header. A-law is sample-based: its byte rate and block
    // alignment follow from the sample format, which the 16-bit bit-rate
    // argument could not even hold for two channels. A sample is one byte
    // whatever bits per sample are declared (they are not used): fewer would
    // give blocks of 0 bytes and a byte rate of 0, more a byte rate that
    // plays the audio too fast.
    if (audioType == kAudioTypeAlaw) {
        const uint16_t bits = kAlawSampleBits;
        const uint32_t blockAlign = static_cast<uint32_t>(channels) * bits / 8u;
        w.u16(kAlawFormatTag);
        w.u16(channels);
        w.u32(sampleRate);
        w.u32(sampleRate * blockAlign);  // average bytes per second
        w.u16(static_cast<uint16_t>(blockAlign));
        w.u16(bits);
    } else {
        w.u16(0);  // no format tag
        w.u16(channels);
        w.u32(sampleRate);
        w.u32(bitRate);  // average bytes per second, stored as given
        w.u16(1);        // block alignment
        w.u16(0);        // bits per sample
    }
    w.u16(12);  // extra size
    // MPEG Layer-3 extension, written whatever the format tag.
    w.u16(1);     // wID
    w.u32(2);     // fdwFlags
    w.u16(417);   // nBlockSize
    w.u16(1);     // nFramesPerBlock
    w.u16(1393);  // nCodecDelay
    w.bytes(kAudioSpreadData, sizeof kAudioSpreadData);
    return w.position;
}

uint32_t AsfHeader_buildVideoStreamProperties(uint8_t* block, uint16_t videoType, uint32_t width,
                                              uint32_t height) {
    constexpr uint32_t kBitmapHeaderSize = 40;
    AsfBlockWriter w{block, 0};
    streamPropertiesCommon(w, ASF_VIDEO_STREAM_PROPERTIES_SIZE, ASF_Video_Media, ASF_No_Error_Correction,
                           ASF_VIDEO_TYPE_SPECIFIC_SIZE, 0, ASF_STREAM_VIDEO);
    w.u32(width);   // Encoded Image Width
    w.u32(height);  // Encoded Image Height
    w.u8(2);        // Reserved Flags
    w.u16(kBitmapHeaderSize);  // Format Data Size
    w.u32(kBitmapHeaderSize);
    w.u32(width);
    w.u32(height);
    w.u16(1);   // planes
    w.u16(24);  // bit count
    if (videoType == kVideoTypeMpeg4) {
        w.bytes(kMp4sFourCc, sizeof kMp4sFourCc);
    } else if (videoType == kVideoTypeH264) {
        w.bytes(kH264FourCc, sizeof kH264FourCc);
    } else {
        w.u32(0);
    }
    w.u32(width * height * 3u);  // image size, modulo 2^32
    w.zeros(16);                 // pixels per metre (2), colours used, colours important
    return w.position;
}

uint32_t AsfHeader_audioByteRate(const uint8_t* audioStreamProperties) {
    return Bytes_getLe32(audioStreamProperties + kAudioByteRateOffset);
}

uint64_t AsfFileRecord_lastFrameTicks(const AsfRecorder* recorder) {
    constexpr uint64_t kTicksPerSecond = 1000 * ASF_TICKS_PER_MS;
    if (recorder->streamMask & ASF_STREAM_VIDEO) {
        return recorder->frameRate == 0 ? 0 : kTicksPerSecond / recorder->frameRate;
    }
    const uint32_t byteRate = AsfHeader_audioByteRate(recorder->audioStreamProperties);
    return byteRate == 0 ? 0 : recorder->lastAudioLength * kTicksPerSecond / byteRate;
}

uint32_t AsfHeader_headerObjectSize(uint32_t streamMask) {
    switch (streamMask) {
        case ASF_STREAM_AUDIO: return ASF_HEADER_OBJECT_SIZE_AUDIO;
        case ASF_STREAM_VIDEO: return ASF_HEADER_OBJECT_SIZE_VIDEO;
        case ASF_STREAM_AUDIO | ASF_STREAM_VIDEO: return ASF_HEADER_OBJECT_SIZE_BOTH;
        default: return 0;
    }
}

uint32_t AsfFileRecord_refreshFileProperties(AsfRecorder* recorder) {
    AsfBlockWriter w{recorder->fileProperties, 0};
    objectHead(w, ASF_File_Properties_Object, ASF_FILE_PROPERTIES_SIZE);
    w.guid(ASF_FILE_ID);
    w.u64(0);                        // File Size
    w.u64(Platform_utcFileTime());   // Creation Date
    w.u64(recorder->packets);        // Data Packets Count (the placeholder at start)
    w.u64(0);                        // Play Duration
    w.u64(0);                        // Send Duration
    w.u64(recorder->preroll);        // Preroll
    w.u32(ASF_FILE_FLAG_BROADCAST);  // Flags
    w.u32(recorder->packetSize);     // Minimum Data Packet Size
    w.u32(recorder->packetSize);     // Maximum Data Packet Size
    w.u32(0);                        // Maximum Bitrate
    return w.position;
}

void AsfFileRecord_finaliseFileProperties(AsfRecorder* recorder, uint32_t indexLength) {
    uint8_t* fp = recorder->fileProperties;
    const uint32_t duration = static_cast<uint32_t>(recorder->timeline.end);  // modulo 2^32
    const uint64_t dataObjectSize = static_cast<uint64_t>(recorder->packetSize) * recorder->packets +
                                    ASF_DATA_OBJECT_HEAD_SIZE;
    const uint64_t fileSize = AsfHeader_headerObjectSize(recorder->streamMask) + dataObjectSize + indexLength;
    Bytes_putLe64(fp + ASF_FP_FILE_SIZE, fileSize);
    Bytes_putLe64(fp + ASF_FP_DATA_PACKETS, recorder->packets);
    // To the end of the last frame's display time, or of the last audio
    // when that ends later.
    const uint64_t videoEnd =
        static_cast<uint64_t>(static_cast<uint32_t>(recorder->preroll + duration)) * ASF_TICKS_PER_MS +
        AsfFileRecord_lastFrameTicks(recorder);
    const uint64_t audioEnd = uint64_t{recorder->preroll} * ASF_TICKS_PER_MS + recorder->audioEndTicks;
    Bytes_putLe64(fp + ASF_FP_PLAY_DURATION, audioEnd > videoEnd ? audioEnd : videoEnd);
    Bytes_putLe64(fp + ASF_FP_SEND_DURATION, static_cast<uint64_t>(duration) * ASF_TICKS_PER_MS);
    Bytes_putLe64(fp + ASF_FP_PREROLL, recorder->preroll);
    Bytes_putLe32(fp + ASF_FP_FLAGS, ASF_FILE_FLAG_SEEKABLE);
    // Bytes per millisecond times 8000 is bits per second.
    const uint32_t maxBitrate = duration == 0 ? 0 : static_cast<uint32_t>((fileSize / duration) * 8000u);
    Bytes_putLe32(fp + ASF_FP_MAX_BITRATE, maxBitrate);
}

int32_t AsfFileRecord_buildHeader(AsfRecorder* recorder) {
    uint8_t* header = recorder->header;
    uint32_t length = ASF_CONTENT_DESCRIPTION_OFFSET;
    auto append = [&](const uint8_t* block, uint32_t size) {
        std::memcpy(header + length, block, size);
        length += size;
    };
    uint32_t objectCount = 0;
    uint32_t expectedHeaderObject = AsfHeader_headerObjectSize(recorder->streamMask);
    if (expectedHeaderObject == 0) return -1;

    append(recorder->contentDescription, ASF_CONTENT_DESCRIPTION_SIZE);
    append(recorder->fileProperties, ASF_FILE_PROPERTIES_SIZE);
    append(recorder->headerExtension, ASF_HEADER_EXTENSION_SIZE);
    objectCount = 3;
    if (recorder->streamMask & ASF_STREAM_AUDIO) {
        append(recorder->audioStreamProperties, ASF_AUDIO_STREAM_PROPERTIES_SIZE);
        ++objectCount;
    }
    if (recorder->streamMask & ASF_STREAM_VIDEO) {
        append(recorder->videoStreamProperties, ASF_VIDEO_STREAM_PROPERTIES_SIZE);
        ++objectCount;
    }
    if (length != expectedHeaderObject) return -1;

    uint8_t* head = recorder->headerObjectHead;
    Bytes_putLe64(head + 16, length);
    Bytes_putLe32(head + 24, objectCount);
    std::memcpy(header, head, ASF_HEADER_OBJECT_HEAD_SIZE);

    AsfBlockWriter w{recorder->dataObjectHead, 0};
    objectHead(w, ASF_Data_Object,
               static_cast<uint64_t>(recorder->packetSize) * recorder->packets + ASF_DATA_OBJECT_HEAD_SIZE);
    w.guid(ASF_FILE_ID);
    w.u64(recorder->packets);  // Total Data Packets
    w.u8(0x01);                // Reserved 0x0101
    w.u8(0x01);
    if (w.position != ASF_DATA_OBJECT_HEAD_SIZE) return -1;
    append(recorder->dataObjectHead, ASF_DATA_OBJECT_HEAD_SIZE);

    recorder->headerLength = length;
    return 0;
}
