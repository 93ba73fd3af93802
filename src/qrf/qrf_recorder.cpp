// Operations of the qrf recorder (see qrf_recorder.h).
#include "qrf/qrf_recorder.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/frame_block.h"
#include "api/stop_report.h"
#include "platform/byte_order.h"
#include "platform/block_cache.h"
#include "platform/clock.h"
#include "platform/created_file.h"
#include "platform/error_keeper.h"
#include "platform/memory.h"

namespace {

QrfRecorder* validRecorder(void* instance) {
    QrfRecorder* recorder = static_cast<QrfRecorder*>(instance);
    if (recorder == nullptr || recorder->validityTag != QRF_VALIDITY_TAG) return nullptr;
    return recorder;
}

int32_t callSink(QrfRecorder* recorder, const void* buffer, int32_t length, uint32_t op) {
    return recorder->sink(recorder, 0, const_cast<void*>(buffer), length, op);
}

uint32_t indexCount(const QrfRecorder* recorder) {
    return recorder->indexBlock != nullptr ? Bytes_getLe32(recorder->indexBlock + QRF_IDX_COUNT) : 0;
}

void appendIndexEntry(QrfRecorder* recorder, uint32_t offset, uint32_t timestamp) {
    Bytes_putLe32(recorder->indexCursor, offset);
    Bytes_putLe32(recorder->indexCursor + 4, timestamp);
    recorder->indexCursor += QRF_INDEX_ENTRY_SIZE;
    Bytes_putLe32(recorder->indexBlock + QRF_IDX_COUNT, indexCount(recorder) + 1);
}

void stampStartTime(uint8_t* header, const uint16_t* startTime) {
    std::memset(header + QRF_HDR_START_TIME, 0, QRF_HDR_START_TIME_SIZE);
    uint16_t fields[QRF_HDR_START_TIME_FIELDS];
    if (startTime != nullptr) {
        std::memcpy(fields, startTime, sizeof fields);
    } else {
        const PlatformLocalTime now = Platform_localTime();
        const uint16_t local[QRF_HDR_START_TIME_FIELDS] = {now.year, now.month,  now.day,   now.dayOfWeek,
                                                            now.hour, now.minute, now.second};
        std::memcpy(fields, local, sizeof fields);
    }
    for (int i = 0; i < QRF_HDR_START_TIME_FIELDS; ++i) {
        Bytes_putLe16(header + QRF_HDR_START_TIME + 2 * i, fields[i]);
    }
}

void setIndexCount(QrfRecorder* recorder, uint32_t count) {
    Bytes_putLe32(recorder->indexBlock + QRF_IDX_COUNT, count);
    recorder->indexCursor = recorder->indexBlock + QRF_INDEX_HEAD_SIZE + QRF_INDEX_ENTRY_SIZE * count;
}

// The records before `start` are in the file. `start` is a copy: it may be
// one of the checkpoints this trims.
void commitAt(QrfRecorder* recorder, const QrfRecordStart start) {
    recorder->committed = start.offset;
    recorder->committedLastTimestamp = start.lastTimestamp;
    recorder->committedIndexCount = start.indexCount;
    // Checkpoints up to there have served.
    uint32_t passed = 0;
    while (passed < recorder->checkpointCount && recorder->checkpoints[passed].offset <= start.offset) ++passed;
    std::memmove(recorder->checkpoints, recorder->checkpoints + passed,
                 (recorder->checkpointCount - passed) * sizeof(QrfRecordStart));
    recorder->checkpointCount -= passed;
}

// Where the next record starts, as things are now.
QrfRecordStart recordStart(const QrfRecorder* recorder) {
    return {recorder->written, Bytes_getLe32(recorder->header + QRF_HDR_LAST_TIMESTAMP), indexCount(recorder)};
}

// Everything counted so far is in the file.
void commit(QrfRecorder* recorder) { commitAt(recorder, recordStart(recorder)); }

// After the block whose record began at `before` went to the sink: the
// records the file now holds whole are committed, from the last byte that
// waits in the sink back to the nearest record start known. The block's
// own start is remembered when it is not in the file yet and the last
// checkpoint lies far enough back.
void commitWritten(QrfRecorder* recorder, const QrfRecordStart& before) {
    const uint32_t pending = QrfFileSink_pending(recorder);
    if (pending == 0) {
        commit(recorder);
        return;
    }
    const uint32_t inFile = recorder->written - pending;
    if (before.offset <= inFile) {
        commitAt(recorder, before);
        return;
    }
    for (uint32_t k = recorder->checkpointCount; k-- > 0;) {
        if (recorder->checkpoints[k].offset <= inFile) {
            commitAt(recorder, recorder->checkpoints[k]);
            break;
        }
    }
    const uint32_t last = recorder->checkpointCount > 0 ? recorder->checkpoints[recorder->checkpointCount - 1].offset
                                                        : recorder->committed;
    if (before.offset - last >= QRF_CHECKPOINT_SPACING) {
        if (recorder->checkpointCount == QRF_CHECKPOINTS) {
            std::memmove(recorder->checkpoints, recorder->checkpoints + 1, (QRF_CHECKPOINTS - 1) * sizeof(QrfRecordStart));
            --recorder->checkpointCount;
        }
        recorder->checkpoints[recorder->checkpointCount++] = before;
    }
}

// After a failed write: the records past `committed` that the file holds
// whole, up to `end` (the bytes known to be in it, the records counted so
// far), are committed too. Of the record starts there only the checkpoints
// are remembered; the others are found by reading the record headers back
// from the file into the sink's buffer, whose bytes are given up anyway.
// Where the file cannot be read, `committed` stays.
void commitWholeRecordsInFile(QrfRecorder* recorder, uint64_t end) {
    uint32_t at = recorder->committed;
    uint32_t lastTimestamp = recorder->committedLastTimestamp;
    uint32_t chunkFrom = 0;
    uint32_t chunkBytes = 0;
    uint8_t* scratch = QrfFileSink_scratch(recorder);
    while (uint64_t{at} + FRAME_HEADER_SIZE <= end) {
        if (at < chunkFrom || uint64_t{at} + FRAME_HEADER_SIZE > uint64_t{chunkFrom} + chunkBytes) {
            chunkFrom = at;
            chunkBytes = static_cast<uint32_t>(std::min<uint64_t>(QRF_STAGING_SIZE, end - at));
            if (scratch == nullptr || !QrfFileSink_readBack(recorder, chunkFrom, scratch, chunkBytes)) break;
        }
        const FrameBlockView record = FrameBlock_parse(scratch + (at - chunkFrom));
        const uint64_t next = at + static_cast<uint64_t>(FrameBlock_expectedLength(record));
        if (next > end) break;
        lastTimestamp = record.timestamp;
        at = static_cast<uint32_t>(next);
    }
    // The index entries of the records before `at`, which are in file order.
    uint32_t entries = recorder->committedIndexCount;
    const uint32_t count = indexCount(recorder);
    while (entries < count &&
           Bytes_getLe32(recorder->indexBlock + QRF_INDEX_HEAD_SIZE + QRF_INDEX_ENTRY_SIZE * entries) < at) {
        ++entries;
    }
    commitAt(recorder, {at, lastTimestamp, entries});
}

// A file write failed: the records waiting in the sink, and the block if it
// was partly written, did not all reach the file. The recording keeps the
// records the file holds whole, goes back to the end of the last of them
// and resumes with the next key frame at that offset, so the file holds
// whole records without a gap and every index entry points at a record; a
// reader finds the loss as a jump of the timestamps.
void rollBack(QrfRecorder* recorder) {
    commitWholeRecordsInFile(recorder,
                             std::min<uint64_t>(static_cast<uint64_t>(QrfFileSink_inFile(recorder)), recorder->written));
    recorder->written = recorder->committed;
    recorder->checkpointCount = 0;
    setIndexCount(recorder, recorder->committedIndexCount);
    Bytes_putLe32(recorder->header + QRF_HDR_LAST_TIMESTAMP, recorder->committedLastTimestamp);
    recorder->rewound = 1;
    if (!QrfFileSink_rewind(recorder, recorder->committed)) {
        recorder->lost = 1;  // where the next byte would land is unknown
        return;
    }
    if (recorder->committed == QRF_HEADER_SIZE) {
        // No record is left: the next key frame is the first one again.
        Bytes_putLe32(recorder->header + QRF_HDR_FIRST_TIMESTAMP, 0);
        recorder->waitingForKeyFrame = 1;
    }
    recorder->resync = 1;
}

// What the file output still holds is given up with the file.
void closeOutput(QrfRecorder* recorder) { FileOutput_abandon(&recorder->head.output); }

// The index, held from start to stop, and the file's block buffer, which
// the file sink gives back when it closes the file (not when a close fails).
void releaseBuffers(QrfRecorder* recorder) {
    BlockCache_giveBack(recorder->indexBlock, QRF_INDEX_BLOCK_CAPACITY);
    recorder->indexBlock = nullptr;
    recorder->indexCursor = nullptr;
    // A file left open by a failed close keeps its buffer until it goes.
    if (!FileOutput_isOpen(&recorder->head.output)) FileOutput_release(&recorder->head.output);
}

// Back to idle, between recordings: no index, nothing written, blocks
// refused as not recording until the next start, which waits for a key frame.
void resetToIdle(QrfRecorder* recorder) {
    releaseBuffers(recorder);
    recorder->written = 0;
    recorder->checkpointCount = 0;
    recorder->waitingForKeyFrame = 1;
    recorder->started = 0;
    recorder->resync = 0;
    recorder->rewound = 0;
    recorder->lost = 0;
}

// Everything the recorder owns goes with it. A close that failed on a short
// write leaves the file open; the recorder owns it, so it goes too.
void releaseRecorder(QrfRecorder* recorder) {
    closeOutput(recorder);
    releaseBuffers(recorder);
    recorder->validityTag = 0;
    Platform_release(recorder);
}

}  // namespace

