#include "asf/asf_packetizer.h"

#include <cstring>

#include "api/asf_default_sink.h"
#include "api/parameter_sets.h"
#include "asf/asf_header_objects.h"
#include "asf/asf_recorder.h"
#include "asf/asf_simple_index.h"
#include "platform/byte_order.h"

namespace {

// Packet header fields.
enum : uint32_t { kPaddingLength = 5, kSendTime = 7, kDuration = 11, kPayloadFlags = 13 };
constexpr uint8_t kErrorCorrectionFlags = 0x82;  // 2 bytes of error-correction data follow
constexpr uint8_t kLengthTypeFlags = 0x11;       // multiple payloads, 16-bit Padding Length
constexpr uint8_t kPropertyFlags = 0x5D;         // 8-bit replicated length, 32-bit offset, 8-bit numbers
constexpr uint8_t kMultiplePayloadFlags = 0x80;  // 16-bit payload lengths; the low 6 bits count payloads
constexpr uint8_t kKeyFrameBit = 0x80;
constexpr uint8_t kReplicatedDataLength = 8;
constexpr uint32_t kCloseWhenLeft = ASF_PAYLOAD_HEADER_SIZE;  // no room for one more byte of payload

// The step a frame takes across a clock jump: one video frame interval, or
// for audio alone the duration of the previous block's audio.
uint32_t frameIntervalMs(const AsfRecorder* r) {
    // Adding half the rate rounds to the nearest millisecond: at 15 frames per second, 1007 / 15
    // gives 67, where plain division would give 66.
    if (r->streamMask & ASF_STREAM_VIDEO) return r->frameRate == 0 ? 0 : (1000u + r->frameRate / 2) / r->frameRate;
    const uint32_t byteRate = AsfHeader_audioByteRate(r->audioStreamProperties);
    // The product is 64-bit so that a long block cannot overflow it; 320 bytes at 8000 bytes per
    // second give 40 ms.
    return byteRate == 0 ? 0 : static_cast<uint32_t>(uint64_t{r->lastAudioLength} * 1000u / byteRate);
}

// The default sink lends a place in its buffer; any other sink gets the
// packet from the packet buffer, which start (or the installing of such a
// sink while recording) has taken.
static_assert(static_cast<int>(ASF_PACKET_SIZE) <= static_cast<int>(ASF_STREAM_SPARE_SIZE),
              "the sink's spare room holds any packet");
uint8_t* packetSpace(AsfRecorder* r) {
    FileOutput* out = Sink_fileOutput(r->sink);
    uint8_t* space = out != nullptr ? FileOutput_space(out, r->packetSize) : nullptr;
    return space != nullptr ? space : r->packetBuffer;
}

// The open packet's header and padding as they would be if it ended now.
void completeImage(AsfRecorder* r) {
    const uint32_t remaining = r->packetSize - r->packet.fillPosition;
    uint8_t* h = r->packet.header;
    Bytes_putLe16(h + kPaddingLength, static_cast<uint16_t>(remaining));
    h[kPayloadFlags] = static_cast<uint8_t>(kMultiplePayloadFlags + r->packet.payloadCount);
    std::memcpy(r->packetBytes, h, ASF_PACKET_HEADER_SIZE);
    std::memset(r->packetBytes + r->packet.fillPosition, 0, remaining);
}

void openPacket(AsfRecorder* r) {
    const uint32_t elapsed = static_cast<uint32_t>(r->timeline.position);
    // Clamped at 0, because the unsigned subtraction would wrap for frames placed before the
    // preroll has elapsed.
    const uint32_t sendTime = elapsed > r->preroll ? elapsed - r->preroll : 0;
    uint8_t* h = r->packet.header;
    h[0] = kErrorCorrectionFlags;
    h[1] = 0;
    h[2] = 0;
    h[3] = kLengthTypeFlags;
    h[4] = kPropertyFlags;
    Bytes_putLe16(h + kPaddingLength, 0);
    Bytes_putLe32(h + kSendTime, sendTime);
    Bytes_putLe16(h + kDuration, ASF_PACKET_DURATION);
    h[kPayloadFlags] = kMultiplePayloadFlags;
    r->packet.payloadCount = 0;
    r->packetBytes = packetSpace(r);
    std::memcpy(r->packetBytes, h, ASF_PACKET_HEADER_SIZE);
    r->packet.fillPosition = ASF_PACKET_HEADER_SIZE;
}

}  // namespace

