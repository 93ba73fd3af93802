// The muxer's codec numbering. 0 means no codec; ids 50, 51 and 52 belong to
// the 16-bit PCM family (with 49) without a name of their own.
#ifndef ZENTAP_AVI_CODEC_ID_H
#define ZENTAP_AVI_CODEC_ID_H

#include <cstdint>

typedef int32_t CodecId;

enum : CodecId {
    CID_NONE = 0,
    CID_MPEG_VIDEO = 1,
    CID_H263 = 4,
    CID_MP2 = 6,
    CID_MP3 = 7,
    CID_AC3 = 9,
    CID_MJPEG = 10,
    CID_LJPEG = 12,
    CID_MPEG4 = 13,
    CID_RAWYUV = 14,
    CID_MSMPEG4V1 = 15,
    CID_MSMPEG4V2 = 16,
    CID_MSMPEG4V3 = 17,
    CID_WMV1 = 18,
    CID_WMV2 = 19,
    CID_H263_ALT = 20,
    CID_H263_INTEL = 21,
    CID_DV = 25,
    CID_WMA1 = 27,
    CID_WMA2 = 28,
    CID_HUFFYUV = 31,
    CID_CYUV = 32,
    CID_H264 = 33,
    CID_INDEO3 = 34,
    CID_VP3 = 35,
    CID_ASV1 = 38,
    CID_ASV2 = 39,
    CID_FFV1 = 40,
    CID_VCR1 = 42,
    CID_XAN = 48,
    CID_PCM_S16LE = 49,
    CID_PCM_U8 = 54,
    CID_MULAW = 55,
    CID_ALAW = 56,
    CID_ADPCM_IMA = 58,
    CID_ADPCM_DK3 = 59,
    CID_ADPCM_DK4 = 60,
    CID_ADPCM_MS = 63,
};

// Ids 49 to 52 carry two bytes per sample per channel.
inline bool CodecId_isPcm16(CodecId id) { return id >= CID_PCM_S16LE && id <= CID_PCM_S16LE + 3; }
// Ids 49 to 56: bit rate and block alignment follow from the sample parameters.
inline bool CodecId_isPcmFamily(CodecId id) { return id >= CID_PCM_S16LE && id <= CID_ALAW; }

#endif
