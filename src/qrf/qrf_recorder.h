// The "qrf" recorder: stores each accepted frame block unchanged behind a
// 128-byte header and ends the file with an index of key frames. All output
// goes through QrfFileRecord_fileSink, a file output whose writes end on
// multiples of QRF_FILE_BLOCK_SIZE in the file.
#ifndef ZENTAP_QRF_QRF_RECORDER_H
#define ZENTAP_QRF_QRF_RECORDER_H

#include <cstdint>

#include "api/file_record.h"
#include "api/parameter_sets.h"
#include "api/sink.h"
#include "qrf/qrf_format.h"
#include "zentap.h"

enum {
    QRF_ERR_LENGTH = ZENTAP_ERR_QRF_LENGTH,           // -1002: length argument differs from the block
    QRF_ERR_INVALID = ZENTAP_ERR_QRF_INVALID,         // -2001: null or foreign recorder
    QRF_ERR_NO_MEMORY = ZENTAP_ERR_QRF_NO_MEMORY,     // -2003: no memory for the index block or the file's buffer
    QRF_ERR_NOT_STARTED = ZENTAP_ERR_QRF_NOT_STARTED,  // -2004: not recording
    QRF_ERR_FILE_FULL = ZENTAP_ERR_QRF_FILE_FULL,      // -2005: past the 32-bit sizes of the format
    QRF_ERR_RESYNC = ZENTAP_ERR_QRF_RESYNC             // -2006: dropped until the next key frame
};

// System writes of a recording end on multiples of this size in the file,
// except the last before a seek or close: the page cache takes writes at
// aligned offsets much faster than others (70-90 KB frames written one by
// one at any offset cost the kernel about 1.9 times as much as the same
// bytes in writes that end on 256 KiB boundaries).
enum { QRF_FILE_BLOCK_SIZE = 262144 };

// Record starts the recorder remembers while their bytes wait in the sink,
// one at least every QRF_CHECKPOINT_SPACING bytes: once the file has them,
// the records before such a start are known to be whole in the file. Eight
// of them reach back further than the sink can hold.
enum { QRF_CHECKPOINTS = 8, QRF_CHECKPOINT_SPACING = 65536 };

// Where a record starts, with the last timestamp and index entries of the
// records before it.
struct QrfRecordStart {
    uint32_t offset;
    uint32_t lastTimestamp;
    uint32_t indexCount;
};

// Value of validityTag in a live recorder ("QRF1" read as little-endian).
constexpr uint32_t QRF_VALIDITY_TAG = 0x31465251u;

struct QrfRecorder {
    FileRecordHead head;             // file of the file sink, then its 256-byte name
    uint32_t validityTag;            // QRF_VALIDITY_TAG while the instance lives
    uint8_t header[QRF_HEADER_SIZE]; // header image
    uint8_t* indexBlock;             // QRF_INDEX_BLOCK_CAPACITY bytes from start to stop; null while idle
    uint8_t* indexCursor;            // next free entry of indexBlock
    int32_t started;                 // 1 from start to stop
    int32_t waitingForKeyFrame;      // 1 until the first accepted block of a recording
    uint32_t written;                // file offset where the next frame record lands
    SinkCallback sink;               // null after create; the file sink from start on
    // What is surely in the file: every byte below `committed` has been
    // written, with this last timestamp and this many index entries. A
    // failed write goes back there, so that the file never holds a gap.
    uint32_t committed;
    uint32_t committedLastTimestamp;
    uint32_t committedIndexCount;
    QrfRecordStart checkpoints[QRF_CHECKPOINTS];  // oldest first, all past `committed`
    uint32_t checkpointCount;
    int32_t resync;                  // 1 after a failed write: blocks wait for the next key frame
    int32_t rewound;                 // 1 once a failed write went back: stray bytes may follow the end
    int32_t lost;                    // 1 when the file could not be moved back: nothing more is written
    ParameterSets parameterSets;     // kept from every block given while recording
};

void* QrfFileRecord_create(void);
int32_t QrfFileRecord_destroy(void* recorder);
void QrfFileRecord_setVideoFormat(void* recorder, uint32_t videoType, uint32_t width, uint32_t height,
                                  uint32_t frameRate);
void QrfFileRecord_setAudioFormat(void* recorder, uint32_t audioType, uint32_t channels, uint32_t sampleRate,
                                  uint32_t bitsPerSample, uint32_t bitRate);
void* QrfFileRecord_setCallBackFun(void* recorder, SinkCallback sink, void* userPointer, uint32_t userValue);
int32_t QrfFileRecord_start(void* recorder, int32_t streamMask, const uint16_t* startTime);
int32_t QrfFileRecord_stop(void* recorder);
int32_t QrfFileRecord_putOneFrame(void* recorder, const void* frameBlock, int32_t length);

// The file sink; userPointer is the QrfRecorder. Results: 0; -1 when the
// file cannot be opened; SINK_ERR_WRITE when a file write falls short.
int32_t QrfFileRecord_fileSink(void* userPointer, uint32_t userValue, void* buffer, int32_t length, uint32_t op);

// Bytes handed to the sink that are not yet in the file (they wait in its
// buffer). Every byte before the last `pending` is in the file.
uint32_t QrfFileSink_pending(const QrfRecorder* recorder);
// Reads `count` bytes of the file from `offset` into `to`, for a recorder
// whose write failed: the file's position moves, and only a rewind puts it
// right again. False when they cannot all be read.
bool QrfFileSink_readBack(QrfRecorder* recorder, uint32_t offset, uint8_t* to, uint32_t count);
// Drops the bytes not yet written, cuts the file to `offset` where it can
// and moves it there; false when the file cannot be moved.
bool QrfFileSink_rewind(QrfRecorder* recorder, uint32_t offset);
// Cuts the file to `length` bytes; false when that fails.
bool QrfFileSink_truncate(QrfRecorder* recorder, uint32_t length);
// The file output's buffer, as room to read back into after a failed write
// (its bytes are given up then); QRF_STAGING_SIZE bytes at least, or null.
uint8_t* QrfFileSink_scratch(QrfRecorder* recorder);
// Every byte before this offset is in the file, since the open or the last
// rewind.
int64_t QrfFileSink_inFile(const QrfRecorder* recorder);

#endif
