// The JSON line form: each entry as one JSON object, a line of its own.
#pragma once

#include <memory>
#include <string>

#include "host/reader/entry.h"
#include "host/reader/entry_printer.h"
#include "host/reader/output_text.h"

namespace logpi::reader {

// An entry as one JSON object, the line that --format jsonl prints, without
// its line break. A text that is no valid UTF-8 has U+FFFD in `text` for each
// bad sequence, and its bytes as stored in `text_bytes`, in base64.
class EntryJson {
  public:
    explicit EntryJson(Presentation how);
    ~EntryJson();
    EntryJson(const EntryJson&) = delete;
    EntryJson& operator=(const EntryJson&) = delete;

    // The entry's JSON object; valid until the next call.
    std::string& ObjectOf(const Entry& entry);
    void AppendTo(std::string& out, const Entry& entry);
    // With its line break.
    void AppendTo(OutputText& out, const Entry& entry);

  private:
    struct SharedParts;
    void AppendCursor(OutputText& out, const Entry& entry);
    Presentation how_;
    std::unique_ptr<SharedParts> shared_;
    std::string text_;
};

// EntryJson's lines, or with `pretty` its objects indented (ReshapedJson);
// no separator between groups of context.
std::unique_ptr<LineMaker> NewJsonLines(Presentation how, bool pretty = false);

}  // namespace logpi::reader
