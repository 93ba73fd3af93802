/* The containers the plugin's elements write, named as the record types are. */
#ifndef ZENTAP_GST_ZENTAPFORMAT_H
#define ZENTAP_GST_ZENTAPFORMAT_H

#include <glib-object.h>

#include "zentap.h"

G_BEGIN_DECLS

/* What the elements' video and audio pads take: H.264 access units in byte
 * stream form or MPEG-4 Part 2, and 8000 Hz mono A-law. */
#define ZENTAP_VIDEO_CAPS                                                              \
    "video/x-h264, stream-format = (string) byte-stream, alignment = (string) au; " \
    "video/mpeg, mpegversion = (int) 4, systemstream = (boolean) false"
#define ZENTAP_AUDIO_CAPS "audio/x-alaw, rate = (int) 8000, channels = (int) 1"

typedef enum { ZENTAP_FORMAT_ASF, ZENTAP_FORMAT_AVI, ZENTAP_FORMAT_QRF } ZentapFormat;

/* The enum type of zentapmux's format property: asf and avi, the types
 * that hand their bytes downstream. */
GType zentap_mux_format_get_type(void);
#define ZENTAP_TYPE_MUX_FORMAT (zentap_mux_format_get_type())
/* The enum type of zentapsink's format property: asf, avi and qrf. */
GType zentap_sink_format_get_type(void);
#define ZENTAP_TYPE_SINK_FORMAT (zentap_sink_format_get_type())

/* The format a file name's extension names (ASCII case ignored); false for
 * a name without one of the three extensions. */
gboolean zentap_format_from_file_name(const gchar* name, ZentapFormat* format);
/* The record type's name ("asf", "avi", "qrf"). */
const gchar* zentap_format_name(ZentapFormat format);
/* Media type of the container on a src pad. */
const gchar* zentap_format_caps(ZentapFormat format);
/* Whether the record type hands its bytes to a sink callback (qrf writes its
 * file itself). */
gboolean zentap_format_writes_through_sink(ZentapFormat format);

G_END_DECLS

#endif
