/**
 * SECTION:element-zentapsink
 * @title: zentapsink
 *
 * Records H.264 (byte-stream access units) or MPEG-4 Part 2 video with
 * 8000 Hz mono A-law audio straight into a file in one of the three
 * containers: asf, avi or qrf. It is a bin around zentapmux with the
 * library writing the file itself, so qrf, which writes files only, is
 * available here. Without the format property, the extension of location
 * names the container (.asf, .avi, .qrf; any other: avi).
 *
 * Every frame is kept, B-frames included. A new picture size in the video
 * caps completes the file and begins the next one, named as location with
 * -1, -2, ... before the extension, at the key frame that follows the
 * change. Set to NULL without EOS, the file is completed all the same.
 *
 * ## Example launch lines
 * |[
 * gst-launch-1.0 -e videotestsrc ! x264enc ! h264parse ! zentapsink name=s location=camera1.qrf \
 *     audiotestsrc ! audio/x-raw,rate=8000,channels=1 ! alawenc ! s.audio
 * ]| Records into camera1.qrf (the container from the extension).
 * |[
 * gst-launch-1.0 -e rtspsrc location=rtsp://camera/stream ! rtph264depay ! h264parse \
 *     ! zentapsink format=asf location=camera1.rec
 * ]| Records a camera's stream into an asf file of another extension.
 */
#include "zentapsink.h"

#include "zentapformat.h"
#include "zentapmux.h"

enum { PROP_0, PROP_LOCATION, PROP_FORMAT };

struct _ZentapSink {
    GstBin parent;
    GstElement* mux;
    GstElement* sink;
    ZentapFormat format;
    gboolean format_set; /* else the location's extension names it */
};

G_DEFINE_TYPE(ZentapSink, zentap_sink, GST_TYPE_BIN);
GST_ELEMENT_REGISTER_DEFINE(zentapsink, "zentapsink", GST_RANK_NONE, ZENTAP_TYPE_SINK);

/* The names "video" and "audio" are also used to look up the muxer's own templates, so they must
   stay the same in both elements. */
static GstStaticPadTemplate video_template = GST_STATIC_PAD_TEMPLATE(
    "video", GST_PAD_SINK, GST_PAD_REQUEST,
    GST_STATIC_CAPS(ZENTAP_VIDEO_CAPS));

static GstStaticPadTemplate audio_template = GST_STATIC_PAD_TEMPLATE(
    "audio", GST_PAD_SINK, GST_PAD_REQUEST,
    GST_STATIC_CAPS(ZENTAP_AUDIO_CAPS));

static GstPad* zentap_sink_request_new_pad(GstElement* element, GstPadTemplate* templ, const gchar* name,
                                           const GstCaps* caps) {
    ZentapSink* self = ZENTAP_SINK(element);
    const gchar* template_name = GST_PAD_TEMPLATE_NAME_TEMPLATE(templ);
    GstPad* inner = gst_element_request_pad_simple(self->mux, template_name);
    (void)caps;
    if (inner == NULL) return NULL;
    /* A caller may request a pad without naming it; the ghost then gets the template's name, for
       example "video". */
    GstPad* ghost = gst_ghost_pad_new_from_template(name != NULL ? name : template_name, inner, templ);
    gst_object_unref(inner);
    if (ghost == NULL) return NULL;
    /* A pad added while the bin is already running is not activated for us, and an inactive pad
       refuses data. */
    gst_pad_set_active(ghost, TRUE);
    if (!gst_element_add_pad(element, ghost)) {
        gst_object_unref(ghost);
        return NULL;
    }
    return ghost;
}

static void zentap_sink_release_pad(GstElement* element, GstPad* pad) {
    ZentapSink* self = ZENTAP_SINK(element);
    /* The target must be fetched while the ghost still exists. The call returns a new reference,
       which keeps the muxer pad alive through its release. */
    GstPad* inner = gst_ghost_pad_get_target(GST_GHOST_PAD(pad));
    if (inner != NULL) {
        gst_element_release_request_pad(self->mux, inner);
        gst_object_unref(inner);
    }
    gst_element_remove_pad(element, pad);
}