void AsfFileRecord_closePacket(AsfRecorder* r) {
    completeImage(r);
    const int32_t result = AsfFileRecord_write(r, r->packetBytes, r->packetSize);
    if (result < 0 && r->placementResult == 0) r->placementResult = result;
    ++r->packets;
    r->packet.fillPosition = 0;
    r->packet.payloadCount = 0;
}

void AsfFileRecord_putPayload(AsfRecorder* r, uint32_t chunkLength, uint32_t mediaObjectSize,
                              const uint8_t* source, uint32_t streamNumber, bool keyFrame) {
    if (r->packet.fillPosition == 0) openPacket(r);
    ++r->packet.payloadCount;

    uint8_t streamByte = static_cast<uint8_t>(streamNumber);
    if (streamNumber == ASF_STREAM_AUDIO || keyFrame) streamByte |= kKeyFrameBit;
    const uint8_t objectNumber = streamNumber == ASF_STREAM_AUDIO ? r->audioObjectNumber : r->videoObjectNumber;
    const uint32_t offset = r->packet.mediaObjectOffset;
    r->packet.mediaObjectOffset = offset + chunkLength == mediaObjectSize ? 0 : offset + chunkLength;

    uint8_t* p = r->packetBytes + r->packet.fillPosition;
    p[0] = streamByte;
    p[1] = objectNumber;
    Bytes_putLe32(p + 2, offset);
    p[6] = kReplicatedDataLength;
    Bytes_putLe32(p + 7, mediaObjectSize);
    Bytes_putLe32(p + 11, r->presentationTime);
    Bytes_putLe16(p + 15, static_cast<uint16_t>(chunkLength));
    if (source != nullptr) {
        std::memcpy(p + ASF_PAYLOAD_HEADER_SIZE, source, chunkLength);
    } else {
        ParameterSets_copy(*r->insertion, r->insertionVideo, offset, p + ASF_PAYLOAD_HEADER_SIZE, chunkLength);
    }
    r->packet.fillPosition += ASF_PAYLOAD_HEADER_SIZE + chunkLength;

    if (r->packetSize - r->packet.fillPosition <= kCloseWhenLeft || r->packet.payloadCount >= ASF_MAX_PAYLOADS) {
        AsfFileRecord_closePacket(r);
    }
}

void AsfFileRecord_putStreamData(AsfRecorder* r, const uint8_t* data, uint32_t length, uint32_t streamNumber,
                                 bool keyFrame) {
    const uint32_t startPacket = static_cast<uint32_t>(r->packets);
    uint32_t payloads = 0;
    uint32_t left = length;
    while (left > 0) {
        const uint32_t room = r->packet.fillPosition == 0
                                  ? ASF_FIRST_PAYLOAD_ROOM
                                  : r->packetSize - r->packet.fillPosition - ASF_PAYLOAD_HEADER_SIZE;
        const uint32_t chunk = room < left ? room : left;
        AsfFileRecord_putPayload(r, chunk, length, data, streamNumber, keyFrame);
        if (data != nullptr) data += chunk;
        left -= chunk;
        ++payloads;
    }
    // A key frame without bytes is not in the file and cannot be a seek target.
    if (streamNumber == ASF_STREAM_VIDEO && keyFrame && payloads > 0) {
        if (!AsfFileRecord_addIndexEntry(r, startPacket, payloads, r->presentationTime) && r->placementResult == 0) {
            r->placementResult = ZENTAP_ERR_NO_INDEX_MEMORY;  // the block is in the file; its index entry is not
        }
    }
}

