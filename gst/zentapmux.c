/**
 * SECTION:element-zentapmux
 * @title: zentapmux
 *
 * Records one H.264 (byte-stream access units) or MPEG-4 Part 2 video
 * stream and one 8000 Hz mono A-law audio stream into asf or avi through
 * the library, and pushes the file's bytes downstream (filesink, or as the
 * muxer of splitmuxsink). Either pad may be left out.
 *
 * Every frame is kept: a frame's block time is its decoding time moved so
 * that the first frame decodes at its presentation time (B-frame streams
 * included, whose first decoding times lie before the segment start); a
 * buffer without a decoding time takes its presentation time (a B-frame
 * stream with presentation times only, as from RTP, wants h264timestamper
 * upstream, which gives it decoding times). Audio without
 * timestamps follows the audio before it. Each recording's first key frame
 * gets the stream's parameter sets when it lacks them, so every file of
 * splitmuxsink decodes on its own.
 *
 * A new picture size in the video caps is an error: the output is one file
 * whose header holds one size (zentapsink begins a new file instead). EOS
 * completes the file; set to NULL without EOS the bytes downstream are an
 * interrupted recording, which `zentap repair` completes.
 *
 * ## Example launch lines
 * |[
 * gst-launch-1.0 -e videotestsrc ! x264enc ! h264parse ! zentapmux name=m format=asf ! filesink location=camera1.asf \
 *     audiotestsrc ! audio/x-raw,rate=8000,channels=1 ! alawenc ! m.audio
 * ]| Records test video and audio into camera1.asf.
 * |[
 * gst-launch-1.0 -e videotestsrc is-live=true ! x264enc ! h264parse ! splitmuxsink muxer-factory=zentapmux \
 *     muxer-properties="properties,format=avi" max-size-time=60000000000 location=camera1-%05d.avi
 * ]| Records one avi file a minute.
 */
#include "zentapmux.h"

#include <string.h>

#include "zentap.h"
#include "zentapformat.h"

GST_DEBUG_CATEGORY_STATIC(zentap_mux_debug);
#define GST_CAT_DEFAULT zentap_mux_debug

/* The most audio one frame block carries: its length is a 16-bit field. */
#define ZENTAP_MUX_MAX_BLOCK_AUDIO 65535u
#define ZENTAP_MUX_BLOCK_HEADER 16u
/* Frame rate written when the caps give none (variable rate). */
#define ZENTAP_MUX_DEFAULT_FPS 25
/* Where the headers of the latest frame that carried parameter sets are
 * kept on the upstream pad, for the next muxer linked to it. */
#define ZENTAP_MUX_HEADERS_KEY "zentap-mux-parameter-headers"
/* The recorder's writes are gathered into buffers of this size before they
 * go downstream: filesink then makes one write of each, not one of every
 * 16 KiB chunk or 12000-byte packet. */
#define ZENTAP_MUX_OUTPUT_BUFFER (1u << 20)
/* The longest span of stream time whose bytes are held back (a live camera
 * at a low rate fills a buffer in minutes). */
#define ZENTAP_MUX_OUTPUT_HOLD GST_SECOND

/* GObject reserves property id 0, so the real ids start after PROP_0. */
enum { PROP_0, PROP_FORMAT, PROP_LOCATION };

struct _ZentapMux {
    GstAggregator parent;

    ZentapFormat format;
    gchar* location; /* set: the library writes this file itself */
    gboolean new_file_on_resize; /* zentapsink: a new picture size begins a new file */
    guint file_number;           /* files begun for a new picture size */

    /* Both pad pointers are borrowed: the element holds the pads, and release_pad clears the
       pointer. A null video_pad selects the audio-only path. */
    GstAggregatorPad* video_pad;
    GstAggregatorPad* audio_pad;

    RecordHandle* recorder;
    gboolean began;      /* the recorder was started */
    /* Separates the refusals expected before the first key frame from real failures after it. */
    gboolean keyed;      /* a block with the key-frame flag went in */
    guint64 position;    /* where the next output byte goes */
    /* Differs from position after a backward seek. With 1000 bytes written, a seek to 0 and a
       write of 100 leave position at 100 and end at 1000. */
    guint64 end;         /* one past the furthest byte written */
    GstFlowReturn flow;  /* first failure downstream of the sink callback */

    GstBuffer* out;        /* the recorder's bytes gathered for downstream, mapped as out_map */
    GstMapInfo out_map;
    gsize out_fill;        /* bytes held in it */
    guint64 out_offset;    /* file offset of its first byte */
    gint64 out_first_rt;   /* block time of the block whose bytes were the first held */
    gint64 block_rt;       /* block time of the block being sent */

    GByteArray* block;         /* the frame block being formed, reused */
    GByteArray* headers;       /* the headers in front of the latest frame that carried parameter sets */
    GBytes* upstream_headers;  /* what the upstream pad held as this element's first frame arrived (object lock) */
    gboolean arrived;          /* a frame has arrived at the video pad (object lock) */
    GByteArray* pending_audio; /* audio waiting for the next video frame */
    gint64 pending_audio_rt;   /* time of the first pending audio byte */

    gint width, height;          /* picture size the recording was begun with */
    gint audio_rate;             /* audio bytes per second (8-bit samples) */
    gboolean decode_shift_known; /* decode_shift has been taken from a frame */
    gint64 decode_shift;         /* presentation minus decoding time of the first frame */
    gint64 last_video_rt;        /* block time of the previous frame, nanoseconds */
    gint64 next_audio_rt;        /* where the previous audio buffer ended */
};

G_DEFINE_TYPE(ZentapMux, zentap_mux, GST_TYPE_AGGREGATOR);
GST_ELEMENT_REGISTER_DEFINE(zentapmux, "zentapmux", GST_RANK_NONE, ZENTAP_TYPE_MUX);