void* QrfFileRecord_create(void) {
    QrfRecorder* recorder = static_cast<QrfRecorder*>(Platform_allocateZeroed(sizeof(QrfRecorder)));
    if (recorder == nullptr) return nullptr;
    recorder->validityTag = QRF_VALIDITY_TAG;
    recorder->waitingForKeyFrame = 1;
    return recorder;
}

int32_t QrfFileRecord_destroy(void* instance) {
    QrfRecorder* recorder = validRecorder(instance);
    if (recorder == nullptr) return QRF_ERR_INVALID;
    if (recorder->started) QrfFileRecord_stop(recorder);
    releaseRecorder(recorder);
    return 0;
}

void QrfFileRecord_setVideoFormat(void* instance, uint32_t /*videoType*/, uint32_t width, uint32_t height,
                                  uint32_t /*frameRate*/) {
    QrfRecorder* recorder = validRecorder(instance);
    if (recorder == nullptr) return;
    uint8_t* h = recorder->header;
    Bytes_putLe32(h + QRF_HDR_VIDEO_WIDTH, width);
    Bytes_putLe32(h + QRF_HDR_VIDEO_HEIGHT, height);
    std::memset(h + QRF_HDR_VIDEO_ZERO, 0, 8);
    std::memcpy(h + QRF_HDR_TAG, QRF_FILE_TAG, QRF_FILE_TAG_SIZE);
    Bytes_putLe32(h + QRF_HDR_FRAME_HEADER_SIZE, FRAME_HEADER_SIZE);
}

