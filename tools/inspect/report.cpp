#include "report.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quoted_name.h"

namespace zentap {
namespace inspect {

namespace {

Field makeField(const std::string& name, Value value) {
    Field field;
    field.name = name;
    field.value = std::move(value);
    return field;
}

// The text form of a value, used by the text report only; jsonValue() is its counterpart and keeps
// the types.
std::string valueText(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Unsigned: return std::to_string(value.unsignedValue);
        case Value::Kind::Signed: return std::to_string(value.signedValue);
        case Value::Kind::Flag: return value.flag ? "yes" : "no";
        case Value::Kind::Text: break;
    }
    // Quote text that would not read as one word.
    if (!value.text.empty() && value.text.find_first_of(" =\"") == std::string::npos) return value.text;
    // Empty text also comes here and prints as a pair of quotes, so that "name=" is always
    // followed by something.
    return "\"" + value.text + "\"";
}

void printFields(const FieldList& list, std::ostream& out) {
    for (const Field& field : list.fields) out << ' ' << field.name << '=' << valueText(field.value);
}

// Prints a node and then its children, depth first. The offset comes before the indentation, so
// offsets stay in one column at every depth.
void printNode(const Node& node, int depth, std::ostream& out) {
    char offset[32];
    // A 64-bit number has at most 20 digits, so the buffer holds any offset, even one wider than
    // the 12 columns.
    std::snprintf(offset, sizeof offset, "%12llu", static_cast<unsigned long long>(node.offset));
    out << "  " << offset << ' ' << std::string(static_cast<size_t>(depth) * 2, ' ') << node.type;
    if (!node.label.empty()) out << " '" << node.label << '\'';
    out << " size=" << node.size;
    printFields(node, out);
    out << '\n';
    for (const Node& child : node.children) printNode(child, depth + 1, out);
}

// The words of a message template, without its conversions: "header tag is
// '%s', expected 'F0HG'" gives "header-tag-is-expected-f0hg". It stays the
// same for every file the message is about.
std::string templateCode(const std::string& format, const char* message) {
    // The code begins with the report's format and a dot: for "qrf", the template "bad size %u at
    // %llu" gives "qrf.bad-size-at". Rewording a template therefore changes its code.
    std::string code = format;
    code += '.';
    // Where the words begin; it keeps a hyphen from following the dot directly.
    const size_t prefix = code.size();
    bool inWord = false;
    for (const char* p = message; *p != '\0'; ++p) {
        if (*p == '%') {
            // Skip the conversion: flags, width, length and the PRI macros'
            // letters up to the conversion character.
            ++p;
            while (*p != '\0' && std::strchr("diouxXcsfgeEp%", *p) == nullptr) ++p;
            // A template that ends inside a conversion must stop here: the loop's own increment
            // would step past the terminating zero.
            if (*p == '\0') break;
            // A conversion separates words even without spaces: "a%ub" gives "a-b".
            inWord = false;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c)) {
            // The hyphen is written when the next word starts, not when one ends. Runs of
            // punctuation thus shrink to one hyphen, and none is left at the end.
            if (!inWord && code.size() > prefix) code += '-';
            code += static_cast<char>(std::tolower(c));
            inWord = true;
        } else {
            inWord = false;
        }
    }
    return code;
}

// The offset a message names ("... at offset 1234 ..."), if any.
bool messageOffset(const std::string& message, uint64_t* offset) {
    const std::string key = "offset ";
    // Goes on past an "offset " that no digit follows: in "offset table at offset 1234" the first
    // match is skipped and 1234 is found. `*offset` is written only on success.
    for (size_t at = message.find(key); at != std::string::npos; at = message.find(key, at + 1)) {
        const size_t digits = at + key.size();
        if (digits < message.size() && std::isdigit(static_cast<unsigned char>(message[digits]))) {
            *offset = std::strtoull(message.c_str() + digits, nullptr, 10);
            return true;
        }
    }
    return false;
}

}  // namespace

FieldList& FieldList::add(const std::string& name, uint64_t value) {
    Value v;
    v.kind = Value::Kind::Unsigned;
    v.unsignedValue = value;
    fields.push_back(makeField(name, std::move(v)));
    return *this;
}

// Has its own name because a plain int argument would be ambiguous between add() overloads for
// uint64_t and int64_t.
FieldList& FieldList::addSigned(const std::string& name, int64_t value) {
    Value v;
    v.kind = Value::Kind::Signed;
    v.signedValue = value;
    fields.push_back(makeField(name, std::move(v)));
    return *this;
}

FieldList& FieldList::add(const std::string& name, const std::string& value) {
    Value v;
    v.kind = Value::Kind::Text;
    v.text = value;
    fields.push_back(makeField(name, std::move(v)));
    return *this;
}

