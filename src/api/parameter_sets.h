// The video stream's parameter sets, kept by a recorder from the blocks it
// is given: the last H.264 sequence and picture parameter sets, or the last
// MPEG-4 Part 2 headers up to the video object layer. A recording whose first
// key frame lacks them gets the kept ones in front of its picture data, so
// that every file decodes from its first frame on, also when a camera sends
// its sets once, or in blocks of their own before the key frame.
//
// The sets live in fixed buffers of the recorder's own: nothing is
// allocated. A set larger than its buffer is not kept.
//
// For H.264 the sequence parameter set also gives what it takes to read a
// picture's order count, from which the asf type tells how much later than
// its decoding a B-frame stream's picture is presented (see PictureOrder).
#ifndef ZENTAP_API_PARAMETER_SETS_H
#define ZENTAP_API_PARAMETER_SETS_H

#include <cstdint>

enum : uint32_t { PARAMETER_SET_CAPACITY = 1024 };  // bytes of each kept set, start code included

// What the sequence parameter set says about picture order (H.264).
struct SequenceOrder {
    bool known;                  // the fields below were read
    bool separateColourPlane;
    bool frameMbsOnly;
    uint8_t log2MaxFrameNum;
    uint8_t pocType;             // pic_order_cnt_type
    uint8_t log2MaxPocLsb;       // for pocType 0
    bool mayReorder;             // pictures may be presented in another order than decoded
};

// What the video stream was found to be. Until a block has shown the stream
// to be H.264, a block whose start codes could be either codec's is searched
// for MPEG-4 codes to its end; after that, blocks are read only up to their
// picture data.
enum StreamSyntax : uint8_t { SYNTAX_UNKNOWN = 0, SYNTAX_H264 };

struct ParameterSets {
    uint32_t sequenceLength;     // H.264 SPS, or the MPEG-4 Part 2 headers up to the VOL; 0: none
    uint32_t pictureLength;      // H.264 PPS; 0: none
    SequenceOrder order;         // of the kept SPS
    StreamSyntax syntax;         // of the recording in progress
    uint8_t sequence[PARAMETER_SET_CAPACITY];
    uint8_t picture[PARAMETER_SET_CAPACITY];
};

// One frame's headers as ParameterSets_take found them.
struct FrameHeaders {
    bool mpeg4;                  // MPEG-4 Part 2 (a start code of 0x80 or more), else H.264
    bool sequence;               // carries an SPS (a VOL)
    bool picture;                // carries a PPS
    uint32_t insertAt;           // where missing sets go: before the first slice (GOV, VOP)
    uint32_t slice;              // offset of the first slice NAL's header byte; 0 when none
};

// The bytes to put at `at` in the frame: `first` then `second` (either may
// be empty); `length` 0 when nothing is missing or nothing is kept.
struct ParameterSetsInsert {
    uint32_t at;
    const uint8_t* first;
    uint32_t firstLength;
    const uint8_t* second;
    uint32_t secondLength;
    uint32_t length;
};

inline void ParameterSets_reset(ParameterSets* sets) {
    sets->sequenceLength = 0;
    sets->pictureLength = 0;
    sets->order = SequenceOrder{};
    sets->syntax = SYNTAX_UNKNOWN;
}

// A new recording may carry another stream: its syntax is found again, the
// kept sets stay.
inline void ParameterSets_newRecording(ParameterSets* sets) { sets->syntax = SYNTAX_UNKNOWN; }

// Looks at the headers in front of a frame's picture data and keeps the
// sets it carries. Call for every block given, key frame or not.
FrameHeaders ParameterSets_take(ParameterSets* sets, const uint8_t* video, uint32_t length);

// For a recording's first key frame (headers from ParameterSets_take): the
// kept sets it lacks.
ParameterSetsInsert ParameterSets_missing(const ParameterSets* sets, const FrameHeaders& headers);

// Copies `length` bytes of the frame as it is written, the insertion
// included, from byte `offset` of the result on.
void ParameterSets_copy(const ParameterSetsInsert& insert, const uint8_t* video, uint64_t offset, uint8_t* out,
                        uint32_t length);

// Picture order of H.264 B-frame streams, for a presentation time of each
// picture when the block's timestamp is its decoding time: the decoding
// index counts the pictures since the latest IDR picture, the display index
// is the order count's distance from the IDR's, in steps of 2 (one frame).
struct PictureOrder {
    bool reorders;           // the stream has shown that it reorders
    int32_t prevMsb;
    int32_t prevLsb;
    int32_t keyCount;        // order count of the latest IDR picture
    int32_t lastCount;
    uint32_t decodeIndex;    // pictures since that IDR picture
};

inline void PictureOrder_reset(PictureOrder* order) { *order = PictureOrder{}; }

// How many frame intervals after its decoding slot the frame's picture is
// presented (negative: before); 0 for a stream that does not reorder,
// MPEG-4 Part 2, or a frame that cannot be read.
int32_t PictureOrder_place(PictureOrder* order, const ParameterSets* sets, const FrameHeaders& headers,
                           const uint8_t* video, uint32_t length);

#endif
