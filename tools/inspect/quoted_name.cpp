#include "quoted_name.h"

#include <cstdio>

namespace {

// Length of the control character at `at` (1 for C0 and DEL, 2 for a C1
// control in UTF-8), 0 when there is none.
size_t controlAt(const std::string& text, size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2 && at + 1 < text.size()) {
        const unsigned char next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

void appendEscape(std::string& out, unsigned char c) {
    switch (c) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
}

// `text` with its control characters escaped; with `quoting`, also the
// quote and the backslash, which would otherwise end or start an escape.
std::string escaped(const std::string& text, bool quoting) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t control = controlAt(text, i);
        for (size_t k = 0; k < control; ++k) appendEscape(out, static_cast<unsigned char>(text[i + k]));
        if (control > 0) {
            i += control - 1;
            continue;
        }
        if (quoting && (text[i] == '"' || text[i] == '\\')) out += '\\';
        out += text[i];
    }
    return out;
}

bool needsQuotes(const std::string& name) {
    if (!name.empty() && name[0] == '"') return true;
    for (size_t i = 0; i < name.size(); ++i) {
        if (controlAt(name, i) > 0) return true;
    }
    return false;
}

}  // namespace

std::string Name_quoted(const std::string& name) {
    if (!needsQuotes(name)) return name;
    return '"' + escaped(name, true) + '"';
}

std::string Text_oneLine(const std::string& text) { return escaped(text, false); }
