// The header objects kept prebuilt in the recorder, and the assembly of the
// header (Header Object + Data Object head) from them.
#ifndef ZENTAP_ASF_HEADER_OBJECTS_H
#define ZENTAP_ASF_HEADER_OBJECTS_H

#include <cstdint>

struct AsfRecorder;

// Block builders; each returns the number of bytes it wrote, which equals the
// block's stated size.
uint32_t AsfHeader_buildHeaderObjectHead(uint8_t* block);
uint32_t AsfHeader_buildContentDescription(uint8_t* block);
uint32_t AsfHeader_buildHeaderExtension(uint8_t* block);
uint32_t AsfHeader_buildAudioStreamProperties(uint8_t* block, uint16_t audioType, uint16_t channels,
                                              uint16_t sampleRate, uint16_t bitsPerSample, uint16_t bitRate);
uint32_t AsfHeader_buildVideoStreamProperties(uint8_t* block, uint16_t videoType, uint32_t width,
                                              uint32_t height);

// Average bytes per second of the audio stream, as its Stream Properties state it.
uint32_t AsfHeader_audioByteRate(const uint8_t* audioStreamProperties);

// The display time of the last frame, in 100-ns units: one video frame
// interval (none when the frame rate is unknown), or for audio alone the
// duration of the last block's audio at the stream's byte rate.
uint64_t AsfFileRecord_lastFrameTicks(const AsfRecorder* recorder);

// Header Object size for a stream mask: 571, 583, 700; 0 for any other mask.
uint32_t AsfHeader_headerObjectSize(uint32_t streamMask);

// Fills File Properties with the provisional values of a recording being
// written (File Size 0, Creation Date now, Flags Broadcast). Returns the
// bytes written, ASF_FILE_PROPERTIES_SIZE.
uint32_t AsfFileRecord_refreshFileProperties(AsfRecorder* recorder);

// Fills File Properties with the final values: counts and sizes from the
// packets written, durations from the timeline, Flags Seekable. Play
// Duration runs to the end of the last frame's display time.
// indexLength is the byte length of the index that is written, or 0.
void AsfFileRecord_finaliseFileProperties(AsfRecorder* recorder, uint32_t indexLength);

// Assembles the header into the header buffer and sets the header length.
// 0; -1 when the stream mask is not 1, 2 or 3 (the header length stays).
int32_t AsfFileRecord_buildHeader(AsfRecorder* recorder);

#endif
