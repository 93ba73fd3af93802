// The JSON printer of the inspector's reports (Report_printJson,
// Report_printUnreadableJson): the one part of the inspector that needs
// nlohmann-json.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "report.h"

namespace zentap {
namespace inspect {

namespace {

// The kind decides which member is read, so numbers and flags keep their JSON type. A kind the
// cases do not name prints as text.
nlohmann::ordered_json jsonValue(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Unsigned: return value.unsignedValue;
        case Value::Kind::Signed: return value.signedValue;
        case Value::Kind::Flag: return value.flag;
        case Value::Kind::Text: break;
    }
    return value.text;
}

// Starting from object() makes an empty list print as {} and not as null. ordered_json keeps the
// order of insertion, so the fields come out in list order. When a name comes twice, the later
// value replaces the earlier one at the earlier one's place.
nlohmann::ordered_json jsonFields(const FieldList& list) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const Field& field : list.fields) object[field.name] = jsonValue(field.value);
    return object;
}

// Calls itself for the children, so the JSON nests as deep as the tree. An empty label, field list
// or child list leaves its key out, while offset and size are written even when 0.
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

// Returns the first field of that name, or nullptr. The pointer leads into the list itself and
// holds only as long as the list is neither changed nor destroyed.
const Value* findField(const FieldList& list, const char* name) {
    for (const Field& field : list.fields) {
        if (field.name == name) return &field.value;
    }
    return nullptr;
}

// A count or size as JSON: null when the file does not give it.
nlohmann::ordered_json jsonNumber(const Value* value) {
    // An absent field, a flag and a text all end as null, so a reader can tell an unknown count
    // from a real 0.
    if (value == nullptr) return nullptr;
    if (value->kind == Value::Kind::Unsigned) return value->unsignedValue;
    if (value->kind == Value::Kind::Signed) return value->signedValue;
    return nullptr;
}

// What a stream carries: "video" or "audio" as the format says it (a "type"
// field in asf and avi, the section name in qrf), else its own name.
std::string streamKind(const Section& stream) {
    const Value* type = findField(stream, "type");
    if (type != nullptr && type->kind == Value::Kind::Text) return type->text;
    return stream.name;
}

// The first stream of the kind wins: with two video streams, commonSummary describes the first and
// passes over the second. The pointer leads into the report.
const Section* findStream(const Report& report, const char* kind) {
    for (const Section& stream : report.streams) {
        if (streamKind(stream) == kind) return &stream;
    }
    return nullptr;
}

// Accepts a null stream, so commonSummary can pass on what findStream returned without a check; a
// missing stream and a missing field both end as null.
const Value* streamField(const Section* stream, const char* name) {
    return stream != nullptr ? findField(*stream, name) : nullptr;
}

// A video compression code as the common summary names it.
nlohmann::ordered_json videoCodecName(const Value* code) {
    if (code == nullptr || code->kind != Value::Kind::Text) return nullptr;
    // Codes are compared in upper case, so xvid and XVID both become MPEG-4 Part 2. The cast to
    // unsigned char is needed because toupper is undefined for a negative char. A code in neither
    // list is returned in its own spelling: mjpg stays mjpg.
    std::string upper;
    for (char c : code->text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* h264 : {"H264", "AVC1", "X264"}) {
        if (upper == h264) return "H.264";
    }
    for (const char* mpeg4 : {"MP4S", "FMP4", "MP4V", "M4S2", "XVID", "DIVX", "DX50"}) {
        if (upper == mpeg4) return "MPEG-4 Part 2";
    }
    return code->text;
}

// A wave format tag as the common summary names it.
nlohmann::ordered_json audioCodecName(const Value* tag) {
    if (tag == nullptr || tag->kind != Value::Kind::Unsigned) return nullptr;
    // A tag without a name here is written in decimal: 0x0011 gives "format tag 17".
    switch (tag->unsignedValue) {
        case 0x0001: return "PCM";
        case 0x0006: return "A-law";
        case 0x0007: return "mu-law";
        case 0x0050: return "MPEG audio";
        case 0x0055: return "MP3";
        default: break;
    }
    return "format tag " + std::to_string(tag->unsignedValue);
}

nlohmann::ordered_json jsonSteps(const std::vector<TimeStep>& steps) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const TimeStep& step : steps) {
        nlohmann::ordered_json object;
        object["fromMs"] = step.fromMs;
        object["toMs"] = step.toMs;
        object["offset"] = step.offset;
        array.push_back(std::move(object));
    }
    return array;
}

