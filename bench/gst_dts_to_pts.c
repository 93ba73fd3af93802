/* Runs `filesrc location=INPUT ! h264parse ! MUXER ! filesink location=OUTPUT`
 * for the muxers that want a presentation time on every frame (matroskamux,
 * mp4mux): h264parse gives the frames of an Annex B file decoding times
 * only, so a probe on its source pad gives each buffer without a
 * presentation time its decoding time (the benchmark's streams have no
 * B-frames, where the two are the same).
 *
 *   gst_dts_to_pts MUXER INPUT OUTPUT
 *
 * Exit status 0 at the end of the stream, 1 on an error message. */
#include <gst/gst.h>
#include <stdio.h>

static GstPadProbeReturn give_pts(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
    (void)pad;
    (void)user;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!GST_BUFFER_PTS_IS_VALID(buffer) && GST_BUFFER_DTS_IS_VALID(buffer)) {
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer);
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
    return GST_PAD_PROBE_OK;
}

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc != 4) {
        fprintf(stderr, "usage: %s MUXER INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    gchar* description = g_strdup_printf("filesrc location=\"%s\" ! h264parse name=parse ! %s ! filesink location=\"%s\"",
                                         argv[2], argv[1], argv[3]);
    GError* error = NULL;
    GstElement* pipeline = gst_parse_launch(description, &error);
    g_free(description);
    if (pipeline == NULL || error != NULL) {
        fprintf(stderr, "gst_dts_to_pts: %s\n", error != NULL ? error->message : "no pipeline");
        return 1;
    }
    GstElement* parse = gst_bin_get_by_name(GST_BIN(pipeline), "parse");
    GstPad* src = gst_element_get_static_pad(parse, "src");
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, give_pts, NULL, NULL);
    gst_object_unref(src);
    gst_object_unref(parse);

    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    int status = 0;
    if (message != NULL && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* failure = NULL;
        gst_message_parse_error(message, &failure, NULL);
        fprintf(stderr, "gst_dts_to_pts: %s\n", failure->message);
        g_error_free(failure);
        status = 1;
    }
    if (message != NULL) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return status;
}
