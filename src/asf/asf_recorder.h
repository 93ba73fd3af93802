// The "asf" recorder instance and its nine operations. The instance is one
// allocation made by create: the header buffer and every prebuilt header
// block live inside it. A packet buffer is allocated only for a sink that
// lends no room to assemble packets in; during a recording only the Simple
// Index buffer is allocated.
#ifndef ZENTAP_ASF_RECORDER_H
#define ZENTAP_ASF_RECORDER_H

#include <cstdint>

#include "api/file_record.h"
#include "api/frame_timeline.h"
#include "api/parameter_sets.h"
#include "api/sink.h"
#include "asf/asf_format.h"
#include "platform/event.h"
#include "platform/mutex.h"

// State of the open data packet.
struct AsfPacketState {
    uint32_t fillPosition;       // bytes used in the open packet; 0: no packet open
    uint8_t payloadCount;        // payloads in the open packet
    uint8_t header[ASF_PACKET_HEADER_SIZE];  // header of the open packet
    uint32_t mediaObjectOffset;  // bytes of the current media object already carried
};

// The Simple Index being collected. Entry k covers presentation time k seconds
// (preroll included) and names the latest video key frame presented by then;
// entries before the first key frame name the first key frame. Past the
// entries written, the entries up to keyFrom name the earlier key frame and
// those from keyFrom on the latest one. They are written only as far as a
// later key frame or stop needs them, so that a key frame stamped far ahead
// costs nothing until the recording reaches its time.
struct AsfIndexState {
    uint8_t* buffer;         // Simple Index Object: 56-byte head, then entries; null when none
    uint32_t length;         // bytes in use (56 + 6 x entries), 0 when there is no buffer
    uint32_t capacity;       // bytes allocated
    bool haveKeyFrame;       // a key frame is the current entry source
    bool lost;               // growing failed: no index for this recording
    uint32_t keyPacket;      // packet number of the latest key frame
    uint16_t keyCount;       // packets over which it is spread
    uint32_t keyFrom;        // first entry that the latest key frame names
    uint32_t earlierPacket;  // the key frame named by the unwritten entries before keyFrom
    uint16_t earlierCount;
};

struct AsfRecorder {
    FileRecordHead head;  // must come first: the file-name operation and the default sink use it
    SinkBinding sink;
    uint8_t header[ASF_HEADER_BUFFER_SIZE];
    uint32_t headerLength;
    uint32_t firstTimestamp;    // of the first accepted block
    uint32_t lastTimestamp;     // of the latest accepted block
    FrameTimeline timeline;     // where the accepted blocks lie, from the first one on
    uint32_t frameRate;         // video frames per second, 0 when unknown
    uint32_t lastAudioLength;   // audio bytes of the latest accepted block
    uint64_t audioEndTicks;     // where the latest block's audio ends, from the first block on
    uint32_t preroll;
    uint64_t packets;
    uint32_t packetSize;
    uint32_t streamMask;
    AsfPacketState packet;
    uint32_t presentationTime;  // of the frame being placed, milliseconds
    int32_t placementResult;    // first failed packet write while placing the current block
    // The error that ended this recording's output: a write that failed or
    // fell short, or a refused seek. From then on nothing but SINK_CLOSE
    // goes to the sink, so that no byte lands at a wrong place. 0 while the
    // output has every byte.
    int32_t outputError;
    uint8_t dataObjectHead[ASF_DATA_OBJECT_HEAD_SIZE];
    uint8_t headerObjectHead[ASF_HEADER_OBJECT_HEAD_SIZE];
    uint8_t fileProperties[ASF_FILE_PROPERTIES_SIZE];
    uint8_t videoStreamProperties[ASF_VIDEO_STREAM_PROPERTIES_SIZE];
    uint8_t audioStreamProperties[ASF_AUDIO_STREAM_PROPERTIES_SIZE];
    uint8_t headerExtension[ASF_HEADER_EXTENSION_SIZE];
    uint8_t contentDescription[ASF_CONTENT_DESCRIPTION_SIZE];
    AsfIndexState index;
    bool keyFrameSeen;
    ParameterSets parameterSets;  // kept from every block given
    PictureOrder pictureOrder;    // of the recording's H.264 pictures
    // While a recording's first key frame is placed with the kept parameter
    // sets it lacked: what goes in (the payloads copy from it), else null.
    const ParameterSetsInsert* insertion;
    const uint8_t* insertionVideo;
    uint8_t audioObjectNumber;
    uint8_t videoObjectNumber;
    PlatformEvent recording;  // set while recording
    PlatformMutex* lock;      // serialises frame placement, stop and the start that ends a recording
    // Where the open packet is assembled: the packet buffer, or with the
    // default sink a place in the sink's own buffer, so that its bytes are
    // copied once on their way to the file. Set when a packet opens.
    uint8_t* packetBytes;
    // ASF_PACKET_SIZE bytes for a sink that lends no room (a caller's sink,
    // or a file output without a buffer), taken when such a sink is first to
    // be recorded into and kept until destroy; null until then, so that a
    // recorder writing into its file holds no packet of its own.
    uint8_t* packetBuffer;
};

void* AsfFileRecord_create();
int32_t AsfFileRecord_destroy(void* recorder);
void AsfFileRecord_setVideoFormat(void* recorder, uint32_t videoType, uint32_t width, uint32_t height,
                                  uint32_t frameRate);
void AsfFileRecord_setAudioFormat(void* recorder, uint32_t audioType, uint32_t channels, uint32_t sampleRate,
                                  uint32_t bitsPerSample, uint32_t bitRate);
void* AsfFileRecord_setCallBackFun(void* recorder, SinkCallback sink, void* userPointer, uint32_t userValue);
int32_t AsfFileRecord_start(void* recorder, int32_t streamMask, const uint16_t* startTime);
int32_t AsfFileRecord_stop(void* recorder);
int32_t AsfFileRecord_sendOneFrame(void* recorder, const void* frameBlock, int32_t length);

// Hands bytes to the sink unless the output is already lost. A negative
// result, or a positive count below `length`, loses the output. Returns 0 or
// the error that lost it.
int32_t AsfFileRecord_write(AsfRecorder* recorder, const void* bytes, uint32_t length);

// Clears the per-recording state: timestamps, placeholder packet count, packet
// state, media-object numbers and the index.
void AsfFileRecord_reset(AsfRecorder* recorder);

#endif
