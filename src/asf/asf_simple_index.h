// Collecting the Simple Index Object: one entry per second of presentation
// time, each naming the packet where the latest key frame begins and the
// number of packets it spans.
#ifndef ZENTAP_ASF_SIMPLE_INDEX_H
#define ZENTAP_ASF_SIMPLE_INDEX_H

#include <cstdint>

struct AsfRecorder;

// Notes one video key frame: the packet that receives its first payload, the
// number of packets it spans, and its Presentation Time (milliseconds,
// preroll included). It names every entry from its time on until a later key
// frame takes over; the entries before its time are settled.
// Returns false when memory for the index ran out with this entry: the
// entry, or the whole index of the recording, is lost.
bool AsfFileRecord_addIndexEntry(AsfRecorder* recorder, uint32_t packetNumber, uint32_t packetCount,
                                 uint32_t presentationTime);

// Completes the index at stop for a recording of duration `duration`
// milliseconds (the play duration without the preroll): entries run from 0
// to (duration + preroll) div 1000. Returns the byte length of the finished object, 0 when there is none.
uint32_t AsfFileRecord_finishIndex(AsfRecorder* recorder, uint32_t duration);

// Releases the index buffer and clears the index state.
void AsfFileRecord_releaseIndex(AsfRecorder* recorder);

#endif
