/* zentapmux: a GStreamer muxer that records through the library.
 *
 * It collects one video stream (H.264 byte-stream access units or MPEG-4
 * Part 2) and one A-law audio stream, forms a frame block per video frame
 * (the audio that arrived since the previous frame travels with it) and hands
 * the blocks to a recorder of the chosen type. The recorder's output comes
 * back through a sink callback: writes become buffers pushed downstream, seeks
 * become byte-format segment events, as other muxers rewrite their headers.
 * With the `location` property set, the recorder writes the file itself
 * through the library's own file output and nothing is pushed (zentapsink
 * uses it that way). */
#ifndef ZENTAP_GST_ZENTAPMUX_H
#define ZENTAP_GST_ZENTAPMUX_H

#include <gst/base/gstaggregator.h>
#include <gst/gst.h>

#include "zentapformat.h"

G_BEGIN_DECLS

#define ZENTAP_TYPE_MUX (zentap_mux_get_type())
G_DECLARE_FINAL_TYPE(ZentapMux, zentap_mux, ZENTAP, MUX, GstAggregator)

GST_ELEMENT_REGISTER_DECLARE(zentapmux);

/* zentapsink's settings of its muxer: the container, qrf included, which
 * the format property does not offer (qrf writes files only); and whether
 * a new picture size completes the file and begins the next one (named
 * location with -1, -2, ... before the extension) instead of failing. */
void zentap_mux_set_container(ZentapMux* mux, ZentapFormat format);
void zentap_mux_set_new_file_on_resize(ZentapMux* mux, gboolean new_file);

G_END_DECLS

#endif
