#include "avi/avi_recorder.h"

#include <cstdio>

#include "api/frame_block.h"
#include "api/stop_report.h"
#include "avi/alloc_lock.h"
#include "avi/avi_protocol.h"
#include "avi/writer/avi_mux.h"
#include "platform/created_file.h"
#include "platform/error_keeper.h"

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

FileOutput* defaultSinkOutput(void* userPointer) {
    FileOutput* out = &recorderOf(userPointer)->file.output;
    return FileOutput_isOpen(out) ? out : nullptr;
}

const SinkOffers kDefaultSinkOffers = {defaultSinkOutput};

void installDefaultSink(AviRecorder* recorder) {
    Sink_install(&recorder->sink, AviFileRecord_defaultSink, recorder, 0, &kDefaultSinkOffers);
}

// Before a block of stream time `timestamp`: when the sink's file output
// holds bytes (or the writer bytes of its own) that have waited the
// output's time bound, they are written out. 0, or the error that lost the
// output (the writer's output is then lost too).
int32_t keepTimeBound(AviRecorder* recorder, uint32_t timestamp) {
    FileOutput* out = Sink_fileOutput(recorder->sink);
    ByteWriter* writer = &recorder->mux.writer;
    const bool writerHolds = writer->cursor > writer->buffer || writer->bufferHigh > writer->buffer;
    if (out == nullptr || !FileOutput_isDue(out, timestamp, writerHolds)) return 0;
    ByteWriter_flush(writer);
    const int32_t handed = ByteWriter_takeWriteError(writer);
    const int32_t result = handed < 0 ? handed : FileOutput_writeHeld(out, 0);
    if (result < 0) ByteWriter_loseOutput(writer, result);
    return result;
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

// Everything the recorder owns goes with it: streams and private state,
// a file that got no SINK_CLOSE, the lock.
void releaseRecorder(AviRecorder* recorder) {
    releaseMuxState(recorder);
    DescriptorSink_release(&recorder->file);
    Platform_destroyMutex(recorder->lock);
    Mux_free(recorder);
}

// The state of one recording, cleared when a start gets through: the next
// block taken is the first key frame, at the start of the timeline, with no
// audio written yet.
void resetRecording(AviRecorder* recorder) {
    recorder->keyFrameSeen = 0;
    ParameterSets_newRecording(&recorder->parameterSets);
    FrameTimeline_reset(&recorder->timeline);
    recorder->audioBytes = 0;
}

// Start did not get through: the writer it opened is released. `sinkOpened`
// says whether the sink took SINK_OPEN, in which case it also gets SINK_CLOSE.
void abandonStart(AviRecorder* recorder, bool sinkOpened) {
    ByteWriter* writer = &recorder->mux.writer;
    if (!sinkOpened) AviProtocol_bindSink(writer, nullptr);
    ByteWriter_close(writer);
}

// One frame interval in milliseconds, the step across a clock jump; 0 when
// the frame rate is unknown.
uint32_t frameIntervalMs(const MuxStream* videoStream) {
    if (videoStream == nullptr || videoStream->codec.frameRate <= 0) return 0;
    const uint64_t rate = static_cast<uint64_t>(videoStream->codec.frameRate);
    const uint64_t base = static_cast<uint64_t>(videoStream->codec.frameRateBase > 0 ? videoStream->codec.frameRateBase : 1);
    return static_cast<uint32_t>((1000u * base + rate / 2) / rate);
}

// Writes empty, non-key video chunks until the next chunk is the frame slot
// of `position` (milliseconds), the slot nearest to it. A frame early for its
// slot simply takes the next one: nothing is ever dropped.
int32_t fillVideoSlots(AviRecorder* recorder, MuxStream* videoStream, uint64_t position) {
    const CodecParams& codec = videoStream->codec;
    if (codec.frameRate <= 0) return 0;
    const uint64_t rate = static_cast<uint64_t>(codec.frameRate);
    const uint64_t base = static_cast<uint64_t>(codec.frameRateBase > 0 ? codec.frameRateBase : 1);
    const uint64_t slot = (position * rate + 500u * base) / (1000u * base);
    static const uint8_t kNoBytes[1] = {0};
    recorder->videoFrameInfo.keyFrame = 0;
    for (uint64_t next = static_cast<uint32_t>(codec.frameCount); next < slot; ++next) {
        const int32_t result = Mux_writeFrame(&recorder->mux, videoStream->index, kNoBytes, 0);
        if (result < 0) return result;
    }
    return 0;
}

// A-law silence: the code of a zero sample.
constexpr uint8_t kAlawSilence = 0xD5;
constexpr int32_t kAlawSampleBits = 8;
constexpr int32_t kSilenceChunk = 4000;
struct SilenceBlock {
    uint8_t bytes[kSilenceChunk];
    SilenceBlock() {
        for (uint8_t& b : bytes) b = kAlawSilence;
    }
};

// Brings an A-law stream level with `position` (milliseconds) by writing
// silence for the audio time it lacks; other codecs have no silence the
// recorder knows and are left as they are.
int32_t fillSilence(AviRecorder* recorder, MuxStream* audioStream, uint64_t position) {
    static const SilenceBlock silence;
    const CodecParams& codec = audioStream->codec;
    if (codec.codecId != CID_ALAW || codec.blockAlign <= 0 || codec.blockAlign > kSilenceChunk ||
        codec.sampleRate <= 0) {
        return 0;
    }
    const uint64_t blockAlign = static_cast<uint64_t>(codec.blockAlign);
    const uint64_t due = position * static_cast<uint64_t>(codec.sampleRate) / 1000u * blockAlign;
    if (due <= recorder->audioBytes) return 0;
    uint64_t missing = due - recorder->audioBytes;
    while (missing > 0) {
        const int32_t piece = static_cast<int32_t>(
            missing < static_cast<uint64_t>(kSilenceChunk) ? missing : kSilenceChunk - kSilenceChunk % codec.blockAlign);
        const int32_t result = Mux_writeFrame(&recorder->mux, audioStream->index, silence.bytes, piece);
        if (result < 0) return result;
        recorder->audioBytes += static_cast<uint64_t>(piece);
        missing -= static_cast<uint64_t>(piece);
    }
    return 0;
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
        releaseRecorder(recorder);
        return nullptr;
    }
    recorder->lock = Platform_createMutex();
    installDefaultSink(recorder);
    return recorder;
}

