/* Seeks a file to a time with a key-unit seek (snapping to the key frame at
 * or before it) and prints the presentation time, in milliseconds, of the
 * first video buffer the demuxer gives after the seek:
 *   seek_key_frame FILE DEMUXER MILLISECONDS
 * Exits 1 when the pipeline fails or the seek is refused. */
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>

static gint seeked = 0;
static gint got = 0;
static GstClockTime first = GST_CLOCK_TIME_NONE;

static void on_handoff(GstElement* sink, GstBuffer* buffer, GstPad* pad, gpointer unused) {
    (void)sink;
    (void)pad;
    (void)unused;
    if (g_atomic_int_get(&seeked) && !g_atomic_int_get(&got)) {
        first = GST_BUFFER_PTS(buffer);
        g_atomic_int_set(&got, 1);
    }
}

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc != 4) {
        fprintf(stderr, "usage: seek_key_frame FILE DEMUXER MILLISECONDS\n");
        return 2;
    }
    gchar* description = g_strdup_printf("filesrc location=\"%s\" ! %s name=d d.video_0 ! fakesink name=v sync=false",
                                          argv[1], argv[2]);
    GError* error = NULL;
    GstElement* pipeline = gst_parse_launch(description, &error);
    g_free(description);
    if (pipeline == NULL || error != NULL) return 1;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "v");
    g_object_set(sink, "signal-handoffs", TRUE, NULL);
    g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), NULL);
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    if (gst_element_get_state(pipeline, NULL, NULL, 10 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS) return 1;
    g_atomic_int_set(&seeked, 1);
    const gint64 target = (gint64)atoll(argv[3]) * GST_MSECOND;
    if (!gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                 GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE, target))
        return 1;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    /* Waits for the first buffer after the seek; the end of the stream or an
     * error without one, or 30 s, end the wait too (then -1 is printed). */
    GstBus* bus = gst_element_get_bus(pipeline);
    const gint64 deadline = g_get_monotonic_time() + 30 * G_TIME_SPAN_SECOND;
    while (!g_atomic_int_get(&got) && g_get_monotonic_time() < deadline) {
        GstMessage* message =
            gst_bus_timed_pop_filtered(bus, 10 * GST_MSECOND, (GstMessageType)(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (message != NULL) {
            gst_message_unref(message);
            break;
        }
    }
    gst_object_unref(bus);
    const gboolean have = g_atomic_int_get(&got);
    printf("%" G_GINT64_FORMAT "\n", have && GST_CLOCK_TIME_IS_VALID(first) ? (gint64)(first / GST_MSECOND) : (gint64)-1);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return 0;
}
