// How logcore shows what it found: entries as a table, as result documents,
// as JSON lines, as lines after journalctl's habits or as the day-file lines
// themselves, and the configuration.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/reader/color.h"
#include "host/reader/documents.h"
#include "host/reader/level_label.h"
#include "host/reader/module_label.h"
#include "host/reader/output_text.h"
#include "host/reader/time_text.h"

namespace logpi::reader {

// kCat: the texts alone. kShortIso: "ISO-TIME [FOLDER ]MODULE LEVEL: TEXT".
enum class Format { kTable, kXml, kJsonl, kRaw, kCat, kShortIso };

// Lets a pipe that `out` writes into hold a megabyte where it can: its reader
// then takes large reads, and neither side wakes for every 64 KiB.
void WidenPipe(FILE* out);

// Thrown when the output has been closed by its reader (a pipe into head, a
// pager that quit): logcore then ends quietly with status 0.
struct OutputClosed {};
// Throws OutputClosed, or a Failure for any other error of `out`.
void CheckOutput(FILE* out);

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
};

// Makes the lines of one form: the printer's own, and those that other
// threads make ahead of it, each with a maker of its own.
class LineMaker {
  public:
    virtual ~LineMaker() = default;
    // The form is the day-file lines as stored: they may be copied as they
    // are, without entries.
    virtual bool ShowsStoredLines() const { return false; }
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
    virtual void PrintMade(const OutputText& lines, size_t entries) {
        (void)lines;
        (void)entries;
    }
};

// An entry as one JSON object, the line that --format jsonl prints, without
// its line break. A text that is no valid UTF-8 has U+FFFD in `text` for each
// bad sequence, and its bytes as stored in `text_bytes`, in base64.
class EntryJson {
  public:
    explicit EntryJson(Presentation how);
    ~EntryJson();
    EntryJson(const EntryJson&) = delete;
    EntryJson& operator=(const EntryJson&) = delete;

    // Valid until the next call.
    std::string& Of(const Entry& entry);
    void AppendTo(std::string& out, const Entry& entry);
    // With its line break.
    void AppendTo(OutputText& out, const Entry& entry);

  private:
    struct Made;
    Presentation how_;
    std::unique_ptr<Made> made_;
    std::string text_;
};

std::unique_ptr<EntryPrinter> MakeEntryPrinter(Format format, FILE* out, Presentation how);

// The configuration, one setting a line.
void PrintConfiguration(FILE* out, const Configuration& configuration);

// A running count of received entries on a terminal's standard error.
class ProgressCounter {
  public:
    ProgressCounter();
    ~ProgressCounter();
    ProgressCounter(const ProgressCounter&) = delete;
    ProgressCounter& operator=(const ProgressCounter&) = delete;
    void Add(size_t entries);
    void Clear();

  private:
    bool active_;
    bool shown_ = false;
    size_t count_ = 0;
    long long lastShownMs_ = 0;
};

}  // namespace logpi::reader