// The summary that reads the same for every format, derived from what each
// format's inspector reports in its own terms.
nlohmann::ordered_json commonSummary(const Report& report) {
    // Each format branch fills in the values it can name and the rest stay null. The summary is
    // then built with the same keys in the same order whatever the format, so a consumer need not
    // ask which one it has.
    const Section* video = findStream(report, "video");
    const Section* audio = findStream(report, "audio");
    nlohmann::ordered_json summary;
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
        if (play != nullptr && preroll != nullptr && play->kind == Value::Kind::Unsigned &&
            preroll->kind == Value::Kind::Unsigned) {
            // Clamped because the values are unsigned: 65000 less a preroll of 5000 gives 60000,
            // while 3000 less 5000 would wrap to a huge number and is reported as 0.
            duration = play->unsignedValue >= preroll->unsignedValue ? play->unsignedValue - preroll->unsignedValue : 0;
        }
        videoFrames = jsonNumber(streamField(video, "mediaObjects"));
        keyFrames = jsonNumber(streamField(video, "keyFrames"));
        videoCodec = videoCodecName(streamField(video, "compression"));
        audioCodec = audioCodecName(streamField(audio, "formatTag"));
    } else if (report.format == "avi") {
        duration = jsonNumber(streamField(video, "durationMs"));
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
        videoFrames = jsonNumber(findField(report.summary, "records"));
        keyFrames = jsonNumber(findField(report.summary, "keyFrames"));
        audioBytes = jsonNumber(findField(report.summary, "audioBytes"));
    }
    const Timeline& t = report.timeline;
    // These counts replace those from the branches above, so this must come after them. It also
    // gives an avi without idx1 a key frame count. When no timeline was read, the format's own
    // numbers stand.
    if (t.read) {
        // Counted alike in every format, from the frames the reader reads.
        videoFrames = t.videoFrames;
        keyFrames = t.keyFrames;
    }
    summary["durationMs"] = duration;
    summary["videoFrames"] = videoFrames;
    summary["keyFrames"] = keyFrames;
    summary["audioBytes"] = audioBytes;
    summary["width"] = jsonNumber(streamField(video, "width"));
    summary["height"] = jsonNumber(streamField(video, "height"));
    summary["videoCodec"] = videoCodec;
    summary["audioCodec"] = audioCodec;
    // Both arms are wrapped in ordered_json because a number and nullptr have no common type for
    // the conditional operator. Null tells that no timeline was read, as opposed to a count of 0.
    summary["emptySlots"] = t.read ? nlohmann::ordered_json(t.emptySlots) : nlohmann::ordered_json(nullptr);
    summary["frameIntervalMs"] = t.read ? nlohmann::ordered_json(t.frameIntervalMs) : nlohmann::ordered_json(nullptr);
    summary["gaps"] = jsonSteps(t.gaps);
    summary["clockJumps"] = jsonSteps(t.clockJumps);
    summary["cut"] = t.read && t.cut;
    summary["wholeFrames"] = t.read ? nlohmann::ordered_json(t.frames) : nlohmann::ordered_json(nullptr);
    summary["repair"] = t.read && t.cut ? nlohmann::ordered_json(Report_cutNote(report)) : nlohmann::ordered_json(nullptr);
    return summary;
}

nlohmann::ordered_json jsonStreams(const std::vector<Section>& streams) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const Section& stream : streams) {
        nlohmann::ordered_json object;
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
        // An offset of 0 is a real place in the file, so a problem without a place gets null
        // instead.
        object["offset"] = problem.hasOffset ? nlohmann::ordered_json(problem.offset) : nlohmann::ordered_json(nullptr);
        object["message"] = problem.message;
        array.push_back(std::move(object));
    }
    return array;
}

// Names and texts come from the file: invalid UTF-8 is replaced, not thrown on.
void printDocument(const nlohmann::ordered_json& root, std::ostream& out) {
    out << root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

}  // namespace

// Keys come out in the order of these assignments. A null error marks a file that was read;
// Report_printUnreadableJson writes a string there and leaves out the summary and what follows it.
void Report_printJson(const Report& report, std::ostream& out) {
    nlohmann::ordered_json root;
    root["schemaVersion"] = INSPECT_JSON_SCHEMA_VERSION;
    root["file"] = report.file;
    root["format"] = report.format;
    root["fileSize"] = report.fileSize;
    root["consistent"] = report.problemCount() == 0;
    root["error"] = nullptr;
    root["summary"] = commonSummary(report);
    root["details"] = jsonFields(report.summary);
    root["streams"] = jsonStreams(report.streams);
    nlohmann::ordered_json structure = nlohmann::ordered_json::array();
    for (const Node& node : report.structure) structure.push_back(jsonNode(node));
    root["structure"] = std::move(structure);
    root["indexes"] = jsonSections(report.indexes);
    root["problemCount"] = report.problemCount();
    root["problems"] = jsonProblems(report.problems());
    printDocument(root, out);
}

// Has the first six keys of Report_printJson in the same order, so a consumer can look at error
// before anything else. An empty format becomes null, and a file that could not be read counts as
// not consistent.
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

}  // namespace inspect
}  // namespace zentap