void QrfFileRecord_setAudioFormat(void* instance, uint32_t /*audioType*/, uint32_t channels, uint32_t sampleRate,
                                  uint32_t bitsPerSample, uint32_t bitRate) {
    QrfRecorder* recorder = validRecorder(instance);
    if (recorder == nullptr) return;
    uint8_t* h = recorder->header;
    Bytes_putLe32(h + QRF_HDR_AUDIO_ZERO0, 0);
    Bytes_putLe32(h + QRF_HDR_AUDIO_CHANNELS, channels & 0xFFFFu);
    Bytes_putLe32(h + QRF_HDR_AUDIO_SAMPLE_RATE, sampleRate & 0xFFFFu);
    Bytes_putLe32(h + QRF_HDR_AUDIO_BIT_RATE, bitRate & 0xFFFFu);
    Bytes_putLe32(h + QRF_HDR_AUDIO_ZERO1, 0);
    Bytes_putLe32(h + QRF_HDR_AUDIO_BITS_PER_SAMPLE, bitsPerSample & 0xFFFFu);
    std::memset(h + QRF_HDR_AUDIO_ZERO2, 0, 8);
}

void* QrfFileRecord_setCallBackFun(void* instance, SinkCallback sink, void* /*userPointer*/,
                                   uint32_t /*userValue*/) {
    QrfRecorder* recorder = static_cast<QrfRecorder*>(instance);
    if (recorder == nullptr) return nullptr;
    // A running recording keeps its file sink: swapping it would send the
    // rest of the blocks elsewhere and leave the file without index and
    // final header. Start replaces whatever is stored here anyway.
    if (recorder->started) return nullptr;
    recorder->sink = sink;
    return nullptr;
}

