#include "asf/asf_recorder.h"

#include <cerrno>
#include <cstddef>
#include <new>
#include <type_traits>

#include "api/asf_default_sink.h"
#include "api/frame_block.h"
#include "api/stop_report.h"
#include "asf/asf_header_objects.h"
#include "asf/asf_packetizer.h"
#include "asf/asf_simple_index.h"
#include "platform/created_file.h"
#include "platform/error_keeper.h"
#include "platform/memory.h"

static_assert(std::is_standard_layout<AsfRecorder>::value, "the recorder is a plain structure");
static_assert(offsetof(AsfRecorder, head) == 0, "the recorder begins with the shared file-record head");
static_assert(alignof(AsfRecorder) <= alignof(std::max_align_t), "a heap block suits the recorder");
static_assert(std::is_trivially_destructible<AsfRecorder>::value, "releasing the block ends the recorder");
static_assert(static_cast<int>(ASF_STREAM_AUDIO) == ZENTAP_STREAM_AUDIO &&
                  static_cast<int>(ASF_STREAM_VIDEO) == ZENTAP_STREAM_VIDEO,
              "stream numbers double as the bits of the public stream mask");

namespace {

AsfRecorder* asRecorder(void* recorder) { return static_cast<AsfRecorder*>(recorder); }

void installDefaultSink(AsfRecorder* r) {
    Sink_install(&r->sink, AsfFileRecord_defaultSink, r, 0, &ASF_DEFAULT_SINK_OFFERS);
}

// Stream Properties blocks exist from create on, so that a mask naming a
// stream whose format was never set still gives a well-formed header: the
// stream is then described with zero parameters (format tag 0, 0 channels,
// 0 x 0 pixels) and simply carries the data sent for it, if any.
bool prebuildBlocks(AsfRecorder* r) {
    return AsfHeader_buildHeaderObjectHead(r->headerObjectHead) == ASF_HEADER_OBJECT_HEAD_SIZE &&
           AsfHeader_buildHeaderExtension(r->headerExtension) == ASF_HEADER_EXTENSION_SIZE &&
           AsfHeader_buildContentDescription(r->contentDescription) == ASF_CONTENT_DESCRIPTION_SIZE &&
           AsfHeader_buildAudioStreamProperties(r->audioStreamProperties, 0, 0, 0, 0, 0) ==
               ASF_AUDIO_STREAM_PROPERTIES_SIZE &&
           AsfHeader_buildVideoStreamProperties(r->videoStreamProperties, 0, 0, 0) ==
               ASF_VIDEO_STREAM_PROPERTIES_SIZE &&
           AsfFileRecord_refreshFileProperties(r) == ASF_FILE_PROPERTIES_SIZE;
}

// Everything the recorder owns goes with it: its default sink's file, the
// index, the packet buffer, the lock, and the recorder's own block.
void releaseRecorder(AsfRecorder* r) {
    AsfFileRecord_releaseDefaultSink(&r->head);
    AsfFileRecord_releaseIndex(r);
    Platform_release(r->packetBuffer);
    Platform_destroyMutex(r->lock);
    Platform_release(r);
}

// The packet buffer, for a sink that lends no room: false without memory.
bool takePacketBuffer(AsfRecorder* r) {
    if (r->packetBuffer == nullptr) r->packetBuffer = static_cast<uint8_t*>(Platform_allocate(ASF_PACKET_SIZE));
    return r->packetBuffer != nullptr;
}

// Whether packets for the bound sink are assembled in the packet buffer.
bool needsPacketBuffer(AsfRecorder* r) {
    FileOutput* out = Sink_fileOutput(r->sink);
    return out == nullptr || FileOutput_space(out, r->packetSize) == nullptr;
}

}  // namespace

void AsfFileRecord_reset(AsfRecorder* r) {
    r->firstTimestamp = 0;
    r->lastTimestamp = 0;
    FrameTimeline_reset(&r->timeline);
    r->lastAudioLength = 0;
    r->audioEndTicks = 0;
    PictureOrder_reset(&r->pictureOrder);
    r->presentationTime = 0;
    r->packets = ASF_PLACEHOLDER_PACKETS;
    r->packet = AsfPacketState{};
    r->audioObjectNumber = 0;
    r->videoObjectNumber = 0;
    r->placementResult = 0;
    r->outputError = 0;
    AsfFileRecord_releaseIndex(r);
}