static GstStaticPadTemplate video_template = GST_STATIC_PAD_TEMPLATE(
    "video", GST_PAD_SINK, GST_PAD_REQUEST,
    GST_STATIC_CAPS(ZENTAP_VIDEO_CAPS));

static GstStaticPadTemplate audio_template = GST_STATIC_PAD_TEMPLATE(
    "audio", GST_PAD_SINK, GST_PAD_REQUEST,
    GST_STATIC_CAPS(ZENTAP_AUDIO_CAPS));

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-msvideo; video/x-ms-asf; application/x-zentap-qrf"));

/* ---- output: the recorder's sink callback ---- */

/* Pushes the bytes held downstream, as one buffer. */
static GstFlowReturn zentap_mux_push_held(ZentapMux* mux) {
    if (mux->out == NULL) return mux->flow;
    GstBuffer* out = mux->out;
    const gsize fill = mux->out_fill;
    gst_buffer_unmap(out, &mux->out_map);
    mux->out = NULL;
    mux->out_fill = 0;
    if (fill == 0 || mux->flow != GST_FLOW_OK) {
        gst_buffer_unref(out);
        return mux->flow;
    }
    gst_buffer_set_size(out, (gssize)fill);
    GST_BUFFER_OFFSET(out) = mux->out_offset;
    GST_BUFFER_OFFSET_END(out) = mux->out_offset + fill;
    const GstFlowReturn flow = gst_aggregator_finish_buffer(GST_AGGREGATOR(mux), out);
    if (flow != GST_FLOW_OK) {
        GST_DEBUG_OBJECT(mux, "downstream refused a buffer: %s", gst_flow_get_name(flow));
        mux->flow = flow;
    }
    return mux->flow;
}

/* Adds one write of the recorder at the current position to the bytes held;
 * a full buffer goes downstream. FALSE once downstream has failed. */
static gboolean zentap_mux_hold(ZentapMux* mux, const guint8* data, gsize length) {
    /* The held bytes run on from out_offset without a gap: a write elsewhere
     * (after a seek) begins a buffer of its own. */
    if (mux->out != NULL && mux->out_offset + mux->out_fill != mux->position) zentap_mux_push_held(mux);
    while (length > 0 && mux->flow == GST_FLOW_OK) {
        if (mux->out == NULL) {
            mux->out = gst_buffer_new_allocate(NULL, ZENTAP_MUX_OUTPUT_BUFFER, NULL);
            if (mux->out == NULL || !gst_buffer_map(mux->out, &mux->out_map, GST_MAP_WRITE)) {
                if (mux->out != NULL) gst_buffer_unref(mux->out);
                mux->out = NULL;
                mux->flow = GST_FLOW_ERROR;
                return FALSE;
            }
            mux->out_fill = 0;
            mux->out_offset = mux->position;
            mux->out_first_rt = mux->block_rt;
        }
        const gsize take = MIN(length, ZENTAP_MUX_OUTPUT_BUFFER - mux->out_fill);
        memcpy(mux->out_map.data + mux->out_fill, data, take);
        mux->out_fill += take;
        mux->position += take;
        data += take;
        length -= take;
        if (mux->out_fill == ZENTAP_MUX_OUTPUT_BUFFER) zentap_mux_push_held(mux);
    }
    if (mux->position > mux->end) mux->end = mux->position;
    return mux->flow == GST_FLOW_OK;
}

static int32_t zentap_mux_seek(ZentapMux* mux, SeekRequest* request) {
    gint64 base = 0;
    if (request->whence == 1) {
        base = (gint64)mux->position;
    } else if (request->whence == 2) {
        base = (gint64)mux->end;
    } else if (request->whence != 0) {
        return -1;
    }
    const gint64 target = base + request->offset;
    if (target < 0) return -1;
    /* The bytes before the seek go out first, at their own offsets. */
    if (zentap_mux_push_held(mux) != GST_FLOW_OK) return -1;
    mux->position = (guint64)target;
    request->position = (int32_t)(guint32)target;

    /* Downstream learns the new position from a byte segment before the next
     * buffer, the way a muxer tells filesink to rewrite its header. */
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_BYTES);
    segment.start = mux->position;
    gst_aggregator_update_segment(GST_AGGREGATOR(mux), &segment);
    return 0;
}

static int32_t zentap_mux_sink(void* user, uint32_t value, void* buffer, int32_t length, uint32_t op) {
    ZentapMux* mux = ZENTAP_MUX(user);
    (void)value;
    switch (op) {
        case SINK_OPEN:
            mux->position = 0;
            mux->end = 0;
            return 0;
        case SINK_WRITE: {
            if (mux->flow != GST_FLOW_OK) return -1;
            if (buffer == NULL || length <= 0) return 0;
            return zentap_mux_hold(mux, buffer, (gsize)length) ? length : -1;
        }
        case SINK_SEEK:
            if (buffer == NULL || length < (int32_t)sizeof(SeekRequest)) return -1;
            return zentap_mux_seek(mux, (SeekRequest*)buffer);
        case SINK_CLOSE:
            return zentap_mux_push_held(mux) == GST_FLOW_OK ? 0 : -1;
        default:
            return 0;
    }
}

/* ---- stream parameters from the caps ---- */

static void zentap_mux_set_video_format(ZentapMux* mux, const GstStructure* s) {
    guint32 type = g_str_has_prefix(gst_structure_get_name(s), "video/x-h264") ? ZENTAP_VIDEO_H264
                                                                              : ZENTAP_VIDEO_MPEG4;
    gint width = 0, height = 0, num = 0, den = 1;
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    gint fps = ZENTAP_MUX_DEFAULT_FPS;
    if (gst_structure_get_fraction(s, "framerate", &num, &den) && num > 0 && den > 0) {
        fps = (gint)((num + den / 2) / den);
        if (fps <= 0) fps = 1;
    }
    mux->width = width;
    mux->height = height;
    GST_INFO_OBJECT(mux, "video: type %u, %dx%d at %d fps", type, width, height, fps);
    Zentap_setVideoFormat(mux->recorder, type, (uint32_t)MAX(width, 0), (uint32_t)MAX(height, 0), (uint32_t)fps);
}