int32_t QrfFileRecord_start(void* instance, int32_t /*streamMask*/, const uint16_t* startTime) {
    QrfRecorder* recorder = validRecorder(instance);
    if (recorder == nullptr) return QRF_ERR_INVALID;
    if (recorder->started) QrfFileRecord_stop(recorder);

    // The index and the file sink's buffer, both before the file is opened:
    // a start without memory for them leaves the file as it was.
    uint8_t* index = static_cast<uint8_t*>(BlockCache_take(QRF_INDEX_BLOCK_CAPACITY));
    if (index == nullptr) return QRF_ERR_NO_MEMORY;
    recorder->indexBlock = index;
    if (!FileOutput_takeBuffer(&recorder->head.output)) {
        releaseBuffers(recorder);
        return QRF_ERR_NO_MEMORY;
    }
    std::memset(index, 0, QRF_INDEX_HEAD_SIZE);
    recorder->indexCursor = index + QRF_INDEX_HEAD_SIZE;
    uint8_t* h = recorder->header;
    stampStartTime(h, startTime);
    Bytes_putLe32(h + QRF_HDR_FIRST_RECORD, QRF_HEADER_SIZE);
    Bytes_putLe32(h + QRF_HDR_DURATION, 0);

    recorder->sink = QrfFileRecord_fileSink;
    const CreatedFile created = CreatedFile_note(recorder->head.fileName);
    const int32_t opened = callSink(recorder, h, QRF_HEADER_SIZE, SINK_OPEN);
    if (opened < 0) {
        // Nothing can be recorded (no file, or not even its header went
        // in): close what was opened and stay idle, so that blocks are
        // refused as not recording and stop has nothing to complete. A
        // file this start created and left empty goes again. errno says
        // why, after the clean-up too.
        const PlatformErrorKeeper reason;
        closeOutput(recorder);
        resetToIdle(recorder);
        CreatedFile_removeIfEmpty(created);
        return 0;
    }
    recorder->written += QRF_HEADER_SIZE;
    recorder->waitingForKeyFrame = 1;
    ParameterSets_newRecording(&recorder->parameterSets);
    recorder->started = 1;
    recorder->resync = 0;
    recorder->rewound = 0;
    recorder->lost = 0;
    commit(recorder);
    return 1;
}

