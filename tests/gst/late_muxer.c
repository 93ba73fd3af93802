/* Runs a gst-launch pipeline description with splitmuxsink and zentapmux in
 * it, holding the first zentapmux's streaming thread at its start until the
 * streaming thread of a second zentapmux has started: splitmuxsink has then
 * moved the stream on to the next file's muxer, and the first muxer handles
 * all of its frames after its pad was unlinked, as it may when the machine
 * is busy. Exits 0 at the end of the stream, 1 on an error, 3 when no second
 * muxer started within 20 s (the order could not be arranged).
 *   late_muxer PIPELINE */
#include <gst/gst.h>
#include <stdio.h>

#include "pipeline_end.h"

static GMutex lock;
static GCond changed;
static GstElement* held;       /* the first muxer, whose thread waits */
static gboolean second_began;  /* another muxer's thread started */
static gboolean gave_up;       /* the first muxer went on without it */

static gboolean is_zentapmux(GstElement* element) {
    GstElementFactory* factory = element != NULL ? gst_element_get_factory(element) : NULL;
    return factory != NULL && g_strcmp0(GST_OBJECT_NAME(factory), "zentapmux") == 0;
}

/* Called in the thread that posts: a task posts "enter" from its own
 * thread before it runs its loop. */
static GstBusSyncReply on_message(GstBus* bus, GstMessage* msg, gpointer user) {
    (void)bus;
    (void)user;
    if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_STREAM_STATUS) return GST_BUS_PASS;
    GstStreamStatusType type;
    GstElement* owner = NULL;
    gst_message_parse_stream_status(msg, &type, &owner);
    if (type != GST_STREAM_STATUS_TYPE_ENTER || !is_zentapmux(owner)) return GST_BUS_PASS;
    g_mutex_lock(&lock);
    if (held == NULL) {
        held = owner;
        const gint64 until = g_get_monotonic_time() + 20 * G_TIME_SPAN_SECOND;
        while (!second_began && !gave_up)
            if (!g_cond_wait_until(&changed, &lock, until)) gave_up = TRUE;
    } else if (owner != held) {
        second_began = TRUE;
        g_cond_broadcast(&changed);
    }
    g_mutex_unlock(&lock);
    return GST_BUS_PASS;
}

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc != 2) {
        fprintf(stderr, "usage: late_muxer PIPELINE\n");
        return 2;
    }
    GError* error = NULL;
    GstElement* pipeline = gst_parse_launch(argv[1], &error);
    if (pipeline == NULL || error != NULL) {
        fprintf(stderr, "late_muxer: %s\n", error != NULL ? error->message : "no pipeline");
        return 1;
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, on_message, NULL, NULL);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    int status = pipeline_wait_end(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_bus_set_sync_handler(bus, NULL, NULL, NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    g_mutex_lock(&lock);
    const gboolean arranged = second_began && !gave_up;
    g_mutex_unlock(&lock);
    if (status == 0 && !arranged) {
        fprintf(stderr, "late_muxer: no second muxer started while the first waited\n");
        status = 3;
    }
    return status;
}
