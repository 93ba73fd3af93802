#include "report.h"

#include <cstdarg>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace zentap_inspect {

namespace {

Field makeField(const std::string& name, Value value) {
    Field field;
    field.name = name;
    field.value = std::move(value);
    return field;
}

std::string valueText(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Unsigned: return std::to_string(value.unsignedValue);
        case Value::Kind::Signed: return std::to_string(value.signedValue);
        case Value::Kind::Flag: return value.flag ? "yes" : "no";
        case Value::Kind::Text: break;
    }
    // Quote text that would not read as one word.
    if (!value.text.empty() && value.text.find_first_of(" =\"") == std::string::npos) return value.text;
    return "\"" + value.text + "\"";
}

void printFields(const FieldList& list, std::ostream& out) {
    for (const Field& field : list.fields) out << ' ' << field.name << '=' << valueText(field.value);
}

void printNode(const Node& node, int depth, std::ostream& out) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "%12llu", static_cast<unsigned long long>(node.offset));
    out << "  " << offset << ' ' << std::string(static_cast<size_t>(depth) * 2, ' ') << node.type;
    if (!node.label.empty()) out << " '" << node.label << '\'';
    out << " size=" << node.size;
    printFields(node, out);
    out << '\n';
    for (const Node& child : node.children) printNode(child, depth + 1, out);
}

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
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const Field& field : list.fields) object[field.name] = jsonValue(field.value);
    return object;
}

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

}  // namespace

FieldList& FieldList::add(const std::string& name, uint64_t value) {
    Value v;
    v.kind = Value::Kind::Unsigned;
    v.unsignedValue = value;
    fields.push_back(makeField(name, std::move(v)));
    return *this;
}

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

FieldList& FieldList::addFlag(const std::string& name, bool value) {
    Value v;
    v.kind = Value::Kind::Flag;
    v.flag = value;
    fields.push_back(makeField(name, std::move(v)));
    return *this;
}

void Report::problem(const char* message, ...) {
    ++problemCount_;
    if (problems_.size() >= MAX_PROBLEMS) return;
    char line[512];
    va_list args;
    va_start(args, message);
    std::vsnprintf(line, sizeof line, message, args);
    va_end(args);
    problems_.emplace_back(line);
}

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
    root["file"] = report.file;
    root["format"] = report.format;
    root["fileSize"] = report.fileSize;
    nlohmann::ordered_json structure = nlohmann::ordered_json::array();
    for (const Node& node : report.structure) structure.push_back(jsonNode(node));
    root["structure"] = std::move(structure);
    root["streams"] = jsonSections(report.streams);
    root["summary"] = jsonFields(report.summary);
    root["indexes"] = jsonSections(report.indexes);
    root["consistent"] = report.problemCount() == 0;
    root["problemCount"] = report.problemCount();
    root["problems"] = report.problems();
    // Replace invalid UTF-8 rather than throw: names and texts come from the file.
    out << root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

void Report_printProblems(const Report& report, std::ostream& err) {
    for (const std::string& line : report.problems()) err << report.file << ": " << line << '\n';
    if (report.problemCount() > report.problems().size()) {
        err << report.file << ": " << report.problemCount() - report.problems().size()
            << " further inconsistencies not listed\n";
    }
}

}  // namespace zentap_inspect