int32_t AsfFileRecord_write(AsfRecorder* r, const void* bytes, uint32_t length) {
    if (r->outputError != 0) return r->outputError;
    const int32_t asked = static_cast<int32_t>(length);
    const int32_t result = Sink_call(r->sink, const_cast<void*>(bytes), asked, SINK_WRITE);
    if (result < 0) r->outputError = result;
    if (result > 0 && result < asked) r->outputError = SINK_ERR_WRITE;
    return r->outputError;
}

void* AsfFileRecord_create() {
    void* block = Platform_allocate(sizeof(AsfRecorder));
    if (block == nullptr) return nullptr;
    // Value-initialised in place: every field zero, the recording event a
    // live atomic that is clear.
    AsfRecorder* r = new (block) AsfRecorder();
    r->preroll = ASF_PREROLL;
    r->packetSize = ASF_PACKET_SIZE;
    r->packets = ASF_PLACEHOLDER_PACKETS;
    r->lock = Platform_createMutex();
    // Without its lock the recorder could not keep frames and stop apart.
    if (r->lock == nullptr || !prebuildBlocks(r)) {
        releaseRecorder(r);
        return nullptr;
    }
    Platform_resetEvent(&r->recording);
    installDefaultSink(r);
    return r;
}

int32_t AsfFileRecord_destroy(void* recorder) {
    AsfRecorder* r = asRecorder(recorder);
    if (r == nullptr) return 0;
    AsfFileRecord_stop(r);
    releaseRecorder(r);
    return 0;
}

void AsfFileRecord_setVideoFormat(void* recorder, uint32_t videoType, uint32_t width, uint32_t height,
                                  uint32_t frameRate) {
    AsfRecorder* r = asRecorder(recorder);
    if (r == nullptr) return;
    r->streamMask |= ASF_STREAM_VIDEO;
    r->frameRate = static_cast<uint16_t>(frameRate);
    AsfHeader_buildVideoStreamProperties(r->videoStreamProperties, static_cast<uint16_t>(videoType), width, height);
}

void AsfFileRecord_setAudioFormat(void* recorder, uint32_t audioType, uint32_t channels, uint32_t sampleRate,
                                  uint32_t bitsPerSample, uint32_t bitRate) {
    AsfRecorder* r = asRecorder(recorder);
    if (r == nullptr) return;
    r->streamMask |= ASF_STREAM_AUDIO;
    AsfHeader_buildAudioStreamProperties(r->audioStreamProperties, static_cast<uint16_t>(audioType),
                                         static_cast<uint16_t>(channels), static_cast<uint16_t>(sampleRate),
                                         static_cast<uint16_t>(bitsPerSample), static_cast<uint16_t>(bitRate));
}

void* AsfFileRecord_setCallBackFun(void* recorder, SinkCallback sink, void* userPointer, uint32_t userValue) {
    AsfRecorder* r = asRecorder(recorder);
    if (r == nullptr) return nullptr;
    if (sink != nullptr) {
        // A recording that goes on into this sink needs the packet buffer
        // now; without memory for it the sink is not installed.
        if (Platform_isEventSet(&r->recording) && !takePacketBuffer(r)) return nullptr;
        Sink_install(&r->sink, sink, userPointer, userValue);
    } else {
        installDefaultSink(r);
    }
    return r;
}