static void zentap_sink_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    ZentapSink* self = ZENTAP_SINK(object);
    switch (id) {
        case PROP_LOCATION:
            g_object_set_property(G_OBJECT(self->mux), "location", value);
            break;
        case PROP_FORMAT:
            self->format = (ZentapFormat)g_value_get_enum(value);
            self->format_set = TRUE;
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void zentap_sink_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    ZentapSink* self = ZENTAP_SINK(object);
    switch (id) {
        case PROP_LOCATION:
            g_object_get_property(G_OBJECT(self->mux), "location", value);
            break;
        case PROP_FORMAT:
            g_value_set_enum(value, self->format);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static GstStateChangeReturn zentap_sink_change_state(GstElement* element, GstStateChange transition) {
    ZentapSink* self = ZENTAP_SINK(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        gchar* location = NULL;
        g_object_get(self->mux, "location", &location, NULL);
        const gboolean missing = location == NULL || location[0] == '\0';
        ZentapFormat format = self->format;
        if (!missing && !self->format_set && !zentap_format_from_file_name(location, &format))
            format = ZENTAP_FORMAT_AVI;
        g_free(location);
        if (missing) {
            GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("no file name given: set the location property"), (NULL));
            return GST_STATE_CHANGE_FAILURE;
        }
        zentap_mux_set_container(ZENTAP_MUX(self->mux), format);
    }
    return GST_ELEMENT_CLASS(zentap_sink_parent_class)->change_state(element, transition);
}

static void zentap_sink_class_init(ZentapSinkClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    object_class->set_property = zentap_sink_set_property;
    object_class->get_property = zentap_sink_get_property;

    g_object_class_install_property(
        object_class, PROP_LOCATION,
        g_param_spec_string("location", "Location", "File to record into", NULL,
                            G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    g_object_class_install_property(
        object_class, PROP_FORMAT,
        g_param_spec_enum("format", "Format",
                          "Container to write; when not set, the one location's extension names (.asf, .avi, "
                          ".qrf), else avi",
                          ZENTAP_TYPE_SINK_FORMAT, ZENTAP_FORMAT_AVI,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));

    gst_element_class_add_static_pad_template(element_class, &video_template);
    gst_element_class_add_static_pad_template(element_class, &audio_template);
    gst_element_class_set_static_metadata(element_class, "Zentap file sink", "Sink/File",
                                          "Records H.264 or MPEG-4 Part 2 video with A-law audio into an ASF, AVI "
                                          "or qrf file",
                                          "Zentap developers");
    element_class->request_new_pad = GST_DEBUG_FUNCPTR(zentap_sink_request_new_pad);
    element_class->release_pad = GST_DEBUG_FUNCPTR(zentap_sink_release_pad);
    element_class->change_state = GST_DEBUG_FUNCPTR(zentap_sink_change_state);
}

static void zentap_sink_init(ZentapSink* self) {
    self->format = ZENTAP_FORMAT_AVI;
    self->mux = g_object_new(ZENTAP_TYPE_MUX, "name", "mux", NULL);
    zentap_mux_set_new_file_on_resize(ZENTAP_MUX(self->mux), TRUE);
    /* The muxer pushes nothing when it writes the file itself; the inner sink
     * only carries the end of stream to the pipeline, so it must not wait
     * for a buffer to preroll. */
    self->sink = gst_element_factory_make("fakesink", "eos");
    if (self->sink != NULL) g_object_set(self->sink, "sync", FALSE, "async", FALSE, NULL);
    gst_bin_add(GST_BIN(self), self->mux);
    if (self->sink != NULL) {
        gst_bin_add(GST_BIN(self), self->sink);
        gst_element_link(self->mux, self->sink);
    }
}
