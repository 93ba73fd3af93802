/* zentapsink: records straight into a file through the library's own file
 * output, in any of the three containers (qrf included). It is a bin around
 * zentapmux with its location set, whose request pads it exposes. */
#ifndef ZENTAP_GST_ZENTAPSINK_H
#define ZENTAP_GST_ZENTAPSINK_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define ZENTAP_TYPE_SINK (zentap_sink_get_type())
G_DECLARE_FINAL_TYPE(ZentapSink, zentap_sink, ZENTAP, SINK, GstBin)

GST_ELEMENT_REGISTER_DECLARE(zentapsink);

G_END_DECLS

#endif
