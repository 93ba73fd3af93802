/*
 * Collects what is found in a media file as typed fields, nodes and problems, and prints it as
 * text or JSON. The FieldList methods build the name and value pairs, and Report::problem()
 * formats and counts inconsistencies. Report_printText() and Report_printJson() then walk the
 * finished report. The JSON form also carries a summary with the same keys for every format, which
 * commonSummary() derives by looking fields up by name. Those names are thus an interface:
 * renaming a field where it is added turns its summary entry into null.
 */
#include "report.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

namespace zentap_inspect {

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

// Numbers stay numbers and flags become true or false, where the text report prints yes or no.
nlohmann::ordered_json jsonValue(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Unsigned: return value.unsignedValue;
        case Value::Kind::Signed: return value.signedValue;
        case Value::Kind::Flag: return value.flag;
        case Value::Kind::Text: break;
    }
    return value.text;
}

nlohmann::ordered_json jsonFields(const FieldList& list) {
    // Created as an object explicitly, because a default-constructed JSON value is null: an empty
    // list must give {}.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // A name that occurs twice keeps its first position but takes the last value, while the text
    // report prints both.
    for (const Field& field : list.fields) object[field.name] = jsonValue(field.value);
    return object;
}

// The ordered type writes keys in the order of assignment, so the order of these statements is the
// order in the output. Label, fields and children are left out when empty; readers must take a
// missing key as "none".
nlohmann::ordered_json jsonNode(const Node& node) {
    nlohmann::ordered_json object;
    object["type"] = node.type;
    if (!node.label.empty()) object["label"] = node.label;
    object["offset"] = node.offset;
    object["size"] = node.size;
    if (!node.fields.empty()) object["fields"] = jsonFields(node);
    if (!node.children.empty()) {
        nlohmann::ordered_json children = nlohmann::ordered_json::array();
        for (const Node& child : node.children) children.push_back(jsonNode(child));
        object["children"] = std::move(children);
    }
    return object;
}

nlohmann::ordered_json jsonSections(const std::vector<Section>& sections) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const Section& section : sections) {
        nlohmann::ordered_json object;
        object["name"] = section.name;
        object["fields"] = jsonFields(section);
        array.push_back(std::move(object));
    }
    return array;
}

// Returns the first field of that name, or null. The pointer leads into the list and holds only as
// long as the list is not changed.
const Value* findField(const FieldList& list, const char* name) {
    for (const Field& field : list.fields) {
        if (field.name == name) return &field.value;
    }
    return nullptr;
}

// A count or size as JSON: null when the file does not give it.
nlohmann::ordered_json jsonNumber(const Value* value) {
    if (value == nullptr) return nullptr;
    if (value->kind == Value::Kind::Unsigned) return value->unsignedValue;
    if (value->kind == Value::Kind::Signed) return value->signedValue;
    // Text and flags are not counts, so they become null like a missing field.
    return nullptr;
}

// What a stream carries: "video" or "audio" as the format says it (a "type"
// field in asf and avi, the section name in qrf), else its own name.
std::string streamKind(const Section& stream) {
    const Value* type = findField(stream, "type");
    // A "type" field that is not text is passed over in favour of the section name.
    if (type != nullptr && type->kind == Value::Kind::Text) return type->text;
    return stream.name;
}

// With several streams of one kind the first one wins, so the common summary describes that one
// alone.
const Section* findStream(const Report& report, const char* kind) {
    for (const Section& stream : report.streams) {
        if (streamKind(stream) == kind) return &stream;
    }
    return nullptr;
}

// Accepts a null stream, so that commonSummary() can chain lookups without checks: no stream gives
// no field, which the converters turn into JSON null.
const Value* streamField(const Section* stream, const char* name) {
    return stream != nullptr ? findField(*stream, name) : nullptr;
}

// A video compression code as the common summary names it.
nlohmann::ordered_json videoCodecName(const Value* code) {
    if (code == nullptr || code->kind != Value::Kind::Text) return nullptr;
    std::string upper;
    // toupper is undefined for negative values, which a plain char from the file may have; hence
    // the cast to unsigned char.
    for (char c : code->text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* h264 : {"H264", "AVC1", "X264"}) {
        if (upper == h264) return "H.264";
    }
    for (const char* mpeg4 : {"MP4S", "FMP4", "MP4V", "M4S2", "XVID", "DIVX", "DX50"}) {
        if (upper == mpeg4) return "MPEG-4 Part 2";
    }
    // An unknown code is returned as spelled in the file, not in upper case: "xvid" becomes
    // "MPEG-4 Part 2", but "abcd" stays "abcd".
    return code->text;
}

