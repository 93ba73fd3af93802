// Turning frames into 12000-byte data packets of multiple payloads.
#ifndef ZENTAP_ASF_PACKETIZER_H
#define ZENTAP_ASF_PACKETIZER_H

#include <cstdint>

struct AsfRecorder;

// Places one frame under the recorder's lock: video first, then audio, each
// as one media object of its stream. Drops the frame when the recorder is no
// longer recording, or while it waits for the first key frame. Returns 0, or
// the negative result of the sink for a packet write that failed meanwhile.
// Before a block of stream time `timestamp` is placed: when the sink's file
// output holds bytes (or the recorder an open packet in its buffer) that
// have waited the output's time bound, they are written out. 0, or the
// error that lost the output.
int32_t AsfFileRecord_keepTimeBound(AsfRecorder* recorder, uint32_t timestamp);

int32_t AsfFileRecord_putOneFrame(AsfRecorder* recorder, const uint8_t* video, uint32_t videoLength,
                                  const uint8_t* audio, uint32_t audioLength, uint32_t timestamp, bool keyFrame);

// Places one media object of `streamNumber` as payloads; a video key frame
// adds to the Simple Index.
void AsfFileRecord_putStreamData(AsfRecorder* recorder, const uint8_t* data, uint32_t length,
                                 uint32_t streamNumber, bool keyFrame);

// Appends one payload of `chunkLength` bytes and closes the packet when it is
// full (17 bytes or less left) or holds 63 payloads.
void AsfFileRecord_putPayload(AsfRecorder* recorder, uint32_t chunkLength, uint32_t mediaObjectSize,
                              const uint8_t* source, uint32_t streamNumber, bool keyFrame);

// Pads the open packet, hands it to the sink and counts it.
void AsfFileRecord_closePacket(AsfRecorder* recorder);

#endif
