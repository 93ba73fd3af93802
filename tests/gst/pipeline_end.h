/* Waits for a playing pipeline's end of stream or error, for the tests'
 * small GStreamer programs: 0 at the end of the stream, 1 (the error
 * printed on standard error) on an error. */
#ifndef ZENTAP_TESTS_GST_PIPELINE_END_H
#define ZENTAP_TESTS_GST_PIPELINE_END_H

#include <gst/gst.h>
#include <stdio.h>

static inline int pipeline_wait_end(GstBus* bus) {
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    int status = 0;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* err = NULL;
        gchar* debug = NULL;
        gst_message_parse_error(msg, &err, &debug);
        fprintf(stderr, "ERROR: %s\n%s\n", err->message, debug != NULL ? debug : "");
        g_error_free(err);
        g_free(debug);
        status = 1;
    }
    gst_message_unref(msg);
    return status;
}

#endif