// A wave format tag as the common summary names it.
nlohmann::ordered_json audioCodecName(const Value* tag) {
    if (tag == nullptr || tag->kind != Value::Kind::Unsigned) return nullptr;
    switch (tag->unsignedValue) {
        case 0x0001: return "PCM";
        case 0x0006: return "A-law";
        case 0x0007: return "mu-law";
        case 0x0050: return "MPEG audio";
        case 0x0055: return "MP3";
        default: break;
    }
    // The number is written in decimal: tag 0x0161 gives "format tag 353".
    return "format tag " + std::to_string(tag->unsignedValue);
}

// The summary that reads the same for every format, derived from what each
// format's inspector reports in its own terms.
nlohmann::ordered_json commonSummary(const Report& report) {
    const Section* video = findStream(report, "video");
    const Section* audio = findStream(report, "audio");
    nlohmann::ordered_json summary;
    // Values start as null, which means unknown. A format without a branch below keeps the null
    // duration, frame counts and codecs.
    nlohmann::ordered_json duration = nullptr;
    nlohmann::ordered_json videoFrames = nullptr;
    nlohmann::ordered_json keyFrames = nullptr;
    nlohmann::ordered_json audioBytes = jsonNumber(streamField(audio, "bytes"));
    nlohmann::ordered_json videoCodec = nullptr;
    nlohmann::ordered_json audioCodec = nullptr;
    if (report.format == "asf") {
        // Play Duration counts the preroll; the recording's own length does not.
        const Value* play = findField(report.summary, "playDurationMs");
        const Value* preroll = findField(report.summary, "prerollMs");
        // Both fields are needed. With either missing the duration stays null rather than
        // including an unknown preroll.
        if (play != nullptr && preroll != nullptr && play->kind == Value::Kind::Unsigned &&
            preroll->kind == Value::Kind::Unsigned) {
            // 8000 ms of play with 3000 ms of preroll gives 5000. A preroll longer than the play
            // duration gives 0, since the unsigned subtraction would wrap to a huge number.
            duration = play->unsignedValue >= preroll->unsignedValue ? play->unsignedValue - preroll->unsignedValue : 0;
        }
        videoFrames = jsonNumber(streamField(video, "mediaObjects"));
        keyFrames = jsonNumber(streamField(video, "keyFrames"));
        videoCodec = videoCodecName(streamField(video, "compression"));
        audioCodec = audioCodecName(streamField(audio, "formatTag"));
    } else if (report.format == "avi") {
        duration = jsonNumber(streamField(video, "durationMs"));
        // Covers a file without a video stream, or one whose video gives no duration.
        if (duration.is_null()) duration = jsonNumber(streamField(audio, "durationMs"));
        videoFrames = jsonNumber(streamField(video, "chunks"));
        // The legacy index marks video key frames; a file without one leaves
        // the count unknown.
        for (const Section& index : report.indexes) {
            if (index.name == "idx1") keyFrames = jsonNumber(findField(index, "videoKeyFrames"));
        }
        videoCodec = videoCodecName(streamField(video, "codec"));
        audioCodec = audioCodecName(streamField(audio, "formatTag"));
    } else if (report.format == "qrf") {
        // The qrf header keeps no codec of either stream.
        duration = jsonNumber(findField(report.summary, "durationMs"));
        // Here the counts are read from the summary fields, not from a stream as in the branches
        // above. This includes the audio bytes, which replace the value looked up at the start.
        videoFrames = jsonNumber(findField(report.summary, "records"));
        keyFrames = jsonNumber(findField(report.summary, "keyFrames"));
        audioBytes = jsonNumber(findField(report.summary, "audioBytes"));
    }
    // All eight keys are written whatever the format, so a reader can rely on their presence and
    // test for null.
    summary["durationMs"] = duration;
    summary["videoFrames"] = videoFrames;
    summary["keyFrames"] = keyFrames;
    summary["audioBytes"] = audioBytes;
    summary["width"] = jsonNumber(streamField(video, "width"));
    summary["height"] = jsonNumber(streamField(video, "height"));
    summary["videoCodec"] = videoCodec;
    summary["audioCodec"] = audioCodec;
    return summary;
}