static void zentap_mux_set_audio_format(ZentapMux* mux, const GstStructure* s) {
    gint rate = 8000, channels = 1;
    gst_structure_get_int(s, "rate", &rate);
    gst_structure_get_int(s, "channels", &channels);
    const guint32 bits = 8;
    mux->audio_rate = MAX(rate, 1) * MAX(channels, 1);
    Zentap_setAudioFormat(mux->recorder, ZENTAP_AUDIO_ALAW, (uint32_t)channels, (uint32_t)rate, bits,
                          (uint32_t)rate * (uint32_t)channels * bits);
}

static gboolean zentap_mux_pad_format(ZentapMux* mux, GstAggregatorPad* pad, gboolean video) {
    /* A pad that was not requested is no error: its stream is simply not described to the
       recorder. */
    if (pad == NULL) return TRUE;
    GstCaps* caps = gst_pad_get_current_caps(GST_PAD(pad));
    if (caps == NULL) {
        GST_ELEMENT_ERROR(mux, CORE, NEGOTIATION, ("no caps on the %s pad", video ? "video" : "audio"), (NULL));
        return FALSE;
    }
    /* The structure belongs to the caps, so the caps are released only after the format has been
       read from it. */
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    if (video) {
        zentap_mux_set_video_format(mux, s);
    } else {
        zentap_mux_set_audio_format(mux, s);
    }
    gst_caps_unref(caps);
    return TRUE;
}

/* ---- recording ---- */

static void zentap_mux_prime(ZentapMux* mux);

/* The file being recorded: `location`, and after a change of picture size
 * (zentapsink) the location with -1, -2, ... before its extension. */
static gchar* zentap_mux_file_name(ZentapMux* mux) {
    if (mux->file_number == 0) return g_strdup(mux->location);
    const gchar* slash = strrchr(mux->location, '/');
    const gchar* dot = strrchr(mux->location, '.');
    if (dot == NULL || (slash != NULL && dot < slash)) return g_strdup_printf("%s-%u", mux->location, mux->file_number);
    return g_strdup_printf("%.*s-%u%s", (int)(dot - mux->location), mux->location, mux->file_number, dot);
}

/* Upstream of a pad is live (a camera), as its latency query says. */
static gboolean zentap_mux_upstream_live(GstAggregatorPad* pad) {
    if (pad == NULL) return FALSE;
    GstQuery* query = gst_query_new_latency();
    gboolean live = FALSE;
    if (gst_pad_peer_query(GST_PAD(pad), query)) gst_query_parse_latency(query, &live, NULL, NULL);
    gst_query_unref(query);
    return live;
}

static GstFlowReturn zentap_mux_begin(ZentapMux* mux) {
    GstAggregator* agg = GST_AGGREGATOR(mux);
    /* From a file, the aggregator's queue of each pad holds a single buffer
     * unless a latency lets it hold more: upstream and this element's thread
     * then wait for each other at every frame. A second's worth lets them
     * run on (it halves the context switches and cuts the CPU time by an
     * eighth); a live pipeline keeps its latency as it is. */
    if (!zentap_mux_upstream_live(mux->video_pad) && !zentap_mux_upstream_live(mux->audio_pad)) {
        GstClockTime latency = 0;
        g_object_get(mux, "latency", &latency, NULL);
        if (latency < ZENTAP_MUX_OUTPUT_HOLD) g_object_set(mux, "latency", (GstClockTime)ZENTAP_MUX_OUTPUT_HOLD, NULL);
    }
    if (mux->location == NULL && !zentap_format_writes_through_sink(mux->format)) {
        GST_ELEMENT_ERROR(mux, LIBRARY, SETTINGS,
                          ("format %s writes files only: use zentapsink", zentap_format_name(mux->format)), (NULL));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    if (mux->video_pad == NULL && mux->audio_pad == NULL) {
        GST_ELEMENT_ERROR(mux, CORE, PAD, ("no video or audio pad requested"), (NULL));
        return GST_FLOW_ERROR;
    }
    Zentap_init();
    mux->recorder = Zentap_create(zentap_format_name(mux->format));
    if (mux->recorder == NULL) {
        GST_ELEMENT_ERROR(mux, LIBRARY, INIT, ("could not create a %s recorder", zentap_format_name(mux->format)),
                          (NULL));
        return GST_FLOW_ERROR;
    }
    if (!zentap_mux_pad_format(mux, mux->video_pad, TRUE) || !zentap_mux_pad_format(mux, mux->audio_pad, FALSE))
        return GST_FLOW_NOT_NEGOTIATED;

    GstCaps* caps = gst_caps_new_empty_simple(zentap_format_caps(mux->format));
    gst_aggregator_set_src_caps(agg, caps);
    gst_caps_unref(caps);

    if (mux->location != NULL) {
        gchar* name = zentap_mux_file_name(mux);
        const int32_t named = Zentap_setRecordFileName(mux->recorder, name);
        if (named < 0) GST_ELEMENT_ERROR(mux, RESOURCE, OPEN_WRITE, ("file name refused: \"%s\"", name), (NULL));
        g_free(name);
        if (named < 0) return GST_FLOW_ERROR;
    } else {
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_BYTES);
        gst_aggregator_update_segment(agg, &segment);
        Zentap_setCallBackFun(mux->recorder, zentap_mux_sink, mux, 0);
    }

    mux->began = TRUE;
    const int32_t started = Zentap_start(mux->recorder, 0, NULL);
    if (mux->flow != GST_FLOW_OK) return mux->flow;
    if (started != 1) {
        if (mux->location != NULL) {
            gchar* name = zentap_mux_file_name(mux);
            GST_ELEMENT_ERROR(mux, RESOURCE, OPEN_WRITE, ("could not start recording into \"%s\"", name),
                              ("start returned %d", started));
            g_free(name);
        } else {
            GST_ELEMENT_ERROR(mux, LIBRARY, FAILED,
                              ("could not start the %s recording", zentap_format_name(mux->format)),
                              ("start returned %d", started));
        }
        return GST_FLOW_ERROR;
    }
    zentap_mux_prime(mux);
    return GST_FLOW_OK;
}