int32_t QrfFileRecord_putOneFrame(void* instance, const void* frameBlock, int32_t length) {
    QrfRecorder* recorder = validRecorder(instance);
    if (recorder == nullptr) return QRF_ERR_INVALID;
    if (!recorder->started) return QRF_ERR_NOT_STARTED;

    // A block shorter than its own header cannot be read; it is refused
    // like any other length mismatch, naming the smallest frame length.
    int64_t expected = FRAME_HEADER_SIZE;
    FrameBlockView block{};
    const bool readable = frameBlock != nullptr && length >= FRAME_HEADER_SIZE;
    if (readable) {
        block = FrameBlock_parse(frameBlock);
        expected = FrameBlock_expectedLength(block);
    }
    if (!readable || expected != length) {
        std::printf("QrfFileRecord_putOneFrame input error: input len = %d, frame len = %" PRId64 "\n",
                    static_cast<int>(length), expected);
        return QRF_ERR_LENGTH;
    }

    // Parameter sets are kept from every block, also from those dropped.
    const FrameHeaders headers = block.videoLength > 0
                                     ? ParameterSets_take(&recorder->parameterSets, block.video, block.videoLength)
                                     : FrameHeaders{};
    if (recorder->lost) return SINK_ERR_WRITE;
    if (recorder->resync && block.keyFrameFlag == 0) return QRF_ERR_RESYNC;
    const bool first = recorder->waitingForKeyFrame != 0;
    if (first && block.keyFrameFlag == 0) return 0;
    if (recorder->sink == nullptr) return 0;
    // The recording's first key frame gets the kept sets it lacks: the
    // record is then that much longer, its header says so.
    const ParameterSetsInsert insert = first && block.videoLength > 0
                                           ? ParameterSets_missing(&recorder->parameterSets, headers)
                                           : ParameterSetsInsert{};
    const int64_t recordLength = static_cast<int64_t>(length) + insert.length;
    // Sizes and offsets of the format are 32-bit: the block and the index
    // that stop writes behind it must end below 4 GiB.
    const bool indexed = first || (block.keyFrameFlag != 0 && indexCount(recorder) < QRF_MAX_INDEX_ENTRIES);
    const uint64_t end = uint64_t{recorder->written} + static_cast<uint64_t>(recordLength) + QRF_INDEX_HEAD_SIZE +
                         uint64_t{QRF_INDEX_ENTRY_SIZE} * (indexCount(recorder) + (indexed ? 1 : 0));
    if (end > UINT32_MAX) return QRF_ERR_FILE_FULL;
    // The bytes that waited the output's time bound go out before the block.
    FileOutput* out = &recorder->head.output;
    if (FileOutput_isDue(out, block.timestamp, false)) {
        if (FileOutput_writeHeld(out, 0) != 0) {
            rollBack(recorder);
            return SINK_ERR_WRITE;
        }
        commit(recorder);
    }
    const QrfRecordStart before = recordStart(recorder);
    int32_t result = 0;
    if (insert.length == 0) {
        result = callSink(recorder, frameBlock, length, SINK_WRITE);
    } else {
        uint8_t header[FRAME_HEADER_SIZE];
        std::memcpy(header, frameBlock, FRAME_HEADER_SIZE);
        Bytes_putLe32(header + 4, block.videoLength + insert.length);
        const uint8_t* rest = block.video + insert.at;
        const struct {
            const void* bytes;
            uint32_t length;
        } parts[] = {
            {header, FRAME_HEADER_SIZE},
            {block.video, insert.at},
            {insert.first, insert.firstLength},
            {insert.second, insert.secondLength},
            {rest, static_cast<uint32_t>(length) - FRAME_HEADER_SIZE - insert.at},
        };
        for (const auto& part : parts) {
            if (part.length == 0) continue;
            result = callSink(recorder, part.bytes, static_cast<int32_t>(part.length), SINK_WRITE);
            if (result < 0) break;
        }
    }
    if (result < 0) {
        rollBack(recorder);
        return result;
    }
    recorder->resync = 0;
    if (indexed) appendIndexEntry(recorder, recorder->written, block.timestamp);
    recorder->written += static_cast<uint32_t>(recordLength);
    if (first) {
        recorder->waitingForKeyFrame = 0;
        Bytes_putLe32(recorder->header + QRF_HDR_FIRST_TIMESTAMP, block.timestamp);
    }
    Bytes_putLe32(recorder->header + QRF_HDR_LAST_TIMESTAMP, block.timestamp);
    commitWritten(recorder, before);
    return 0;
}

