/*
 * Turns entries into JSON objects, one a line, writing each straight into an OutputText.
 * EntryJson::AppendTo joins parts that SharedParts keeps from entry to entry (level, module,
 * folder, day file) with the time and text of the one at hand, and AppendCursor adds the cursor
 * when asked for. The other forms build on that line: they write it to a scratch text and drop its
 * line break. JsonLines passes the line through as it is, or sends the object through ReshapedJson
 * when fields were chosen or indentation is wanted.
 */
#include "host/reader/json_lines.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/reader/base64.h"
#include "host/reader/byte_writers.h"
#include "host/reader/entry_id.h"
#include "host/reader/json_escape.h"
#include "host/reader/json_fields.h"
#include "host/reader/level_label.h"
#include "host/reader/module_label.h"
#include "host/reader/part_cache.h"
#include "host/reader/read_only_env.h"
#include "host/reader/time_text.h"

namespace logpi::reader {
namespace {

// The names and numbers of a JSON line.
constexpr size_t kJsonFixed = 256;

class JsonLines final : public LineMaker {
  public:
    // `json_` moves `how` away, so it must stay the last member declared: `fields_` and
    // `reshaped_` read how.fields before that.
    JsonLines(Presentation how, bool pretty)
        : fields_(how.fields), reshaped_(pretty || !how.fields.empty()), pretty_(pretty),
          json_(std::move(how)) {}
    void Make(const Entry& entry, OutputText& text) override {
        if (!reshaped_) {
            json_.AppendTo(text, entry);
            return;
        }
        // Reshaping parses and writes each object anew, so it is kept off the plain path above.
        // The object comes without a line break, which is added below.
        const std::string object = ReshapedJson(json_.ObjectOf(entry), fields_, pretty_);
        text.Append(object.data(), object.size());
        text.Append("\n", 1);
    }
    // A line that is no JSON would break the stream.
    void PutSeparator(OutputText&) override {}

  private:
    std::vector<std::string> fields_;
    bool reshaped_;
    bool pretty_;
    EntryJson json_;
};

}  // namespace

// What the lines of many entries share, made once: the level, module,
// folder and day-file parts of the object.
struct EntryJson::SharedParts {
    SharedParts(bool utc, const std::vector<LevelDefinition>& named, const Presentation& how)
        : time("%Y-%m-%dT%H:%M", utc, true), levels(named) {
        if (how.cursors) namer = std::make_unique<EntryNamer>(env, how.folderLabels, how.dayFiles);
        for (const std::string& label : how.folderLabels) {
            // Each part starts with its own comma, so one that is empty can be left out without a
            // trace in the object.
            folders.push_back(",\"folder\":" + JsonString(label));
        }
    }

    static std::string JsonString(std::string_view text) {
        return PutToString(JsonRoom(text.size()) + 2,
                           [text](char* p) { return PutJsonString(p, text); });
    }

    const std::string& Level(int32_t level) {
        return parts.Level(level, [this](int32_t value) {
            const std::string* name = levels.NameOf(value);
            // A level without a name, say 7, gives ,"level":7,"level_name":null.
            return ",\"level\":" + std::to_string(value) +
                   ",\"level_name\":" + (name ? JsonString(*name) : "null");
        });
    }

    const std::string& Module(const Entry& entry) {
        return parts.Module(entry, [](const Entry& named) {
            char id[16];
            std::string json = ",\"module\":" + JsonString(ModuleLabel(named, id));
            // An entry without a module id has no such field at all, rather than a null.
            if (named.moduleId) json += ",\"module_id\":" + std::to_string(*named.moduleId);
            return json;
        });
    }

    // Empty for a day file not known. The list may change under an index.
    std::string_view DayFile(const std::vector<std::string>* paths, int index) {
        if (paths == nullptr || index < 0 || static_cast<size_t>(index) >= paths->size()) {
            return {};
        }
        const auto at = static_cast<size_t>(index);
        const std::string& path = (*paths)[at];
        if (dayFiles.size() <= at) dayFiles.resize(at + 1);
        auto& [known, json] = dayFiles[at];
        // A part once made is never empty, so empty means a slot not yet filled. The path is
        // compared as well, because the list may now hold another file at this index.
        if (json.empty() || known != path) {
            known = path;
            json = ",\"day_file\":" + JsonString(path);
        }
        // The view points into the slot: it holds until the slot is remade or `dayFiles` grows.
        return json;
    }