nlohmann::ordered_json jsonStreams(const std::vector<Section>& streams) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const Section& stream : streams) {
        nlohmann::ordered_json object;
        // "name" is the kind, comparable across formats, and "id" is the section's own name in the
        // report. This is why streams do not go through jsonSections().
        object["name"] = streamKind(stream);
        object["id"] = stream.name;
        object["fields"] = jsonFields(stream);
        array.push_back(std::move(object));
    }
    return array;
}

nlohmann::ordered_json jsonProblems(const std::vector<Problem>& problems) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const Problem& problem : problems) {
        nlohmann::ordered_json object;
        object["code"] = problem.code;
        // Null keeps "no offset known" apart from offset 0. Both sides are wrapped because the
        // conditional operator needs one common type.
        object["offset"] = problem.hasOffset ? nlohmann::ordered_json(problem.offset) : nlohmann::ordered_json(nullptr);
        object["message"] = problem.message;
        array.push_back(std::move(object));
    }
    return array;
}

// Names and texts come from the file: invalid UTF-8 is replaced, not thrown on.
void printDocument(const nlohmann::ordered_json& root, std::ostream& out) {
    // Indents by two spaces and leaves non-ASCII characters as UTF-8 instead of escaping them.
    out << root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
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

// Parts without content are left out together with their heading. Of the problems only the number
// is printed here; Report_printProblems() lists the messages.
void Report_printText(const Report& report, std::ostream& out) {
    out << report.file << ": " << report.format << ", " << report.fileSize << " bytes\n";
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
    if (report.problemCount() == 0) {
        out << "consistent\n";
    } else {
        out << report.problemCount() << (report.problemCount() == 1 ? " inconsistency\n" : " inconsistencies\n");
    }
}

void Report_printJson(const Report& report, std::ostream& out) {
    nlohmann::ordered_json root;
    root["schemaVersion"] = INSPECT_JSON_SCHEMA_VERSION;
    root["file"] = report.file;
    root["format"] = report.format;
    root["fileSize"] = report.fileSize;
    root["consistent"] = report.problemCount() == 0;
    // Null marks a file that could be inspected, even an inconsistent one;
    // Report_printUnreadableJson() puts its message under the same key.
    root["error"] = nullptr;
    root["summary"] = commonSummary(report);
    // The format's own summary fields under their own names, beside the common summary above.
    root["details"] = jsonFields(report.summary);
    root["streams"] = jsonStreams(report.streams);
    nlohmann::ordered_json structure = nlohmann::ordered_json::array();
    for (const Node& node : report.structure) structure.push_back(jsonNode(node));
    root["structure"] = std::move(structure);
    root["indexes"] = jsonSections(report.indexes);
    // The total can be larger than the length of the "problems" array, which stops at the limit.
    root["problemCount"] = report.problemCount();
    root["problems"] = jsonProblems(report.problems());
    printDocument(root, out);
}

// Writes the opening keys of the normal document but none from "summary" on, so a reader should
// look at "error" first. An empty `format` means undetermined and becomes null.
void Report_printUnreadableJson(const std::string& file, const std::string& format, const std::string& error,
                                std::ostream& out) {
    nlohmann::ordered_json root;
    root["schemaVersion"] = INSPECT_JSON_SCHEMA_VERSION;
    root["file"] = file;
    root["format"] = format.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(format);
    root["fileSize"] = nullptr;
    root["consistent"] = false;
    root["error"] = error;
    printDocument(root, out);
}

void Report_printProblems(const Report& report, std::ostream& err) {
    for (const Problem& problem : report.problems()) err << report.file << ": " << problem.message << '\n';
    // With 130 problems counted and 100 stored, the closing line reports 30 more.
    if (report.problemCount() > report.problems().size()) {
        err << report.file << ": " << report.problemCount() - report.problems().size()
            << " further inconsistencies not listed\n";
    }
}

}  // namespace zentap_inspect