FieldList& FieldList::add(const std::string& name, const char* value) { return add(name, std::string(value)); }

// Named apart for the same reason: an add() overload for bool would compete with the one for
// uint64_t when given an int.
FieldList& FieldList::addFlag(const std::string& name, bool value) {
    Value v;
    v.kind = Value::Kind::Flag;
    v.flag = value;
    fields.push_back(makeField(name, std::move(v)));
    return *this;
}

// `message` is a printf template, so the arguments must match its conversions in type and number.
void Report::problem(const char* message, ...) {
    // Counted before the limit is checked: problemCount() is the full total, while problems()
    // holds at most MAX_PROBLEMS entries.
    ++problemCount_;
    if (problems_.size() >= MAX_PROBLEMS) return;
    char line[512];
    va_list args;
    va_start(args, message);
    // Cuts a longer message to 511 characters and always terminates it.
    std::vsnprintf(line, sizeof line, message, args);
    va_end(args);
    Problem entry;
    // Made from the template, not from the finished line, so that values from the file do not
    // enter the code.
    entry.code = templateCode(format, message);
    entry.message = line;
    // Searched in the finished line, since the number is not in the template.
    entry.hasOffset = messageOffset(entry.message, &entry.offset);
    problems_.push_back(std::move(entry));
}

void Report_printText(const Report& report, std::ostream& out) {
    out << Name_quoted(report.file) << ": " << report.format << ", " << report.fileSize << " bytes\n";
    if (!report.structure.empty()) {
        out << "structure:\n";
        for (const Node& node : report.structure) printNode(node, 0, out);
    }
    if (!report.streams.empty()) {
        out << "streams:\n";
        for (const Section& stream : report.streams) {
            out << "  " << stream.name << ':';
            printFields(stream, out);
            out << '\n';
        }
    }
    if (!report.summary.fields.empty()) {
        out << "summary:\n";
        for (const Field& field : report.summary.fields) out << "  " << field.name << ": " << valueText(field.value) << '\n';
    }
    if (!report.indexes.empty()) {
        out << "indexes:\n";
        for (const Section& index : report.indexes) {
            out << "  " << index.name << ':';
            printFields(index, out);
            out << '\n';
        }
    }
    const Timeline& t = report.timeline;
    if (t.read) {
        out << "frames:\n";
        out << "  videoFrames: " << t.videoFrames << '\n';
        out << "  keyFrames: " << t.keyFrames << '\n';
        out << "  emptySlots: " << t.emptySlots << '\n';
        out << "  frameIntervalMs: " << t.frameIntervalMs << '\n';
        out << "  gaps: " << t.gaps.size() << '\n';
        for (const TimeStep& gap : t.gaps) {
            out << "    " << Report_clock(gap.fromMs) << " .. " << Report_clock(gap.toMs) << ": " << gap.toMs - gap.fromMs
                << " ms without video (the frame after it at offset " << gap.offset << ")\n";
        }
        out << "  clockJumps: " << t.clockJumps.size() << '\n';
        for (const TimeStep& jump : t.clockJumps) {
            out << "    " << Report_clock(jump.fromMs) << " -> " << Report_clock(jump.toMs) << " (the frame at offset "
                << jump.offset << ")\n";
        }
        if (t.cut) out << Report_cutNote(report) << '\n';
    }
    if (report.problemCount() == 0) {
        out << "consistent\n";
    } else {
        out << report.problemCount() << (report.problemCount() == 1 ? " inconsistency\n" : " inconsistencies\n");
    }
}

std::string Report_clock(uint64_t ms) {
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02u:%02u.%03u", static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                  static_cast<unsigned>(ms % 1000));
    return text;
}

std::string Report_cutNote(const Report& report) {
    const Timeline& t = report.timeline;
    std::string note = "cut: " + std::to_string(t.frames) + " whole frames (" + std::to_string(t.videoFrames) +
                       " with video) up to offset " + std::to_string(t.wholeEnd);
    if (!t.cutReason.empty()) note += "; " + t.cutReason;
    note += "; \"zentap repair " + Name_quoted(report.file) + "\" completes it";
    return note;
}

void Report_printProblems(const Report& report, std::ostream& err) {
    for (const Problem& problem : report.problems()) err << Name_quoted(report.file) << ": " << problem.message << '\n';
    if (report.problemCount() > report.problems().size()) {
        err << Name_quoted(report.file) << ": " << report.problemCount() - report.problems().size()
            << " further inconsistencies not listed\n";
    }
}

}  // namespace inspect
}  // namespace zentap