    TimeText time;
    EpochText epoch;
    LevelLabels levels;
    PartCache parts;
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, std::string>> dayFiles;  // path, part
    OutputText scratch;
    ReadOnlyEnv env;
    // Made from `env`, so it is declared after it and is destroyed before it.
    std::unique_ptr<EntryNamer> namer;  // with cursors
    struct FileCursor {
        std::string path;
        uint64_t inode = 0;
        uint32_t mark = 0;
        std::string prefix;  // ,"cursor":"LABEL:DAYFILE:
    };
    std::vector<FileCursor> cursors;  // by Entry::dayFile
};

// `how_` is declared before `shared_` and so is filled first; SharedParts is built from `how_`, as
// `how` has been moved from by then.
EntryJson::EntryJson(Presentation how)
    : how_(std::move(how)), shared_(std::make_unique<SharedParts>(how_.utc, how_.levels, how_)) {}

EntryJson::~EntryJson() = default;

std::string& EntryJson::ObjectOf(const Entry& entry) {
    shared_->scratch.clear();
    AppendTo(shared_->scratch, entry);
    // The line ends in "}\n", so one byte less leaves the object alone. AppendTo for a std::string
    // relies on the same ending.
    text_.assign(shared_->scratch.data(), shared_->scratch.size() - 1);
    return text_;
}

void EntryJson::AppendTo(std::string& out, const Entry& entry) {
    OutputText& scratch = shared_->scratch;
    scratch.clear();
    AppendTo(scratch, entry);
    out.append(scratch.data(), scratch.size() - 1);
}

void EntryJson::AppendTo(OutputText& out, const Entry& entry) {
    const std::string& level = shared_->Level(entry.level);
    const std::string& module = shared_->Module(entry);
    const auto folder = static_cast<size_t>(entry.folder);
    const std::string_view label =
        folder < shared_->folders.size() ? std::string_view(shared_->folders[folder]) : "";
    const std::string_view dayFile = shared_->DayFile(how_.dayFiles, entry.dayFile);
    // Room is asked for once, for the worst case, and the Put calls below do not check it: a part
    // added to the object must be added to this sum. Base64 is counted for each entry, since only
    // the escaping shows whether it is needed.
    char* p =
        out.Room(kJsonFixed + TimeText::kMost + level.size() + module.size() + label.size() +
                 dayFile.size() + JsonRoom(entry.text.size()) + Base64Room(entry.text.size()));
    if (entry.time < 0) {
        p = Put(p, "{\"time\":null");
    } else {
        p = Put(p, "{\"time\":\"");
        p = shared_->time.Put(p, entry.time);
        *p++ = '"';
    }
    p = Put(p, ",\"epoch\":");
    p = shared_->epoch.Put(p, entry.time);
    p = Put(p, level);
    p = Put(p, module);
    p = Put(p, label);
    p = Put(p, dayFile);
    // Left out when the entry does not say whether it matched.
    if (entry.match) p = Put(p, *entry.match ? ",\"match\":true" : ",\"match\":false");
    p = Put(p, ",\"text\":\"");
    bool valid = true;
    p = PutJsonText(p, entry.text, &valid);
    *p++ = '"';
    // The text above has lost its bad bytes to U+FFFD; here the stored bytes follow whole.
    if (!valid) {
        p = Put(p, ",\"text_bytes\":\"");
        p = PutBase64(p, entry.text);
        *p++ = '"';
    }
    // Ends the write into the reserved room; it has to come before AppendCursor, which asks `out`
    // for room of its own.
    out.Took(p);
    if (shared_->namer) AppendCursor(out, entry);
    out.Append("}\n", 2);
}

void EntryJson::AppendCursor(OutputText& out, const Entry& entry) {
    // What the entries of one file share is made once per version of it.
    const std::vector<std::string>* paths = how_.dayFiles;
    const auto at = static_cast<size_t>(entry.dayFile);
    if (paths == nullptr || entry.dayFile < 0 || at >= paths->size()) {
        out.Append(",\"cursor\":null", 14);
        return;
    }
    if (shared_->cursors.size() <= at) shared_->cursors.resize(at + 1);
    SharedParts::FileCursor& file = shared_->cursors[at];
    // The prefix and mark serve as long as path and inode stay the same. Another file under the
    // same name has another inode and gets a new identity.
    if (file.prefix.empty() || file.path != (*paths)[at] || file.inode != entry.inode) {
        const std::optional<EntryId> id = shared_->namer->IdOf(entry);
        // Nothing is stored on failure, so the next entry of this file asks again.
        if (!id) {
            out.Append(",\"cursor\":null", 14);
            return;
        }
        file.path = (*paths)[at];
        file.inode = entry.inode;
        file.mark = id->fileMark;
        // The text of an identity needs no escaping in JSON.
        file.prefix = ",\"cursor\":\"" + EntryIdFileText(id->folder, id->dayFile);
    }
    // The one byte more is for the closing quote; the opening one is part of the prefix.
    char* p = out.Room(file.prefix.size() + kEntryIdLineRoom + 1);
    p = Put(p, file.prefix);
    p = PutEntryIdLine(p, entry.offset, entry.time, file.mark);
    *p++ = '"';
    out.Took(p);
}

std::unique_ptr<LineMaker> NewJsonLines(Presentation how, bool pretty) {
    return std::make_unique<JsonLines>(std::move(how), pretty);
}

}  // namespace logpi::reader
