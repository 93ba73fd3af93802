// The "avi" record type: a recorder that turns the caller's stream
// descriptions into muxing streams, writes the AVI header at start, hands
// every accepted frame block to the muxer as a video and an audio packet and
// has the indexes written at stop. Output leaves through the recorder's sink,
// by default a file named with setRecordFileName.
#ifndef ZENTAP_AVI_AVI_RECORDER_H
#define ZENTAP_AVI_AVI_RECORDER_H

#include <cstdint>

#include "api/descriptor_sink.h"
#include "api/frame_timeline.h"
#include "api/parameter_sets.h"
#include "api/sink.h"
#include "avi/mux.h"
#include "platform/mutex.h"
#include "zentap.h"

enum { AVI_STREAM_AUDIO = 1, AVI_STREAM_VIDEO = 2 };

enum { AVI_VIDEO_BIT_RATE = 400000 };

struct AviRecorder {
    MuxContext mux;         // first: the recorder is handed to the muxer as this context
    DescriptorFile file;    // descriptor and name of the default sink's file
    PlatformMutex* lock;    // serialises start and frame submission
    int32_t started;        // 1 from a successful start until stop
    int32_t keyFrameSeen;   // 0 after start until the first key-frame block
    int32_t streamFlags;    // AVI_STREAM_AUDIO, AVI_STREAM_VIDEO
    SinkBinding sink;       // never without a sink; the "avi" protocol's priv
    MuxStream* audioStream; // receives audio; null until configured
    MuxStream* videoStream; // receives video; null until configured
    FrameInfo videoFrameInfo;
    FrameTimeline timeline;  // where the accepted blocks lie in time
    uint64_t audioBytes;     // audio bytes written in this recording, silence included
    ParameterSets parameterSets;  // kept from every block given
};

// The CodecId of a caller type code (low 16 bits used); 0 for an unknown one.
CodecId AviFileRecord_codecOf(uint32_t type);

void* AviFileRecord_create();
int32_t AviFileRecord_destroy(void* instance);
int32_t AviFileRecord_setRecordFileName(void* instance, const char* fileName);
void AviFileRecord_setVideoFormat(void* instance, uint32_t videoType, uint32_t width, uint32_t height,
                                  uint32_t frameRate);
void AviFileRecord_setAudioFormat(void* instance, uint32_t audioType, uint32_t channels, uint32_t sampleRate,
                                  uint32_t bitsPerSample, uint32_t bitRate);
void* AviFileRecord_setCallBackFun(void* instance, SinkCallback sink, void* userPointer, uint32_t userValue);
// 1 when recording has begun, else 0.
int32_t AviFileRecord_start(void* instance, int32_t streamMask, const uint16_t* startTime);
// 0; or the first negative sink result met while the trailer was written or
// at SINK_CLOSE (Zentap_stop has no result; the record type's stop has).
int32_t AviFileRecord_stop(void* instance);
// 0; -1 when refused (not recording, waiting for a key frame, null); a
// negative muxer result; or the first negative sink write result met while
// the block was written.
int32_t AviFileRecord_sendOneFrame(void* instance, const void* frameBlock, int32_t length);

// Writes one block's video packet and then its audio packet (when there is
// audio): 0 or the first negative muxer result. Video chunk n plays at
// n / frame rate, so a block whose timestamp lies beyond the next frame slot
// is preceded by empty video chunks for the slots skipped, and audio that a
// dropout left behind the video is brought level with A-law silence.
int32_t AviFileRecord_putOneFrame(AviRecorder* recorder, const uint8_t* video, uint32_t videoLength,
                                  const uint8_t* audio, uint32_t audioLength, uint8_t keyFrame,
                                  uint32_t timestamp, const ParameterSetsInsert* insert = nullptr);

// The default sink: the file named in the recorder (userPointer) through its
// low-level descriptor.
int32_t AviFileRecord_defaultSink(void* userPointer, uint32_t userValue, void* buffer, int32_t length, uint32_t op);

// The "avi" descriptor with the nine operations in slot order.
RecordType* AviFileRecord_recordType();

#endif