int32_t AsfFileRecord_start(void* recorder, int32_t streamMask, const uint16_t* /*startTime*/) {
    AsfRecorder* r = asRecorder(recorder);
    if (r == nullptr) return 0;
    // A recording still running is completed, not abandoned.
    AsfFileRecord_stop(r);
    if (streamMask > 0) r->streamMask = static_cast<uint32_t>(streamMask);
    AsfFileRecord_reset(r);
    AsfFileRecord_refreshFileProperties(r);
    if (AsfFileRecord_buildHeader(r) != 0) return 0;
    // A file the default sink creates for a start that then fails goes again.
    const CreatedFile created =
        CreatedFile_note(r->sink.offers != nullptr ? r->head.fileName : nullptr);
    // An output that cannot be opened is reported, not recorded into.
    if (Sink_call(r->sink, nullptr, 0, SINK_OPEN) == -1) {
        const PlatformErrorKeeper reason;  // errno says why, after the clean-up too
        CreatedFile_removeIfEmpty(created);
        return 0;
    }
    // Without its whole provisional header the output holds no recording. A
    // file output writes it at once: a file cut at any time after a start
    // says what it is.
    FileOutput* out = Sink_fileOutput(r->sink);
    // A sink that lends no room for packets gets them from the packet
    // buffer; without memory for it nothing can be recorded.
    const bool packetRoom = !needsPacketBuffer(r) || takePacketBuffer(r);
    if (!packetRoom) errno = ENOMEM;
    if (!packetRoom || AsfFileRecord_write(r, r->header, r->headerLength) != 0 ||
        (out != nullptr && FileOutput_writeHeld(out, 0) != 0)) {
        const PlatformErrorKeeper reason;
        Sink_call(r->sink, nullptr, 0, SINK_CLOSE);
        CreatedFile_removeIfEmpty(created);
        return 0;
    }
    r->packets = 0;
    r->keyFrameSeen = false;
    ParameterSets_newRecording(&r->parameterSets);
    Platform_setEvent(&r->recording);
    return 1;
}

int32_t AsfFileRecord_stop(void* recorder) {
    AsfRecorder* r = asRecorder(recorder);
    if (r == nullptr || !Platform_isEventSet(&r->recording)) return 0;
    PlatformMutexGuard guard(r->lock);
    if (!Platform_isEventSet(&r->recording)) return 0;  // another stop finished it
    Platform_resetEvent(&r->recording);

    if (r->packet.fillPosition > 0) AsfFileRecord_closePacket(r);
    // The index covers the play duration, the last frame's display time included.
    const uint32_t indexLength = AsfFileRecord_finishIndex(
        r, static_cast<uint32_t>(r->timeline.end + AsfFileRecord_lastFrameTicks(r) / ASF_TICKS_PER_MS));
    AsfFileRecord_finaliseFileProperties(r, indexLength);
    if (indexLength > 0) AsfFileRecord_write(r, r->index.buffer, indexLength);
    // The final header only over a complete output, and only where the sink
    // really went back to: otherwise the provisional header stays, and the
    // file reads as an interrupted recording.
    if (r->outputError == 0) {
        AsfFileRecord_buildHeader(r);
        if (Sink_seekAbsolute(r->sink, 0) < 0) {
            r->outputError = ZENTAP_ERR_SINK_SEEK;
        } else {
            AsfFileRecord_write(r, r->header, r->headerLength);
        }
    }
    const int32_t closed = Sink_call(r->sink, nullptr, 0, SINK_CLOSE);
    // Said once, naming the file: stop has no result to carry it.
    const int32_t error = r->outputError != 0 ? r->outputError : closed < 0 ? closed : 0;
    if (error != 0) {
        StopReport_notCompleted(r->sink.offers != nullptr ? r->head.fileName : nullptr, error);
    }
    return error;
}

int32_t AsfFileRecord_sendOneFrame(void* recorder, const void* frameBlock, int32_t length) {
    AsfRecorder* r = asRecorder(recorder);
    if (r == nullptr || frameBlock == nullptr) return ZENTAP_ERR_REFUSED;
    const int32_t checked = FrameBlock_check(frameBlock, length);
    if (checked < 0) return checked;
    if (!Platform_isEventSet(&r->recording)) return 0;
    const FrameBlockView block = FrameBlock_parse(frameBlock);
    return AsfFileRecord_putOneFrame(r, block.video, block.videoLength, block.audio, block.audioLength,
                                     block.timestamp, block.keyFrameFlag != 0);
}
