// The printers that show entries in one of logcore's forms, and the makers
// of each form's lines: what reading hands its entries to.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/reader/documents.h"
#include "host/reader/entry.h"
#include "host/reader/output_text.h"

namespace logpi::reader {

// kCat: the texts alone. kShortIso: "ISO-TIME [FOLDER ]MODULE LEVEL: TEXT".
// kJsonPretty: each entry's JSON object indented, a field a line.
enum class Format { kTable, kXml, kJsonl, kRaw, kCat, kShortIso, kJsonPretty };

// What every printer needs to know about the entries to come.
struct Presentation {
    std::vector<LevelDefinition> levels;
    // The folders read; the table shows them in a column when there are several.
    std::vector<std::string> folderLabels;
    // Entry::dayFile indexes it; null when no entry knows its day file.
    const std::vector<std::string>* dayFiles = nullptr;
    // Every module name an entry may carry, for the width of the table's column.
    std::vector<std::string> moduleNames;
    bool color = false;
    bool utc = false;
    // JSON: each object carries its entry's identity (EntryIdText) as
    // "cursor", and only the fields named here, in their order (none: all).
    bool cursors = false;
    std::vector<std::string> fields;
};

// Makes the lines of one form: the printer's own, and those that other
// threads make ahead of it, each with a maker of its own.
class LineMaker {
  public:
    virtual ~LineMaker() = default;
    // The form is the day-file lines as stored: they may be copied as they
    // are, without entries, each after its folder's prefix.
    virtual bool ShowsStoredLines() const { return false; }
    // With ShowsStoredLines: what goes before each stored line of folder F,
    // at F; empty when nothing does.
    virtual const std::vector<std::string>& StoredLinePrefixes() const;
    virtual void Make(const Entry& entry, OutputText& text) = 0;
    // Before the first line, and at the end in place of any: a table's head,
    // and its note that there was nothing.
    virtual void PutHead(OutputText&) {}
    virtual void PutNone(OutputText&) {}
    // Between two groups of context: "--" as grep's.
    virtual void PutSeparator(OutputText& text) { text.Append("--\n", 3); }
};

// Receives the entries in the order they are shown.
class EntryPrinter {
  public:
    virtual ~EntryPrinter() = default;
    virtual void Print(const Entry& entry) = 0;
    // Between two groups of context: "--" in the forms read as lines, as
    // grep's; nothing in JSON and documents.
    virtual void Separator() {}
    // After the entries of one date: what was printed goes out.
    virtual void EndOfDay() {}
    // After the last entry.
    virtual void Finish() {}

    // A maker of this printer's lines for another thread, or null when its
    // form is made here alone (documents).
    virtual std::unique_ptr<LineMaker> NewMaker() const { return nullptr; }
    // Writes lines a maker made of `entries` entries, in the order shown.
    virtual void PrintLines(const OutputText& lines, size_t entries) {
        (void)lines;
        (void)entries;
    }
};

// The printer of `format`, writing to `out`.
std::unique_ptr<EntryPrinter> MakeEntryPrinter(Format format, FILE* out, Presentation how);

}  // namespace logpi::reader