/* Signed running time of `ts` on the pad's segment: times before the
 * segment start are negative (an encoder's first decoding times with
 * B-frames). FALSE when the time is invalid. */
static gboolean zentap_mux_running_time(GstAggregatorPad* pad, GstClockTime ts, gint64* rt) {
    if (!GST_CLOCK_TIME_IS_VALID(ts)) return FALSE;
    GstClockTime magnitude = 0;
    GST_OBJECT_LOCK(pad);
    const gint sign = gst_segment_to_running_time_full(&pad->segment, GST_FORMAT_TIME, ts, &magnitude);
    GST_OBJECT_UNLOCK(pad);
    if (sign == 0) return FALSE;
    *rt = sign > 0 ? (gint64)magnitude : -(gint64)magnitude;
    return TRUE;
}

/* The block time of a video frame, the library's convention: its decoding
 * time, moved by one constant so that the first frame decodes at its
 * presentation time (decoding times then run one frame interval apart in
 * block order, and a stream without B-frames keeps its presentation times).
 * A frame without a decoding time takes its presentation time; one with
 * neither, the previous frame's. Never before the segment start. */
static gint64 zentap_mux_video_rt(ZentapMux* mux, GstBuffer* buffer) {
    gint64 dts = 0, pts = 0;
    const gboolean has_dts = zentap_mux_running_time(mux->video_pad, GST_BUFFER_DTS(buffer), &dts);
    const gboolean has_pts = zentap_mux_running_time(mux->video_pad, GST_BUFFER_PTS(buffer), &pts);
    gint64 rt = mux->last_video_rt;
    if (has_dts) {
        if (!mux->decode_shift_known) {
            mux->decode_shift = has_pts && pts > dts ? pts - dts : 0;
            mux->decode_shift_known = TRUE;
        }
        rt = dts + mux->decode_shift;
    } else if (has_pts) {
        rt = pts;
    }
    if (rt < 0) rt = 0;
    mux->last_video_rt = rt;
    return rt;
}

/* The time of an audio buffer: its presentation time, or without one the
 * end of the previous audio buffer. */
static gint64 zentap_mux_audio_rt(ZentapMux* mux, GstBuffer* buffer) {
    gint64 rt = 0;
    if (!zentap_mux_running_time(mux->audio_pad, GST_BUFFER_PTS(buffer), &rt)) rt = mux->next_audio_rt;
    if (rt < 0) rt = 0;
    const GstClockTime duration = GST_BUFFER_DURATION_IS_VALID(buffer)
                                      ? GST_BUFFER_DURATION(buffer)
                                      : gst_util_uint64_scale(gst_buffer_get_size(buffer), GST_SECOND,
                                                              (guint64)MAX(mux->audio_rate, 1));
    mux->next_audio_rt = rt + (gint64)duration;
    return rt;
}

/* Milliseconds on the block's clock, which is 32-bit and may wrap. */
static guint32 zentap_mux_ms(gint64 rt) { return (guint32)((guint64)rt / GST_MSECOND); }

/* Sends one block of time `rt`: the video of `video` (may be NULL) and the
 * audio pending. */