int32_t AviFileRecord_destroy(void* instance) {
    AviRecorder* recorder = recorderOf(instance);
    if (recorder == nullptr) return 0;
    AviFileRecord_stop(recorder);
    releaseRecorder(recorder);  // a recorder that never started still holds its streams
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
    int32_t bits = static_cast<uint16_t>(bitsPerSample);
    CodecParams& codec = stream->codec;
    codec.mediaType = MEDIA_AUDIO;
    codec.codecId = AviFileRecord_codecOf(audioType);
    // An A-law sample is one byte. Declared with fewer bits, the stream
    // would get a block alignment of 0 and with it no length and no timing
    // that a reader could use, while every frame was reported as written.
    // (No channels is reported instead: every frame's write returns -1.)
    if (codec.codecId == CID_ALAW && bits < kAlawSampleBits) bits = kAlawSampleBits;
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
    AviProtocol_bindSink(writer, &recorder->sink);
    // Every sink takes writes of any size: a payload of a buffer's worth or
    // more goes to it from the caller's memory, not copied into the writer.
    writer->passLarge = 1;

    // A file the default sink creates for a start that then fails goes again.
    const CreatedFile created =
        CreatedFile_note(recorder->sink.offers != nullptr ? recorder->file.fileName : nullptr);
    if (Sink_call(recorder->sink, nullptr, 0, SINK_OPEN) == -1) {
        const PlatformErrorKeeper reason;  // errno says why, after the clean-up too
        abandonStart(recorder, false);
        CreatedFile_removeIfEmpty(created);
        return 0;
    }
    // A header the sink did not take whole is no recording: the output is
    // closed and the recorder stays as it was, so a later start tries again.
    if (Mux_writeHeader(&recorder->mux) < 0 || ByteWriter_takeWriteError(writer) < 0) {
        const PlatformErrorKeeper reason;
        abandonStart(recorder, true);
        CreatedFile_removeIfEmpty(created);
        return 0;
    }
    // A file output writes the header at once: a file cut at any time after
    // a start says what it is.
    FileOutput* out = Sink_fileOutput(recorder->sink);
    if (out != nullptr) {
        ByteWriter_flush(writer);
        if (ByteWriter_takeWriteError(writer) < 0 || FileOutput_writeHeld(out, 0) != 0) {
            abandonStart(recorder, true);
            return 0;
        }
    }
    resetRecording(recorder);
    recorder->started = 1;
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
    const int32_t error = writeError < 0 ? writeError : closed < 0 ? closed : 0;
    // Said once, naming the file: stop has no result to carry it.
    if (error < 0) {
        StopReport_notCompleted(recorder->sink.offers != nullptr ? recorder->file.fileName : nullptr,
                                error);
    }
    return error;
}

