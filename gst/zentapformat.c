/*
 * Converts between container formats, record type names and media types; parsing compares the
 * input with zentap_format_name for each format, so both directions share one set of strings.
 */
#include "zentapformat.h"

/* The match is exact and case-sensitive. An unknown or null name leaves *format untouched, so a
   caller may read it only after TRUE. */
gboolean zentap_format_parse(const gchar* name, ZentapFormat* format) {
    static const ZentapFormat all[] = {ZENTAP_FORMAT_ASF, ZENTAP_FORMAT_AVI, ZENTAP_FORMAT_QRF};
    for (gsize i = 0; i < G_N_ELEMENTS(all); ++i) {
        if (g_strcmp0(name, zentap_format_name(all[i])) == 0) {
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
