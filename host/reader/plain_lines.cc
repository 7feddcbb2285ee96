/*
 * Builds each entry's line in an OutputText. A maker works out the most bytes the line can take,
 * asks for that room once, writes the parts through a moving pointer and hands the end back with
 * Took. Nothing checks the room in between, so a part added to a line must be added to the sum
 * too. One maker composes its line from several fields, the other puts one string as it is.
 */
#include "host/reader/plain_lines.h"

#include <string>
#include <string_view>
#include <utility>

#include "host/reader/byte_writers.h"
#include "host/reader/level_label.h"
#include "host/reader/module_label.h"
#include "host/reader/time_text.h"
#include "host/reader/visible_text.h"

namespace logpi::reader {
namespace {

// journalctl's short-iso, with the module for its program and the folder
// for its host: "2024-01-05T08:00:00+01:00 gw1 Sensors Critical: text".
class ShortIsoLines final : public LineMaker {
  public:
    explicit ShortIsoLines(Presentation how)
        : how_(std::move(how)),
          levels_(how_.levels),
          times_("%Y-%m-%dT%H:%M", how_.utc, true),
          folders_(how_.folderLabels.size() > 1) {}

    void Make(const Entry& entry, OutputText& text) override {
        char id[16];
        const std::string_view module = ModuleLabel(entry, id);
        // A negative folder turns into a huge index here, fails the range check below and so
        // yields no label.
        const auto folder = static_cast<size_t>(entry.folder);
        const std::string_view label = folders_ && folder < how_.folderLabels.size()
                                           ? std::string_view(how_.folderLabels[folder])
                                           : std::string_view();
        // The 8 covers the single bytes around the parts, six at most: four spaces, the mark and
        // the line break.
        char* p =
            text.Room(TimeText::kMost + VisibleRoom(label.size()) + VisibleRoom(module.size()) +
                      levels_.room() + VisibleRoom(entry.text.size()) + 8);
        p = entry.time < 0 ? Put(p, kUnknownTime) : times_.Put(p, entry.time);
        *p++ = ' ';
        if (!label.empty()) {
            p = PutVisible(p, label);
            *p++ = ' ';
        }
        p = PutVisible(p, module);
        *p++ = ' ';
        size_t width = 0;
        p = levels_.Put(p, entry.level, &width);
        // grep's mark of the lines around a match.
        *p++ = entry.match && !*entry.match ? '-' : ':';
        *p++ = ' ';
        p = PutVisible(p, entry.text);
        *p++ = '\n';
        text.Took(p);
    }

  private:
    // Declared first: the members below are initialised from it, after `how` has been moved away.
    Presentation how_;
    LevelLabels levels_;
    TimeText times_;
    bool folders_;
};

// The day-file lines as stored, or the texts alone; the labels of several
// folders before them.
class BytesLines final : public LineMaker {
  public:
    // A single label is dropped, so labels_ and prefixes_ are either both empty or hold one item
    // for each label given.
    explicit BytesLines(std::string Entry::*field, std::vector<std::string> labels = {})
        : field_(field), labels_(labels.size() > 1 ? std::move(labels) : std::vector<std::string>()) {
        for (const std::string& label : labels_) prefixes_.push_back(label + ':');
    }
    // True for Entry::line alone; PrintInOrder then has the reader copy the lines, with the
    // prefixes, and does not call Make.
    bool ShowsStoredLines() const override { return field_ == &Entry::line; }
    const std::vector<std::string>& StoredLinePrefixes() const override { return prefixes_; }
    void Make(const Entry& entry, OutputText& text) override {
        const std::string& bytes = entry.*field_;
        const auto folder = static_cast<size_t>(entry.folder);
        const std::string_view label =
            folder < labels_.size() ? std::string_view(labels_[folder]) : std::string_view();
        // Two bytes beyond the strings hold the separator and the line break: label "gw1" and a
        // line of 40 bytes ask for 3 + 40 + 2 = 45.
        char* p = text.Room(label.size() + bytes.size() + 2);
        if (!labels_.empty()) {
            p = Put(p, label);
            *p++ = entry.match && !*entry.match ? '-' : ':';
        }
        p = Put(p, bytes);
        *p++ = '\n';
        text.Took(p);
    }

  private:
    std::string Entry::*field_;
    std::vector<std::string> labels_;
    std::vector<std::string> prefixes_;  // a label and grep's separator
};

}  // namespace

std::unique_ptr<LineMaker> NewShortIsoLines(Presentation how) {
    return std::make_unique<ShortIsoLines>(std::move(how));
}

std::unique_ptr<LineMaker> NewStoredLines(const std::vector<std::string>& folderLabels) {
    return std::make_unique<BytesLines>(&Entry::line, folderLabels);
}

std::unique_ptr<LineMaker> NewTextLines() { return std::make_unique<BytesLines>(&Entry::text); }

}  // namespace logpi::reader
