/*
 * Checks the field names a caller asks for, and rebuilds an entry's JSON object from them by
 * parsing its text and writing it again. CheckJsonFields turns an unknown name away with a
 * QueryError; ReshapedJson makes no such check and silently leaves out a name the object lacks.
 */
#include "host/reader/json_fields.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "host/reader/reading_query.h"

namespace logpi::reader {

const std::vector<std::string>& JsonFieldNames() {
    static const std::vector<std::string> kNames = {
        "time",   "epoch",    "level", "level_name", "module",     "module_id",
        "folder", "day_file", "match", "text",       "text_bytes", "cursor"};
    return kNames;
}

void CheckJsonFields(const std::vector<std::string>& fields) {
    const std::vector<std::string>& known = JsonFieldNames();
    for (const std::string& field : fields) {
        if (std::find(known.begin(), known.end(), field) != known.end()) continue;
        std::string list;
        for (const std::string& name : known) list += (list.empty() ? "" : ", ") + name;
        throw QueryError("output-fields", Quoted(field) + " is no field (" + list + ")");
    }
}

std::string ReshapedJson(const std::string& object, const std::vector<std::string>& fields,
                         bool pretty) {
    // The object is of our own making and valid UTF-8: it always parses.
    const nlohmann::ordered_json whole = nlohmann::ordered_json::parse(object);
    // An ordered_json keeps the order of insertion, so the fields come out as `fields` lists them,
    // not as `whole` has them; a name given twice is assigned again and appears once.
    nlohmann::ordered_json chosen = nlohmann::ordered_json::object();
    if (fields.empty()) {
        chosen = whole;
    } else {
        for (const std::string& field : fields) {
            const auto found = whole.find(field);
            if (found != whole.end()) chosen[field] = *found;
        }
    }
    if (!pretty) return chosen.dump();
    // As journalctl's json-pretty: a tab before each field, " : " after its name.
    std::string text = "{";
    bool first = true;
    for (const auto& [name, value] : chosen.items()) {
        text += first ? "\n\t" : ",\n\t";
        first = false;
        text += nlohmann::ordered_json(name).dump() + " : " + value.dump();
    }
    // With no field chosen `first` is still true, and the result is {} without a line break.
    return text + (first ? "}" : "\n}");
}

}  // namespace logpi::reader
