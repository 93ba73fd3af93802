#include "avi/avi_recorder.h"

#include <cstdio>

#include "api/frame_block.h"
#include "avi/alloc_lock.h"
#include "avi/avi_protocol.h"
#include "avi/writer/avi_mux.h"

namespace {

RecordType g_aviRecordType = {
    "avi",
    AviFileRecord_create,
    AviFileRecord_destroy,
    AviFileRecord_setRecordFileName,
    AviFileRecord_setVideoFormat,
    AviFileRecord_setAudioFormat,
    AviFileRecord_setCallBackFun,
    AviFileRecord_start,
    AviFileRecord_stop,
    AviFileRecord_sendOneFrame,
    nullptr,
};

struct TypeCode {
    uint16_t type;
    CodecId codecId;
};

const TypeCode TYPE_CODES[] = {
    {ZENTAP_VIDEO_MPEG4, CID_MPEG4},
    {ZENTAP_VIDEO_H264, CID_H264},
    {ZENTAP_AUDIO_ALAW, CID_ALAW},
};

AviRecorder* recorderOf(void* instance) { return static_cast<AviRecorder*>(instance); }

void installDefaultSink(AviRecorder* recorder) {
    Sink_install(&recorder->sink, AviFileRecord_defaultSink, recorder, 0);
}

// Releases the format's private state (with any index memory left) and the
// streams; the recorder cannot record afterwards.
void releaseMuxState(AviRecorder* recorder) {
    MuxContext* mux = &recorder->mux;
    if (mux->privateData != nullptr) {
        AviMux_releaseIndexes(static_cast<AviMuxState*>(mux->privateData));
        Mux_free(mux->privateData);
        mux->privateData = nullptr;
    }
    for (int32_t i = 0; i < mux->streamCount; ++i) {
        if (mux->streams[i] != nullptr) {
            Mux_free(mux->streams[i]);
            mux->streams[i] = nullptr;
        }
    }
    recorder->audioStream = nullptr;
    recorder->videoStream = nullptr;
}

// Start did not get through: the writer it opened is released. `sinkOpened`
// says whether the sink took SINK_OPEN, in which case it also gets SINK_CLOSE.
void abandonStart(AviRecorder* recorder, bool sinkOpened) {
    ByteWriter* writer = &recorder->mux.writer;
    if (!sinkOpened) writer->protocolContext->priv = nullptr;
    ByteWriter_close(writer);
}

}  // namespace

CodecId AviFileRecord_codecOf(uint32_t type) {
    const uint16_t code = static_cast<uint16_t>(type);
    for (const TypeCode& row : TYPE_CODES) {
        if (row.type == code) return row.codecId;
    }
    return CID_NONE;
}

int32_t AviFileRecord_defaultSink(void* userPointer, uint32_t, void* buffer, int32_t length, uint32_t op) {
    return DescriptorSink_callGathered(&recorderOf(userPointer)->file, buffer, length, op);
}

void* AviFileRecord_create() {
    AviRecorder* recorder = static_cast<AviRecorder*>(Mux_allocZeroed(sizeof(AviRecorder)));
    if (recorder == nullptr) return nullptr;
    recorder->mux.format = Mux_findFormat("avi");
    // Without the format or its private state no header can ever be written.
    if (recorder->mux.format == nullptr || Mux_initPrivate(&recorder->mux) < 0) {
        Mux_free(recorder);
        return nullptr;
    }
    recorder->lock = Platform_createMutex();
    recorder->file.fileDescriptor = -1;
    installDefaultSink(recorder);
    return recorder;
}

int32_t AviFileRecord_destroy(void* instance) {
    AviRecorder* recorder = recorderOf(instance);
    if (recorder == nullptr) return 0;
    AviFileRecord_stop(recorder);
    releaseMuxState(recorder);  // a recorder that never started still holds them
    DescriptorSink_release(&recorder->file);  // a file that got no SINK_CLOSE
    Platform_destroyMutex(recorder->lock);
    Mux_free(recorder);
    return 0;
}

int32_t AviFileRecord_setRecordFileName(void* instance, const char* fileName) {
    AviRecorder* recorder = recorderOf(instance);
    if (recorder == nullptr) return -1;
    return DescriptorSink_setFileName(&recorder->file, fileName);
}

void AviFileRecord_setVideoFormat(void* instance, uint32_t videoType, uint32_t width, uint32_t height,
                                  uint32_t frameRate) {
    AviRecorder* recorder = recorderOf(instance);
    if (recorder == nullptr) return;
    recorder->streamFlags |= AVI_STREAM_VIDEO;
    MuxStream* stream = Mux_newStream(&recorder->mux, 0);
    // The flag stays; putOneFrame writes video only to a stream that exists.
    if (stream == nullptr) return;
    CodecParams& codec = stream->codec;
    codec.mediaType = MEDIA_VIDEO;
    codec.codecId = AviFileRecord_codecOf(videoType);
    codec.width = static_cast<int32_t>(width);
    codec.height = static_cast<int32_t>(height);
    codec.bitRate = AVI_VIDEO_BIT_RATE;
    codec.frameRate = static_cast<uint16_t>(frameRate);
    codec.frameRateBase = 1;
    codec.frameInfo = &recorder->videoFrameInfo;
    recorder->videoStream = stream;
}