static GstFlowReturn zentap_mux_send(ZentapMux* mux, GstBuffer* video, gint64 rt, gboolean key) {
    GstMapInfo map = GST_MAP_INFO_INIT;
    if (video != NULL && !gst_buffer_map(video, &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(mux, STREAM, FAILED, ("could not read a video frame"), (NULL));
        return GST_FLOW_ERROR;
    }
    const gsize video_size = map.size;
    const guint audio_size = mux->pending_audio->len;
    if (video_size > G_MAXINT32 - ZENTAP_MUX_BLOCK_HEADER - ZENTAP_MUX_MAX_BLOCK_AUDIO) {
        if (video != NULL) gst_buffer_unmap(video, &map);
        GST_ELEMENT_ERROR(mux, STREAM, TOO_LAZY, ("video frame of %" G_GSIZE_FORMAT " bytes is too large", video_size),
                          (NULL));
        return GST_FLOW_ERROR;
    }
    const guint32 ms = zentap_mux_ms(rt);
    const guint total = ZENTAP_MUX_BLOCK_HEADER + (guint)video_size + audio_size;
    g_byte_array_set_size(mux->block, total);
    guint8* b = mux->block->data;
    const guint32 fields[3] = {0, (guint32)video_size, ms};
    for (int i = 0; i < 3; ++i) {
        const guint32 le = GUINT32_TO_LE(fields[i]);
        memcpy(b + 4 * i, &le, 4);
    }
    const guint16 audio_le = GUINT16_TO_LE((guint16)audio_size);
    memcpy(b + 12, &audio_le, 2);
    b[14] = key ? 1 : 0;
    b[15] = 0;
    if (video_size > 0) memcpy(b + ZENTAP_MUX_BLOCK_HEADER, map.data, video_size);
    if (video != NULL) gst_buffer_unmap(video, &map);
    if (audio_size > 0) memcpy(b + ZENTAP_MUX_BLOCK_HEADER + video_size, mux->pending_audio->data, audio_size);
    g_byte_array_set_size(mux->pending_audio, 0);

    mux->block_rt = rt;
    const int32_t result = Zentap_sendOneFrame(mux->recorder, b, (int32_t)total);
    if (key) mux->keyed = TRUE;
    /* A live stream's bytes wait no longer than a second of its time. */
    if (mux->out != NULL && rt - mux->out_first_rt >= (gint64)ZENTAP_MUX_OUTPUT_HOLD) zentap_mux_push_held(mux);
    if (mux->flow != GST_FLOW_OK) return mux->flow;
    /* Until the first key frame the recorders refuse blocks on purpose; from
     * then on a negative result is a failed write or a refused block. */
    if (result < 0 && mux->keyed) {
        GST_ELEMENT_ERROR(mux, RESOURCE, WRITE, ("the recorder refused a frame"), ("sendOneFrame returned %d", result));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

/* Offset of the first picture data (an H.264 slice, an MPEG-4 Part 2 GOV or
 * VOP) in a frame, and whether the headers before it carry the stream's
 * parameter sets (an H.264 SPS, an MPEG-4 Part 2 VOL). */
static gsize zentap_mux_picture_start(const guint8* data, gsize size, gboolean* sets) {
    *sets = FALSE;
    for (gsize i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const guint8 value = data[i + 3];
        const guint nal = value & 0x1F;
        const gsize start = i > 0 && data[i - 1] == 0 ? i - 1 : i;
        if (value == 0xB3 || value == 0xB6 || (value < 0x80 && (nal == 1 || nal == 5))) return start;
        if ((value >= 0x20 && value <= 0x2F) || (value < 0x80 && nal == 7)) *sets = TRUE;
        i += 2;
    }
    return size;
}

/* Keeps the headers of a frame that carries parameter sets: each recording
 * is given them ahead of its first frame (see zentap_mux_prime). */
static void zentap_mux_keep_headers(ZentapMux* mux, GstBuffer* video) {
    GstMapInfo map;
    if (!gst_buffer_map(video, &map, GST_MAP_READ)) return;
    gboolean sets = FALSE;
    const gsize start = zentap_mux_picture_start(map.data, map.size, &sets);
    if (sets && start < map.size) {
        g_byte_array_set_size(mux->headers, 0);
        g_byte_array_append(mux->headers, map.data, (guint)start);
    }
    gst_buffer_unmap(video, &map);
}

static gpointer zentap_mux_ref_bytes(gpointer bytes, gpointer unused) {
    (void)unused;
    return bytes != NULL ? g_bytes_ref(bytes) : NULL;
}

/* splitmuxsink (async-finalize) makes a new muxer for each file and links
 * it to the same upstream pad, so the headers of the latest frame that
 * carried parameter sets stay with that pad. They are taken as a frame
 * arrives, in the thread that pushes it: the aggregator's thread handles
 * the frame later, by which time splitmuxsink may have moved the pad on to
 * the next file's muxer (the queue of each pad holds a second of frames).
 * The first frame to arrive takes what the pad holds then, for the
 * recording that begins with it. */
static void zentap_mux_frame_arrives(ZentapMux* mux, GstPad* pad, GstBuffer* frame) {
    GstPad* peer = gst_pad_get_peer(pad);
    if (peer == NULL) return;
    GST_OBJECT_LOCK(mux);
    const gboolean first = !mux->arrived;
    mux->arrived = TRUE;
    GST_OBJECT_UNLOCK(mux);
    if (first) {
        GBytes* kept = g_object_dup_data(G_OBJECT(peer), ZENTAP_MUX_HEADERS_KEY, zentap_mux_ref_bytes, NULL);
        GST_OBJECT_LOCK(mux);
        GBytes* old = mux->upstream_headers;
        mux->upstream_headers = kept;
        GST_OBJECT_UNLOCK(mux);
        if (old != NULL) g_bytes_unref(old);
    }
    GstMapInfo map;
    if (!GST_BUFFER_FLAG_IS_SET(frame, GST_BUFFER_FLAG_DELTA_UNIT) && gst_buffer_map(frame, &map, GST_MAP_READ)) {
        gboolean sets = FALSE;
        const gsize start = zentap_mux_picture_start(map.data, map.size, &sets);
        if (sets && start < map.size)
            g_object_set_data_full(G_OBJECT(peer), ZENTAP_MUX_HEADERS_KEY, g_bytes_new(map.data, start),
                                   (GDestroyNotify)g_bytes_unref);
        gst_buffer_unmap(frame, &map);
    }
    gst_object_unref(peer);
}

struct ZentapMuxArrival {
    ZentapMux* mux;
    GstPad* pad;
};

static gboolean zentap_mux_list_frame_arrives(GstBuffer** frame, guint index, gpointer user) {
    const struct ZentapMuxArrival* arrival = user;
    (void)index;
    zentap_mux_frame_arrives(arrival->mux, arrival->pad, *frame);
    return TRUE;
}

static GstPadProbeReturn zentap_mux_video_probe(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
    ZentapMux* mux = ZENTAP_MUX(user);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        zentap_mux_frame_arrives(mux, pad, GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        struct ZentapMuxArrival arrival = {mux, pad};
        gst_buffer_list_foreach(GST_PAD_PROBE_INFO_BUFFER_LIST(info), zentap_mux_list_frame_arrives, &arrival);
    }
    return GST_PAD_PROBE_OK;
}

/* A new recording (splitmuxsink's next file, zentapsink's file after a new
 * picture size) begins at a key frame that may lack the parameter sets
 * the stream sent once. The recorder keeps the sets of every block it is
 * given and puts them before its first key frame when that lacks them; so
 * it is given the kept headers first, in a block without the key-frame
 * flag, which it drops. */
static void zentap_mux_prime(ZentapMux* mux) {
    if (mux->headers->len == 0) {
        GST_OBJECT_LOCK(mux);
        GBytes* kept = mux->upstream_headers != NULL ? g_bytes_ref(mux->upstream_headers) : NULL;
        GST_OBJECT_UNLOCK(mux);
        if (kept != NULL) {
            gsize length = 0;
            const guint8* data = g_bytes_get_data(kept, &length);
            g_byte_array_append(mux->headers, data, (guint)length);
            g_bytes_unref(kept);
        }
    }
    const guint size = mux->headers->len;
    GST_DEBUG_OBJECT(mux, "priming the recording with %u bytes of kept headers", size);
    if (size == 0) return;
    g_byte_array_set_size(mux->block, ZENTAP_MUX_BLOCK_HEADER + size);
    guint8* b = mux->block->data;
    memset(b, 0, ZENTAP_MUX_BLOCK_HEADER);
    const guint32 size_le = GUINT32_TO_LE(size);
    memcpy(b + 4, &size_le, 4);
    memcpy(b + ZENTAP_MUX_BLOCK_HEADER, mux->headers->data, size);
    Zentap_sendOneFrame(mux->recorder, b, (int32_t)(ZENTAP_MUX_BLOCK_HEADER + size));
}

/* Adds one audio buffer to the audio pending for the next block; a block
 * carries at most 65535 audio bytes, so a longer run goes out on its own. */
static GstFlowReturn zentap_mux_take_audio(ZentapMux* mux, GstBuffer* audio, gint64 rt) {
    GstMapInfo map;
    if (!gst_buffer_map(audio, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
    GstFlowReturn flow = GST_FLOW_OK;
    gsize at = 0;
    if (mux->pending_audio->len == 0) mux->pending_audio_rt = rt;
    while (at < map.size && flow == GST_FLOW_OK) {
        const guint room = ZENTAP_MUX_MAX_BLOCK_AUDIO - mux->pending_audio->len;
        const gsize take = MIN(room, map.size - at);
        g_byte_array_append(mux->pending_audio, map.data + at, (guint)take);
        at += take;
        if (mux->pending_audio->len == ZENTAP_MUX_MAX_BLOCK_AUDIO && at < map.size) {
            flow = zentap_mux_send(mux, NULL, mux->pending_audio_rt, FALSE);
            mux->pending_audio_rt = rt;
        }
    }
    gst_buffer_unmap(audio, &map);
    return flow;
}

static GstFlowReturn zentap_mux_finish(ZentapMux* mux) {
    if (mux->recorder != NULL) {
        if (mux->video_pad == NULL && mux->pending_audio->len > 0 && mux->keyed)
            zentap_mux_send(mux, NULL, mux->pending_audio_rt, FALSE);
        Zentap_stop(mux->recorder);
        Zentap_destroy(mux->recorder);
        mux->recorder = NULL;
    }
    zentap_mux_push_held(mux); /* what the stop left, before the end of stream */
    if (mux->flow != GST_FLOW_OK && mux->flow != GST_FLOW_FLUSHING) {
        GST_ELEMENT_ERROR(mux, RESOURCE, WRITE, ("could not complete the file"),
                          ("downstream: %s", gst_flow_get_name(mux->flow)));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_EOS;
}

static GstFlowReturn zentap_mux_aggregate_audio_only(ZentapMux* mux) {
    GstBuffer* audio = gst_aggregator_pad_pop_buffer(mux->audio_pad);
    if (audio == NULL) return gst_aggregator_pad_is_eos(mux->audio_pad) ? zentap_mux_finish(mux) : GST_FLOW_OK;
    GstFlowReturn flow = zentap_mux_take_audio(mux, audio, zentap_mux_audio_rt(mux, audio));
    /* Without video every block may begin the recording. */
    if (flow == GST_FLOW_OK) flow = zentap_mux_send(mux, NULL, mux->pending_audio_rt, TRUE);
    gst_buffer_unref(audio);
    return flow;
}

/* After the last video frame: in asf, where audio travels in blocks of its
 * own, the audio that follows is recorded up to its end. In avi every block
 * is a video slot, so audio that begins after the last frame has no frame
 * to travel with and is left out. */
static GstFlowReturn zentap_mux_drain_audio(ZentapMux* mux) {
    const gboolean keep = mux->format == ZENTAP_FORMAT_ASF && mux->keyed;
    while (mux->audio_pad != NULL) {
        GstBuffer* audio = gst_aggregator_pad_pop_buffer(mux->audio_pad);
        if (audio == NULL) {
            if (gst_aggregator_pad_is_eos(mux->audio_pad)) break;
            return GST_FLOW_OK; /* wait for the audio's end of stream */
        }
        GstFlowReturn flow = GST_FLOW_OK;
        if (keep) {
            if (mux->pending_audio->len > 0) flow = zentap_mux_send(mux, NULL, mux->pending_audio_rt, FALSE);
            const gint64 rt = zentap_mux_audio_rt(mux, audio);
            if (flow == GST_FLOW_OK) flow = zentap_mux_take_audio(mux, audio, rt);
        } else {
            GST_DEBUG_OBJECT(mux, "audio after the last video frame: %" G_GSIZE_FORMAT " bytes left out",
                             gst_buffer_get_size(audio));
        }
        gst_buffer_unref(audio);
        if (flow != GST_FLOW_OK) return flow;
    }
    if (keep && mux->pending_audio->len > 0) {
        const GstFlowReturn flow = zentap_mux_send(mux, NULL, mux->pending_audio_rt, FALSE);
        if (flow != GST_FLOW_OK) return flow;
    }
    return zentap_mux_finish(mux);
}

static GstFlowReturn zentap_mux_aggregate(GstAggregator* agg, gboolean timeout) {
    ZentapMux* mux = ZENTAP_MUX(agg);
    (void)timeout;
    if (mux->flow != GST_FLOW_OK) return mux->flow;
    if (!mux->began) {
        const GstFlowReturn flow = zentap_mux_begin(mux);
        if (flow != GST_FLOW_OK) return flow;
    }
    if (mux->recorder == NULL) return GST_FLOW_EOS;
    if (mux->video_pad == NULL) return zentap_mux_aggregate_audio_only(mux);

    GstBuffer* video = gst_aggregator_pad_peek_buffer(mux->video_pad);
    if (video == NULL) {
        if (!gst_aggregator_pad_is_eos(mux->video_pad)) return GST_FLOW_OK;
        return zentap_mux_drain_audio(mux);
    }
    const gint64 video_rt = zentap_mux_video_rt(mux, video);

    /* The audio between the previous frame and this one travels with this
     * one: every audio buffer that begins up to this frame's time. Waiting
     * for audio past the frame's time could stall a pipeline (splitmuxsink
     * releases audio only up to the video it has sent). */
    while (mux->audio_pad != NULL) {
        GstBuffer* audio = gst_aggregator_pad_peek_buffer(mux->audio_pad);
        if (audio == NULL) {
            if (gst_aggregator_pad_is_eos(mux->audio_pad)) break;
            gst_buffer_unref(video);
            return GST_FLOW_OK; /* wait for the audio to catch up */
        }
        const gint64 saved_next = mux->next_audio_rt;
        const gint64 audio_rt = zentap_mux_audio_rt(mux, audio);
        if (audio_rt > video_rt) {
            mux->next_audio_rt = saved_next; /* looked at, not taken */
            gst_buffer_unref(audio);
            break;
        }
        GstFlowReturn flow = GST_FLOW_OK;
        /* In asf every payload carries a time of its own: once recording,
         * audio goes out in blocks of its own, at the audio's time. Before
         * the first key frame it waits to travel with it, since the
         * recorder drops what comes earlier. */
        if (mux->format == ZENTAP_FORMAT_ASF && mux->keyed && mux->pending_audio->len > 0)
            flow = zentap_mux_send(mux, NULL, mux->pending_audio_rt, FALSE);
        if (flow == GST_FLOW_OK) flow = zentap_mux_take_audio(mux, audio, audio_rt);
        gst_buffer_unref(audio);
        gst_aggregator_pad_drop_buffer(mux->audio_pad);
        if (flow != GST_FLOW_OK) {
            gst_buffer_unref(video);
            return flow;
        }
    }
    GstFlowReturn flow = GST_FLOW_OK;
    if (mux->format == ZENTAP_FORMAT_ASF && mux->keyed && mux->pending_audio->len > 0)
        flow = zentap_mux_send(mux, NULL, mux->pending_audio_rt, FALSE);

    const gboolean key = !GST_BUFFER_FLAG_IS_SET(video, GST_BUFFER_FLAG_DELTA_UNIT);
    if (key) zentap_mux_keep_headers(mux, video);
    if (flow == GST_FLOW_OK) flow = zentap_mux_send(mux, video, video_rt, key);
    gst_buffer_unref(video);
    gst_aggregator_pad_drop_buffer(mux->video_pad);
    return flow;
}

/* A picture size other than the recording's cannot go into its file, whose
 * header holds one size: zentapsink completes the file and begins the next
 * one with the next frame (a key frame, as after any new size); zentapmux,
 * whose output is one stream of bytes, stops with an error. */
static gboolean zentap_mux_sink_event(GstAggregator* agg, GstAggregatorPad* pad, GstEvent* event) {
    ZentapMux* mux = ZENTAP_MUX(agg);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS && pad == mux->video_pad && mux->recorder != NULL) {
        GstCaps* caps = NULL;
        gst_event_parse_caps(event, &caps);
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        gint width = 0, height = 0;
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
        if (width != mux->width || height != mux->height) {
            if (!mux->new_file_on_resize) {
                GST_ELEMENT_ERROR(mux, STREAM, FORMAT,
                                  ("picture size changed from %dx%d to %dx%d within the recording", mux->width,
                                   mux->height, width, height),
                                  ("a file holds one picture size: zentapsink begins a new file instead"));
                mux->flow = GST_FLOW_ERROR;
                gst_event_unref(event);
                return FALSE;
            }
            GST_INFO_OBJECT(mux, "picture size %dx%d: a new file", width, height);
            Zentap_stop(mux->recorder);
            Zentap_destroy(mux->recorder);
            mux->recorder = NULL;
            mux->began = FALSE;
            mux->keyed = FALSE;
            mux->file_number++;
        }
    }
    return GST_AGGREGATOR_CLASS(zentap_mux_parent_class)->sink_event(agg, pad, event);
}

/* ---- pads ---- */

static GstAggregatorPad* zentap_mux_create_new_pad(GstAggregator* agg, GstPadTemplate* templ, const gchar* req_name,
                                                   const GstCaps* caps) {
    ZentapMux* mux = ZENTAP_MUX(agg);
    (void)req_name;
    (void)caps;
    const gchar* name = GST_PAD_TEMPLATE_NAME_TEMPLATE(templ);
    const gboolean video = g_strcmp0(name, "video") == 0;
    if (!video && g_strcmp0(name, "audio") != 0) return NULL;
    GstAggregatorPad** slot = video ? &mux->video_pad : &mux->audio_pad;
    if (*slot != NULL) {
        GST_WARNING_OBJECT(mux, "the %s pad exists already", name);
        return NULL;
    }
    if (mux->began) {
        GST_WARNING_OBJECT(mux, "pads cannot be added once recording has begun");
        return NULL;
    }
    *slot = g_object_new(GST_TYPE_AGGREGATOR_PAD, "name", name, "direction", GST_PAD_SINK, "template", templ, NULL);
    if (video)
        gst_pad_add_probe(GST_PAD(*slot), GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST,
                          zentap_mux_video_probe, mux, NULL);
    return *slot;
}

static void zentap_mux_release_pad(GstElement* element, GstPad* pad) {
    ZentapMux* mux = ZENTAP_MUX(element);
    /* Cleared before the parent releases the pad, so that aggregate does not use a pointer to a
       removed pad. */
    if ((GstPad*)mux->video_pad == pad) mux->video_pad = NULL;
    if ((GstPad*)mux->audio_pad == pad) mux->audio_pad = NULL;
    GST_ELEMENT_CLASS(zentap_mux_parent_class)->release_pad(element, pad);
}

/* ---- state ---- */

static void zentap_mux_reset(ZentapMux* mux) {
    if (mux->recorder != NULL) {
        /* Stopped without EOS (set to NULL): the recording is completed. A
         * file the library writes itself (location set, zentapsink) is then
         * complete; bytes pushed downstream are not, since downstream has
         * stopped taking them by now (a sink changes state before the
         * elements upstream of it): there, EOS completes the file, and
         * `zentap repair` completes one cut off without it. */
        Zentap_stop(mux->recorder);
        Zentap_destroy(mux->recorder);
        mux->recorder = NULL;
    }
    zentap_mux_push_held(mux);
    mux->began = FALSE;
    mux->keyed = FALSE;
    mux->file_number = 0;
    mux->position = 0;
    mux->end = 0;
    mux->flow = GST_FLOW_OK;
    mux->block_rt = 0;
    mux->out_first_rt = 0;
    mux->decode_shift_known = FALSE;
    mux->decode_shift = 0;
    mux->last_video_rt = 0;
    mux->next_audio_rt = 0;
    g_byte_array_set_size(mux->pending_audio, 0);
    GST_OBJECT_LOCK(mux);
    GBytes* kept = mux->upstream_headers;
    mux->upstream_headers = NULL;
    mux->arrived = FALSE;
    GST_OBJECT_UNLOCK(mux);
    if (kept != NULL) g_bytes_unref(kept);
}

static gboolean zentap_mux_start(GstAggregator* agg) {
    zentap_mux_reset(ZENTAP_MUX(agg));
    return TRUE;
}

static gboolean zentap_mux_stop(GstAggregator* agg) {
    zentap_mux_reset(ZENTAP_MUX(agg));
    return TRUE;
}

static GstFlowReturn zentap_mux_flush(GstAggregator* agg) {
    ZentapMux* mux = ZENTAP_MUX(agg);
    /* Audio from before the flush must not travel with a frame after it; the recorder itself keeps
       running. */
    g_byte_array_set_size(mux->pending_audio, 0);
    return GST_FLOW_OK;
}

/* ---- properties ---- */

static void zentap_mux_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    ZentapMux* mux = ZENTAP_MUX(object);
    switch (id) {
        case PROP_FORMAT:
            mux->format = (ZentapFormat)g_value_get_enum(value);
            break;
        case PROP_LOCATION:
            g_free(mux->location);
            mux->location = g_value_dup_string(value);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void zentap_mux_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    ZentapMux* mux = ZENTAP_MUX(object);
    switch (id) {
        case PROP_FORMAT:
            /* qrf, set by zentapsink, is not a value of this property. */
            g_value_set_enum(value, mux->format == ZENTAP_FORMAT_QRF ? ZENTAP_FORMAT_AVI : mux->format);
            break;
        case PROP_LOCATION:
            g_value_set_string(value, mux->location);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void zentap_mux_finalize(GObject* object) {
    ZentapMux* mux = ZENTAP_MUX(object);
    zentap_mux_reset(mux);
    g_free(mux->location);
    g_byte_array_unref(mux->block);
    g_byte_array_unref(mux->headers);
    g_byte_array_unref(mux->pending_audio);
    G_OBJECT_CLASS(zentap_mux_parent_class)->finalize(object);
}

static void zentap_mux_class_init(ZentapMuxClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstAggregatorClass* agg_class = GST_AGGREGATOR_CLASS(klass);

    object_class->set_property = zentap_mux_set_property;
    object_class->get_property = zentap_mux_get_property;
    object_class->finalize = zentap_mux_finalize;

    g_object_class_install_property(
        object_class, PROP_FORMAT,
        g_param_spec_enum("format", "Format", "Container to write", ZENTAP_TYPE_MUX_FORMAT, ZENTAP_FORMAT_AVI,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    g_object_class_install_property(
        object_class, PROP_LOCATION,
        g_param_spec_string("location", "Location",
                            "Write this file through the library instead of pushing the bytes downstream", NULL,
                            G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));

    gst_element_class_add_static_pad_template_with_gtype(element_class, &video_template, GST_TYPE_AGGREGATOR_PAD);
    gst_element_class_add_static_pad_template_with_gtype(element_class, &audio_template, GST_TYPE_AGGREGATOR_PAD);
    gst_element_class_add_static_pad_template_with_gtype(element_class, &src_template, GST_TYPE_AGGREGATOR_PAD);
    gst_element_class_set_static_metadata(element_class, "Zentap muxer", "Codec/Muxer",
                                          "Records H.264 or MPEG-4 Part 2 video with A-law audio into ASF or AVI",
                                          "Zentap developers");
    element_class->release_pad = GST_DEBUG_FUNCPTR(zentap_mux_release_pad);

    agg_class->aggregate = GST_DEBUG_FUNCPTR(zentap_mux_aggregate);
    agg_class->create_new_pad = GST_DEBUG_FUNCPTR(zentap_mux_create_new_pad);
    agg_class->start = GST_DEBUG_FUNCPTR(zentap_mux_start);
    agg_class->stop = GST_DEBUG_FUNCPTR(zentap_mux_stop);
    agg_class->flush = GST_DEBUG_FUNCPTR(zentap_mux_flush);
    agg_class->sink_event = GST_DEBUG_FUNCPTR(zentap_mux_sink_event);

    GST_DEBUG_CATEGORY_INIT(zentap_mux_debug, "zentapmux", 0, "Zentap muxer");
}

void zentap_mux_set_container(ZentapMux* mux, ZentapFormat format) { mux->format = format; }

void zentap_mux_set_new_file_on_resize(ZentapMux* mux, gboolean new_file) { mux->new_file_on_resize = new_file; }

static void zentap_mux_init(ZentapMux* mux) {
    mux->format = ZENTAP_FORMAT_AVI;
    mux->block = g_byte_array_new();
    mux->headers = g_byte_array_new();
    mux->pending_audio = g_byte_array_new();
    mux->flow = GST_FLOW_OK;
}
