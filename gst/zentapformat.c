#include "zentapformat.h"

#include <string.h>

/* Not a value of either type: a name that names no format becomes this,
 * which the property refuses with a warning, keeping the format it had. */
#define ZENTAP_FORMAT_UNKNOWN 0x7fff

/* A string names the format by its nick. splitmuxsink's muxer-properties
 * carry strings, and GLib sets an enum property from a string only through
 * such a transformation. */
static void transform_from_string(const GValue* from, GValue* to) {
    GEnumClass* klass = g_type_class_ref(G_VALUE_TYPE(to));
    const GEnumValue* value =
        g_enum_get_value_by_nick(klass, g_value_get_string(from) != NULL ? g_value_get_string(from) : "");
    g_value_set_enum(to, value != NULL ? value->value : ZENTAP_FORMAT_UNKNOWN);
    g_type_class_unref(klass);
}

/* Registers an enum type once; the values are the ZentapFormat numbers, so
 * that a property's value is the format itself. */
static GType register_enum(const gchar* name, const GEnumValue* values, gsize* once) {
    if (g_once_init_enter(once)) {
        const GType type = g_enum_register_static(name, values);
        g_value_register_transform_func(G_TYPE_STRING, type, transform_from_string);
        g_once_init_leave(once, type);
    }
    return (GType)*once;
}

GType zentap_mux_format_get_type(void) {
    static gsize type = 0;
    static const GEnumValue values[] = {
        {ZENTAP_FORMAT_ASF, "ASF container", "asf"},
        {ZENTAP_FORMAT_AVI, "AVI container", "avi"},
        {0, NULL, NULL},
    };
    return register_enum("ZentapMuxFormat", values, &type);
}

GType zentap_sink_format_get_type(void) {
    static gsize type = 0;
    static const GEnumValue values[] = {
        {ZENTAP_FORMAT_ASF, "ASF container", "asf"},
        {ZENTAP_FORMAT_AVI, "AVI container", "avi"},
        {ZENTAP_FORMAT_QRF, "qrf file", "qrf"},
        {0, NULL, NULL},
    };
    return register_enum("ZentapSinkFormat", values, &type);
}

gboolean zentap_format_from_file_name(const gchar* name, ZentapFormat* format) {
    static const ZentapFormat all[] = {ZENTAP_FORMAT_ASF, ZENTAP_FORMAT_AVI, ZENTAP_FORMAT_QRF};
    const gchar* dot = name != NULL ? strrchr(name, '.') : NULL;
    if (dot == NULL || strchr(dot, '/') != NULL) return FALSE;
    for (gsize i = 0; i < G_N_ELEMENTS(all); ++i) {
        if (g_ascii_strcasecmp(dot + 1, zentap_format_name(all[i])) == 0) {
            *format = all[i];
            return TRUE;
        }
    }
    return FALSE;
}

const gchar* zentap_format_name(ZentapFormat format) {
    switch (format) {
        case ZENTAP_FORMAT_ASF:
            return "asf";
        case ZENTAP_FORMAT_QRF:
            return "qrf";
        case ZENTAP_FORMAT_AVI:
        default:
            return "avi";
    }
}

const gchar* zentap_format_caps(ZentapFormat format) {
    switch (format) {
        case ZENTAP_FORMAT_ASF:
            return "video/x-ms-asf";
        case ZENTAP_FORMAT_QRF:
            return "application/x-zentap-qrf";
        case ZENTAP_FORMAT_AVI:
        default:
            return "video/x-msvideo";
    }
}

gboolean zentap_format_writes_through_sink(ZentapFormat format) { return format != ZENTAP_FORMAT_QRF; }
