/* Runs a gst-launch pipeline description and prints one line for every
 * buffer that reaches one of its fakesinks, in the order each sink got them:
 *   SINK PTS DTS SIZE DELTA
 * with times in nanoseconds (-1: none) and DELTA 1 for a delta unit. Exits 0
 * at the end of the stream, 1 on an error. The plugin tests read frame times
 * this way: gst-launch's verbose output may fold notifications together. */
#include <gst/gst.h>
#include <stdio.h>

#include "pipeline_end.h"

static void on_handoff(GstElement* sink, GstBuffer* buffer, GstPad* pad, gpointer user) {
    (void)pad;
    (void)user;
    gchar* name = gst_element_get_name(sink);
    const GstClockTime pts = GST_BUFFER_PTS(buffer), dts = GST_BUFFER_DTS(buffer);
    flockfile(stdout);
    printf("%s %" G_GINT64_FORMAT " %" G_GINT64_FORMAT " %" G_GSIZE_FORMAT " %d\n", name,
           GST_CLOCK_TIME_IS_VALID(pts) ? (gint64)pts : -1, GST_CLOCK_TIME_IS_VALID(dts) ? (gint64)dts : -1,
           gst_buffer_get_size(buffer), GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) ? 1 : 0);
    funlockfile(stdout);
    g_free(name);
}

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc != 2) {
        fprintf(stderr, "usage: buffer_times PIPELINE\n");
        return 2;
    }
    GError* error = NULL;
    GstElement* pipeline = gst_parse_launch(argv[1], &error);
    if (pipeline == NULL || error != NULL) {
        fprintf(stderr, "buffer_times: %s\n", error != NULL ? error->message : "no pipeline");
        return 1;
    }
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElement* element = g_value_get_object(&item);
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory != NULL && g_strcmp0(GST_OBJECT_NAME(factory), "fakesink") == 0) {
            g_object_set(element, "signal-handoffs", TRUE, "sync", FALSE, NULL);
            g_signal_connect(element, "handoff", G_CALLBACK(on_handoff), NULL);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);

    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    const int status = pipeline_wait_end(bus);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    fflush(stdout);
    return status;
}
