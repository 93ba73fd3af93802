// A small writer of SVG documents: the shapes and text the inspector's
// timeline draws, each with an optional class (which the tests count) and a
// style, coordinates in pixels. Text is escaped for XML.
#ifndef ZENTAP_INSPECT_SVG_WRITER_H
#define ZENTAP_INSPECT_SVG_WRITER_H

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zentap {
namespace inspect {

class SvgWriter {
public:
    SvgWriter(std::ostream& out, double width, double height, const std::string& title);
    ~SvgWriter();  // closes the document
    SvgWriter(const SvgWriter&) = delete;
    SvgWriter& operator=(const SvgWriter&) = delete;

    void rect(double x, double y, double width, double height, const std::string& cls, const std::string& style);
    void line(double x1, double y1, double x2, double y2, const std::string& cls, const std::string& style);
    void polyline(const std::vector<std::pair<double, double>>& points, const std::string& cls, const std::string& style);
    // anchor: "start", "middle" or "end"; `rotate` turns the text about its point (degrees).
    void text(double x, double y, const std::string& content, const std::string& anchor, const std::string& style,
              double rotate = 0);
    // A group with a tooltip (shown by browsers on hover).
    void beginGroup(const std::string& cls, const std::string& tooltip);
    void endGroup();

    static std::string escape(const std::string& text);

private:
    void attributes(const std::string& cls, const std::string& style);
    std::ostream& out_;
};

}  // namespace inspect
}  // namespace zentap

#endif