int32_t AsfFileRecord_keepTimeBound(AsfRecorder* r, uint32_t timestamp) {
    FileOutput* out = Sink_fileOutput(r->sink);
    const bool packetOpen = r->packet.fillPosition > 0;
    if (out == nullptr || !FileOutput_isDue(out, timestamp, packetOpen)) return 0;
    // A packet open in the sink's buffer goes too, as a whole packet that
    // ends now: a file cut at any moment then ends with whole packets. It
    // is written again in its place when it fills.
    uint32_t provisional = 0;
    if (packetOpen && r->packetBytes == FileOutput_space(out, r->packetSize)) {
        completeImage(r);
        provisional = r->packetSize;
    }
    const int32_t result = FileOutput_writeHeld(out, provisional);
    if (result < 0) r->outputError = result;
    return result;
}

int32_t AsfFileRecord_putOneFrame(AsfRecorder* r, const uint8_t* video, uint32_t videoLength,
                                  const uint8_t* audio, uint32_t audioLength, uint32_t timestamp, bool keyFrame) {
    PlatformMutexGuard guard(r->lock);
    // Parameter sets are kept from every block, also from those dropped.
    const FrameHeaders headers =
        videoLength > 0 ? ParameterSets_take(&r->parameterSets, video, videoLength) : FrameHeaders{};
    if (!Platform_isEventSet(&r->recording)) return 0;  // stop finished the file meanwhile
    ParameterSetsInsert insert{};
    if (!r->keyFrameSeen) {
        if (!keyFrame) return 0;  // waiting for the first key frame
        r->keyFrameSeen = true;
        if (videoLength > 0) insert = ParameterSets_missing(&r->parameterSets, headers);
    }
    if (r->outputError != 0) return r->outputError;  // the output takes no more bytes
    if (AsfFileRecord_keepTimeBound(r, timestamp) != 0) return r->outputError;
    if (!r->timeline.started) r->firstTimestamp = timestamp;
    r->lastTimestamp = timestamp;
    const uint64_t position = FrameTimeline_place(&r->timeline, timestamp, frameIntervalMs(r));
    r->lastAudioLength = audioLength;
    const uint32_t presentation = static_cast<uint32_t>(position + r->preroll);  // modulo 2^32
    if (videoLength > 0) ++r->videoObjectNumber;
    if (audioLength > 0) ++r->audioObjectNumber;
    r->placementResult = 0;
    if (r->streamMask & ASF_STREAM_VIDEO) {
        // The timestamp is the decoding time; a reordered picture is
        // presented that many frame intervals later (or earlier).
        const int32_t reorder =
            videoLength > 0 ? PictureOrder_place(&r->pictureOrder, &r->parameterSets, headers, video, videoLength) : 0;
        const int64_t shift =
            r->frameRate == 0 ? 0 : (int64_t{reorder} * 2000 / r->frameRate + (reorder < 0 ? -1 : 1)) / 2;
        r->presentationTime = static_cast<uint32_t>(static_cast<int64_t>(presentation) + shift);
        if (insert.length > 0) {
            r->insertion = &insert;
            r->insertionVideo = video;
            AsfFileRecord_putStreamData(r, nullptr, videoLength + insert.length, ASF_STREAM_VIDEO, keyFrame);
            r->insertion = nullptr;
        } else {
            AsfFileRecord_putStreamData(r, video, videoLength, ASF_STREAM_VIDEO, keyFrame);
        }
    }
    r->presentationTime = presentation;
    if (r->streamMask & ASF_STREAM_AUDIO) {
        AsfFileRecord_putStreamData(r, audio, audioLength, ASF_STREAM_AUDIO, keyFrame);
        const uint32_t byteRate = AsfHeader_audioByteRate(r->audioStreamProperties);
        if (audioLength > 0 && byteRate > 0) {
            r->audioEndTicks =
                position * ASF_TICKS_PER_MS + uint64_t{audioLength} * 1000u * ASF_TICKS_PER_MS / byteRate;
        }
    }
    return r->placementResult;
}