int32_t AviFileRecord_sendOneFrame(void* instance, const void* frameBlock, int32_t length) {
    AviRecorder* recorder = recorderOf(instance);
    if (recorder == nullptr || frameBlock == nullptr) return -1;
    const int32_t checked = FrameBlock_check(frameBlock, length);
    if (checked < 0) return checked;
    PlatformMutexGuard guard(recorder->lock);
    const FrameBlockView block = FrameBlock_parse(frameBlock);
    // Parameter sets are kept from every block, also from those refused.
    const FrameHeaders headers = block.videoLength > 0
                                     ? ParameterSets_take(&recorder->parameterSets, block.video, block.videoLength)
                                     : FrameHeaders{};
    if (!recorder->started) return -1;
    ParameterSetsInsert insert{};
    if (!recorder->keyFrameSeen) {
        if (block.keyFrameFlag == 0) return -1;
        recorder->keyFrameSeen = 1;
        if (block.videoLength > 0) insert = ParameterSets_missing(&recorder->parameterSets, headers);
    }
    ByteWriter* writer = &recorder->mux.writer;
    // Once a write has failed or a seek was refused, the output takes no
    // more bytes: the block is refused with that error.
    const int32_t lost = ByteWriter_outputError(writer);
    if (lost < 0) return lost;
    ByteWriter_takeWriteError(writer);
    const int32_t bound = keepTimeBound(recorder, block.timestamp);
    if (bound < 0) return bound;
    const int32_t result = AviFileRecord_putOneFrame(recorder, block.video, block.videoLength, block.audio,
                                                     block.audioLength, block.keyFrameFlag, block.timestamp,
                                                     insert.length > 0 ? &insert : nullptr);
    const int32_t writeError = ByteWriter_takeWriteError(writer);
    return writeError < 0 ? writeError : result;
}

int32_t AviFileRecord_putOneFrame(AviRecorder* recorder, const uint8_t* video, uint32_t videoLength,
                                  const uint8_t* audio, uint32_t audioLength, uint8_t keyFrame,
                                  uint32_t timestamp, const ParameterSetsInsert* insert) {
    MuxStream* videoStream =
        (recorder->streamFlags & AVI_STREAM_VIDEO) != 0 ? recorder->videoStream : nullptr;
    MuxStream* audioStream =
        (recorder->streamFlags & AVI_STREAM_AUDIO) != 0 ? recorder->audioStream : nullptr;
    const uint64_t previous = recorder->timeline.position;
    const bool first = !recorder->timeline.started;
    const uint64_t position = FrameTimeline_place(&recorder->timeline, timestamp, frameIntervalMs(videoStream));
    if (videoStream != nullptr) {
        const int32_t result = fillVideoSlots(recorder, videoStream, position);
        if (result < 0) return result;
        recorder->videoFrameInfo.keyFrame = keyFrame != 0 ? 1 : 0;
        recorder->mux.insertion = insert;
        const int32_t written =
            Mux_writeFrame(&recorder->mux, videoStream->index, video,
                           static_cast<int32_t>(videoLength + (insert != nullptr ? insert->length : 0)));
        recorder->mux.insertion = nullptr;
        if (written < 0) return written;
    }
    if (audioStream != nullptr) {
        // A step beyond jitter (a dropout) may leave the audio behind.
        if (!first && position > previous + FRAME_TIMELINE_JITTER_MS) {
            const int32_t result = fillSilence(recorder, audioStream, position);
            if (result < 0) return result;
        }
        if (audioLength != 0) {
            const int32_t result = Mux_writeFrame(&recorder->mux, audioStream->index, audio,
                                                  static_cast<int32_t>(audioLength));
            if (result < 0) return result;
            recorder->audioBytes += audioLength;
        }
    }
    return 0;
}

RecordType* AviFileRecord_recordType() { return &g_aviRecordType; }
