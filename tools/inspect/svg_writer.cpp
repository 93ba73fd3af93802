/*
 * Writes an SVG document straight to an output stream, piece by piece, without keeping any shape
 * in memory. The constructor puts out the XML header, the title and a white background, drawing
 * calls append their elements after it, and the destructor closes the root, so the stream must
 * outlive the writer. Since later elements cover earlier ones, the order of calls is the drawing
 * order.
 */
#include "svg_writer.h"

#include <cstdio>

namespace zentap {
namespace inspect {

namespace {

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

SvgWriter::SvgWriter(std::ostream& out, double width, double height, const std::string& title) : out_(out) {
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << number(width) << "\" height=\"" << number(height)
         << "\" viewBox=\"0 0 " << number(width) << ' ' << number(height) << "\" font-family=\"sans-serif\">\n"
         << "<title>" << escape(title) << "</title>\n";
    rect(0, 0, width, height, "background", "fill:#ffffff");
}

// A caller that checks the stream must first let the writer go out of scope, or the closing tag is
// not yet written.
SvgWriter::~SvgWriter() { out_ << "</svg>\n"; }

std::string SvgWriter::escape(const std::string& text) {
    // Works byte by byte. The cast to unsigned char keeps the bytes of UTF-8 characters, which are
    // negative where char is signed, from being taken for control characters. Tabs and line breaks
    // become '?' as well.
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default:
                // Control characters have no place in XML 1.0 text.
                escaped += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        }
    }
    return escaped;
}

void SvgWriter::attributes(const std::string& cls, const std::string& style) {
    if (!cls.empty()) out_ << " class=\"" << escape(cls) << '"';
    if (!style.empty()) out_ << " style=\"" << escape(style) << '"';
}

void SvgWriter::rect(double x, double y, double width, double height, const std::string& cls, const std::string& style) {
    out_ << "<rect x=\"" << number(x) << "\" y=\"" << number(y) << "\" width=\"" << number(width) << "\" height=\""
         << number(height) << '"';
    attributes(cls, style);
    out_ << "/>\n";
}

void SvgWriter::line(double x1, double y1, double x2, double y2, const std::string& cls, const std::string& style) {
    out_ << "<line x1=\"" << number(x1) << "\" y1=\"" << number(y1) << "\" x2=\"" << number(x2) << "\" y2=\""
         << number(y2) << '"';
    attributes(cls, style);
    out_ << "/>\n";
}

void SvgWriter::polyline(const std::vector<std::pair<double, double>>& points, const std::string& cls,
                         const std::string& style) {
    if (points.empty()) return;
    out_ << "<polyline points=\"";
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0) out_ << ' ';
        out_ << number(points[i].first) << ',' << number(points[i].second);
    }
    out_ << '"';
    attributes(cls, style);
    out_ << "/>\n";
}

void SvgWriter::text(double x, double y, const std::string& content, const std::string& anchor, const std::string& style,
                     double rotate) {
    out_ << "<text x=\"" << number(x) << "\" y=\"" << number(y) << "\" text-anchor=\"" << anchor << '"';
    // Turns about the text's own point; without x and y the rotation would be about the origin of
    // the drawing.
    if (rotate != 0) out_ << " transform=\"rotate(" << number(rotate) << ' ' << number(x) << ' ' << number(y) << ")\"";
    attributes("", style);
    out_ << '>' << escape(content) << "</text>\n";
}

void SvgWriter::beginGroup(const std::string& cls, const std::string& tooltip) {
    out_ << "<g";
    attributes(cls, "");
    out_ << '>';
    // The title comes first inside the group, where browsers look for a tooltip. Each beginGroup
    // needs its endGroup; nothing here counts them.
    if (!tooltip.empty()) out_ << "<title>" << escape(tooltip) << "</title>";
    out_ << '\n';
}

void SvgWriter::endGroup() { out_ << "</g>\n"; }

}  // namespace inspect
}  // namespace zentap