void AviFileRecord_setAudioFormat(void* instance, uint32_t audioType, uint32_t channels, uint32_t sampleRate,
                                  uint32_t bitsPerSample, uint32_t bitRate) {
    AviRecorder* recorder = recorderOf(instance);
    if (recorder == nullptr) return;
    MuxStream* stream = Mux_newStream(&recorder->mux, 1);
    if (stream == nullptr) {
        // The host goes on; this call configures no audio.
        std::fputs("Could not alloc stream\n", stderr);
        std::fflush(stderr);
        return;
    }
    recorder->streamFlags |= AVI_STREAM_AUDIO;
    const int32_t channelCount = static_cast<uint16_t>(channels);
    const int32_t rate = static_cast<uint16_t>(sampleRate);
    const int32_t bits = static_cast<uint16_t>(bitsPerSample);
    CodecParams& codec = stream->codec;
    codec.mediaType = MEDIA_AUDIO;
    codec.codecId = AviFileRecord_codecOf(audioType);
    codec.bitRate = static_cast<uint16_t>(bitRate);
    codec.sampleRate = rate;
    codec.channels = channelCount;
    if (CodecId_isPcmFamily(codec.codecId)) {
        codec.bitRate = static_cast<int32_t>(static_cast<uint32_t>(bits) * static_cast<uint32_t>(channelCount) *
                                             static_cast<uint32_t>(rate));
        // The product in 32 bits, taken as signed, then truncated: no signed
        // overflow for any pair of 16-bit arguments.
        codec.blockAlign =
            static_cast<int32_t>(static_cast<uint32_t>(bits) * static_cast<uint32_t>(channelCount)) / 8;
    }
    recorder->audioStream = stream;
}

void* AviFileRecord_setCallBackFun(void* instance, SinkCallback sink, void* userPointer, uint32_t userValue) {
    AviRecorder* recorder = recorderOf(instance);
    if (recorder == nullptr) return nullptr;
    if (sink == nullptr) {
        installDefaultSink(recorder);
    } else {
        Sink_install(&recorder->sink, sink, userPointer, userValue);
    }
    return recorder;
}

int32_t AviFileRecord_start(void* instance, int32_t, const uint16_t*) {
    AviRecorder* recorder = recorderOf(instance);
    if (recorder == nullptr) return 0;
    PlatformMutexGuard guard(recorder->lock);
    // A stopped recorder has given up its streams and private state.
    if (recorder->started || recorder->mux.privateData == nullptr) return 0;

    ByteWriter* writer = &recorder->mux.writer;
    if (ByteWriter_open(writer, AVI_PROTOCOL_URL, PROTO_WRITE) < 0) return 0;
    writer->protocolContext->priv = &recorder->sink;

    if (Sink_call(recorder->sink, nullptr, 0, SINK_OPEN) == -1) {
        abandonStart(recorder, false);
        return 0;
    }
    if (Mux_writeHeader(&recorder->mux) < 0) {
        abandonStart(recorder, true);
        return 0;
    }
    // Frames report only what goes wrong while they are written.
    ByteWriter_takeWriteError(writer);
    recorder->started = 1;
    recorder->keyFrameSeen = 0;
    return 1;
}

int32_t AviFileRecord_stop(void* instance) {
    AviRecorder* recorder = recorderOf(instance);
    if (recorder == nullptr || !recorder->started) return 0;
    recorder->started = 0;
    ByteWriter* writer = &recorder->mux.writer;
    // Whatever is left to report: a write of the trailer that failed, or one
    // of bytes the sink held until its close (the default sink gathers).
    ByteWriter_takeWriteError(writer);
    recorder->mux.format->writeTrailer(&recorder->mux);
    const int32_t writeError = ByteWriter_takeWriteError(writer);
    releaseMuxState(recorder);
    const int32_t closed = ByteWriter_close(writer);
    if (writeError < 0) return writeError;
    return closed < 0 ? closed : 0;
}

int32_t AviFileRecord_sendOneFrame(void* instance, const void* frameBlock, int32_t length) {
    AviRecorder* recorder = recorderOf(instance);
    if (recorder == nullptr || frameBlock == nullptr) return -1;
    const int32_t checked = FrameBlock_check(frameBlock, length);
    if (checked < 0) return checked;
    PlatformMutexGuard guard(recorder->lock);
    if (!recorder->started) return -1;
    const FrameBlockView block = FrameBlock_parse(frameBlock);
    if (!recorder->keyFrameSeen) {
        if (block.keyFrameFlag == 0) return -1;
        recorder->keyFrameSeen = 1;
    }
    ByteWriter* writer = &recorder->mux.writer;
    ByteWriter_takeWriteError(writer);
    const int32_t result = AviFileRecord_putOneFrame(recorder, block.video, block.videoLength, block.audio,
                                                     block.audioLength, block.keyFrameFlag);
    const int32_t writeError = ByteWriter_takeWriteError(writer);
    return writeError < 0 ? writeError : result;
}

int32_t AviFileRecord_putOneFrame(AviRecorder* recorder, const uint8_t* video, uint32_t videoLength,
                                  const uint8_t* audio, uint32_t audioLength, uint8_t keyFrame) {
    if ((recorder->streamFlags & AVI_STREAM_VIDEO) && recorder->videoStream != nullptr) {
        recorder->videoFrameInfo.keyFrame = keyFrame != 0 ? 1 : 0;
        const int32_t result = Mux_writeFrame(&recorder->mux, recorder->videoStream->index, video,
                                              static_cast<int32_t>(videoLength));
        if (result < 0) return result;
    }
    if ((recorder->streamFlags & AVI_STREAM_AUDIO) && recorder->audioStream != nullptr && audioLength != 0) {
        const int32_t result = Mux_writeFrame(&recorder->mux, recorder->audioStream->index, audio,
                                              static_cast<int32_t>(audioLength));
        if (result < 0) return result;
    }
    return 0;
}

RecordType* AviFileRecord_recordType() { return &g_aviRecordType; }
