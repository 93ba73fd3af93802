/* The "zentap" GStreamer plugin: zentapmux and zentapsink. */
#include <gst/gst.h>

#include "zentapmux.h"
#include "zentapsink.h"

static gboolean plugin_init(GstPlugin* plugin) {
    gboolean ok = GST_ELEMENT_REGISTER(zentapmux, plugin);
    /* The registration is the left operand of &&, so zentapsink is registered even when zentapmux
       failed, and the earlier failure still reaches the result. */
    ok = GST_ELEMENT_REGISTER(zentapsink, plugin) && ok;
    return ok;
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zentap, "Records camera streams through the Zentap library",
                  plugin_init, ZENTAP_PLUGIN_VERSION, "Proprietary", "zentap", "zentap")