int32_t QrfFileRecord_stop(void* instance) {
    QrfRecorder* recorder = validRecorder(instance);
    if (recorder == nullptr) return QRF_ERR_INVALID;
    if (!recorder->started) return 0;

    uint8_t* index = recorder->indexBlock;
    uint8_t* h = recorder->header;
    Bytes_putLe32(index + QRF_IDX_HEAD_SIZE, QRF_INDEX_HEAD_SIZE);
    std::memset(index + QRF_IDX_RESERVED, 0, QRF_IDX_RESERVED_SIZE);

    // The first failed write is passed on, so a lost index or header is not
    // reported as a complete file; the recording is finished either way.
    int32_t result = recorder->lost ? SINK_ERR_WRITE : 0;
    auto note = [&result](int32_t sinkResult) {
        if (sinkResult < 0 && result == 0) result = sinkResult;
    };
    // The index goes behind the last record and, with the staged records,
    // into the file before the header is written over the provisional one.
    // When that fails, records that were taken did not reach the file: the
    // provisional header stays and the file reads as an interrupted
    // recording, which recovery completes with what is there. (A final
    // header behind the records that did reach it would make a complete
    // file without frames that were answered 0.)
    bool indexed = false;
    if (recorder->sink != nullptr && !recorder->lost) {
        const uint32_t indexSize = QRF_INDEX_HEAD_SIZE + QRF_INDEX_ENTRY_SIZE * indexCount(recorder);
        int32_t written = callSink(recorder, index, static_cast<int32_t>(indexSize), SINK_WRITE);
        SeekRequest seek{0, 0, 0};
        if (written >= 0) written = callSink(recorder, &seek, static_cast<int32_t>(sizeof seek), SINK_SEEK);
        note(written);
        if (written >= 0) {
            Bytes_putLe32(h + QRF_HDR_INDEX_OFFSET, recorder->written);
            recorder->written += indexSize;
            indexed = true;
        }
    }
    Bytes_putLe32(h + QRF_HDR_FILE_SIZE, recorder->written);
    Bytes_putLe32(h + QRF_HDR_DURATION,
                  Bytes_getLe32(h + QRF_HDR_LAST_TIMESTAMP) - Bytes_getLe32(h + QRF_HDR_FIRST_TIMESTAMP));
    if (recorder->sink != nullptr) {
        // Bytes of a failed write may lie past the new end.
        if (indexed && recorder->rewound && !QrfFileSink_truncate(recorder, recorder->written)) {
            indexed = false;
            note(SINK_ERR_WRITE);
        }
        if (indexed) {
            // A final header that did not go in whole leaves the file open;
            // it is written once more from the beginning.
            int32_t closed = callSink(recorder, h, QRF_HEADER_SIZE, SINK_CLOSE);
            if (closed < 0 && FileOutput_isOpen(&recorder->head.output)) {
                SeekRequest seek{0, 0, 0};
                closed = callSink(recorder, &seek, static_cast<int32_t>(sizeof seek), SINK_SEEK);
                if (closed >= 0) closed = callSink(recorder, h, QRF_HEADER_SIZE, SINK_CLOSE);
            }
            note(closed);
        }
        // Without the final header nothing more is written: after a write
        // that failed or fell short, bytes the sink still holds would land
        // behind the part that did go in, not in their place. They are given
        // up with the file closed as it is.
        closeOutput(recorder);
        if (!indexed && result == 0) result = SINK_ERR_WRITE;
    }
    if (result < 0) StopReport_notCompleted(recorder->head.fileName, result);

    resetToIdle(recorder);
    // The fields of this recording go; the tag and the stream formats stay
    // for the next one, so that every file the recorder writes is readable.
    std::memset(h + QRF_HDR_FILE_SIZE, 0, QRF_HDR_AUDIO_ZERO0 - QRF_HDR_FILE_SIZE);
    return result;
}
