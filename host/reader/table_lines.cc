/*
 * Lays out log entries as a table with a head line and one row per entry. The constructor fixes
 * the column widths from the presentation's labels, so the head and every row line up without
 * looking ahead at the entries. Each line is written through a raw pointer: Room reserves the most
 * it can need, the pieces are put one after another, and Took receives the end that was reached.
 */
#include "host/reader/table_lines.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "host/reader/byte_writers.h"
#include "host/reader/color.h"
#include "host/reader/display_width.h"
#include "host/reader/level_label.h"
#include "host/reader/module_label.h"
#include "host/reader/part_cache.h"
#include "host/reader/time_text.h"
#include "host/reader/visible_text.h"

namespace logpi::reader {
namespace {

// The rows of the table, under the head that names their columns.
class TableLines final : public LineMaker {
  public:
    explicit TableLines(Presentation how)
        : how_(std::move(how)), levels_(how_.levels), times_("%Y-%m-%d %H:%M", how_.utc, false) {
        // The least widths, 5 and 6, are the lengths of LEVEL and MODULE, so the heads fit above
        // shorter names.
        levelWidth_ = std::max<size_t>(5, levels_.widest());
        moduleWidth_ = 6;
        for (const std::string& name : how_.moduleNames) {
            moduleWidth_ = std::max(moduleWidth_, DisplayWidth(name));
        }
        // With one folder or none the width stays 0, which PutHead and Make take to mean that
        // there is no such column.
        if (how_.folderLabels.size() > 1) {
            folderWidth_ = 6;
            for (const std::string& label : how_.folderLabels) {
                folderWidth_ = std::max(folderWidth_, DisplayWidth(label));
                // Counted in bytes, not columns: a label outside ASCII can take more bytes than it
                // shows columns, and Make must reserve for the bytes.
                longestFolder_ = std::max(longestFolder_, label.size());
            }
        }
    }

    void PutHead(OutputText& text) override {
        char* p = text.Room(kHead + folderWidth_ + levelWidth_ + moduleWidth_);
        // 19 characters of date and time, as "2024-01-05 09:05:03", and two spaces; Make keeps to
        // the same 21.
        p = PutPadded(p, how_.utc ? "TIME (UTC)" : "TIME", 21);
        if (folderWidth_ > 0) p = PutPadded(p, "FOLDER", folderWidth_ + 2);
        p = PutPadded(p, "LEVEL", levelWidth_ + 2);
        p = PutPadded(p, "MODULE", moduleWidth_ + 2);
        text.Took(Put(p, "TEXT\n"));
    }
    void PutNone(OutputText& text) override { text.Took(Put(text.Room(16), "No entries.\n")); }

    void Make(const Entry& entry, OutputText& text) override {
        const std::string& level = parts_.Level(entry.level, [this](int32_t value) {
            return PutToString(levels_.room() + levelWidth_ + 32, [&](char* p) {
                const char* on = how_.color ? LevelColor(value) : "";
                if (on[0] != '\0') p = Put(p, on);
                // The width leaves out the colour codes, which take bytes but no columns. A label
                // 4 wide in a column of 5 gets 1 + 2 = 3 spaces.
                size_t width = 0;
                p = levels_.Put(p, value, &width);
                if (on[0] != '\0') p = Put(p, kColorOff);
                return PutSpaces(p, (width < levelWidth_ ? levelWidth_ - width : 0) + 2);
            });
        });
        const std::string& module = parts_.Module(entry, [this](const Entry& named) {
            char id[16];
            const std::string_view name = ModuleLabel(named, id);
            return PutToString(name.size() + moduleWidth_ + 2,
                               [&](char* p) { return PutPadded(p, name, moduleWidth_ + 2); });
        });
        char* p = text.Room(TimeText::kMost + longestFolder_ + folderWidth_ + 2 + level.size() +
                            module.size() + VisibleRoom(entry.text.size()) + 16);
        // A negative time stands for an unknown one, and TimeText::Put takes only 0 or later.
        if (entry.time < 0) {
            p = PutPadded(p, kUnknownTime, 21);
        } else {
            p = PutSpaces(times_.Put(p, entry.time), 2);
        }
        if (folderWidth_ > 0) {
            // A negative folder becomes a huge number here, so one comparison catches it too; its
            // cell is left blank and the columns after it stay in line.
            const auto folder = static_cast<size_t>(entry.folder);
            p = PutPadded(p, folder < how_.folderLabels.size() ? how_.folderLabels[folder] : "",
                          folderWidth_ + 2);
        }
        p = Put(p, level);
        p = Put(p, module);
        // Among its context, a match stands out as grep's does.
        const bool marked = how_.color && entry.match && *entry.match;
        if (marked) p = Put(p, kMatchOn);
        p = PutVisible(p, entry.text);
        if (marked) p = Put(p, kColorOff);
        *p++ = '\n';
        text.Took(p);
    }

  private:
    // The header's names and the least room of its columns.
    static constexpr size_t kHead = 64;
    static constexpr const char* kMatchOn = "\033[1m";
    // Must stay declared before levels_ and times_, which are built from it: members are
    // initialized in the order of declaration.
    Presentation how_;
    LevelLabels levels_;
    TimeText times_;
    PartCache parts_;
    size_t levelWidth_ = 0, moduleWidth_ = 0, folderWidth_ = 0, longestFolder_ = 0;
};

}  // namespace

std::unique_ptr<LineMaker> NewTableLines(Presentation how) {
    return std::make_unique<TableLines>(std::move(how));
}

}  // namespace logpi::reader
